// Loads a library by name at run time, the way a host does: LoadLibrary and
// GetProcAddress on Windows, dlopen and dlsym elsewhere.
#ifndef KX_TESTS_DYNAMIC_LIBRARY_H
#define KX_TESTS_DYNAMIC_LIBRARY_H

#include <string>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace kx::test {

// The file name of one of the project's libraries on this platform: "Kestrix" gives
// Kestrix.dll or libkestrix.so; the host stand-ins keep their case.
inline std::string LibraryFileName(const std::string& name) {
#if defined(_WIN32)
  return name + ".dll";
#else
  return "lib" + (name == "Kestrix" ? std::string("kestrix") : name) + ".so";
#endif
}

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  explicit DynamicLibrary(const std::string& name) { Open(name); }
  ~DynamicLibrary() { Close(); }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  bool Open(const std::string& name) {
    Close();
    const std::string file = LibraryFileName(name);
#if defined(_WIN32)
    handle_ = LoadLibraryA(file.c_str());
#else
    // By full path: under the sanitizers dlopen is called from their runtime, which
    // does not carry this program's library search path.
    handle_ = dlopen((std::string(KX_LIBRARY_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    return handle_ != nullptr;
  }

  void Close() {
    if (!handle_) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
  }

  bool IsOpen() const { return handle_ != nullptr; }

  // Why the last Open failed, as the platform tells it.
  static std::string LastError() {
#if defined(_WIN32)
    return "error " + std::to_string(GetLastError());
#else
    const char* text = dlerror();
    return text ? text : "";
#endif
  }
  void* Handle() const { return handle_; }

  void* Symbol(const char* name) const {
    if (!handle_) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
  }

  template <class Fn>
  Fn Function(const char* name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }

#if defined(_WIN32)
  void* SymbolByOrdinal(int ordinal) const {
    if (!handle_) return nullptr;
    return reinterpret_cast<void*>(
        GetProcAddress(static_cast<HMODULE>(handle_), MAKEINTRESOURCEA(ordinal)));
  }
#endif

 private:
  void* handle_ = nullptr;
};

}  // namespace kx::test

#endif
