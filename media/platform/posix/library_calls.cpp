// Libraries loaded at run time, on POSIX (see platform/library_calls.h).
#include <dlfcn.h>
#include <link.h>

#include <system_error>

#include "platform/library_calls.h"

namespace kestrix::media::platform {

namespace fs = std::filesystem;

namespace {

// The program's own file. The loader knows the program only by the name it was started
// under, which a caller chooses freely; the kernel's link is the file itself.
fs::path ProgramFile() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : program;
}

}  // namespace

fs::path FolderOfCode(const void* address) {
  Dl_info info{};
  link_map* object = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) == 0 || !object) return {};
  // The program's entry in the loader's list has an empty name; a library's is the path
  // it was loaded by.
  const fs::path file = object->l_name[0] == '\0' ? ProgramFile() : fs::path(object->l_name);
  if (file.empty()) return {};
  std::error_code ec;
  const fs::path absolute = fs::absolute(file, ec);
  return ec ? fs::path() : absolute.parent_path();
}

void* LoadSymbol(const fs::path& path, const char* name, std::string* reason) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    *reason = dlerror();
    return nullptr;
  }
  void* symbol = dlsym(library, name);
  if (!symbol) {
    *reason = dlerror();
    dlclose(library);
  }
  return symbol;
}

}  // namespace kestrix::media::platform
