// The test program's own module, as an instance handle: its HMODULE on Windows, its
// load address on ELF. Tests that carry a resource in the program itself hand this to
// the module service, as Kestrix hands over its own instance handle.
#ifndef KX_TESTS_OWN_MODULE_H
#define KX_TESTS_OWN_MODULE_H

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace kx::test {

inline void* OwnModule() {
#if defined(_WIN32)
  return GetModuleHandleW(nullptr);
#else
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&OwnModule), &info);
  return info.dli_fbase;
#endif
}

}  // namespace kx::test

#endif
