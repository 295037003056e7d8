// The platform seam. Portable code reaches the platform only through call tables, one
// per area (files, registry, regions, ...), the way SQLite keeps its system calls in
// one overridable table:
//   src/platform/<area>.h          a struct of function pointers named and typed as the
//                                  Win32 calls they stand for, and the one instance
//   src/platform/win32/<area>.cpp  fills it with the real SDK calls
//   src/platform/posix/<area>.cpp  fills it with this project's own implementation
// Text is char16_t at the seam; on Windows the win32 files meet wchar_t. Tests swap a
// single entry with ScopedOverride to make one call fail, come back short, or answer a
// chosen value.
#ifndef KX_PLATFORM_PLATFORM_H
#define KX_PLATFORM_PLATFORM_H

#if defined(_WIN32)
#  include <windows.h>
#else
#  include "platform/posix/win32_types.h"
#endif

namespace kx::platform {

// Replaces one entry of a call table for the life of the scope, then puts it back.
template <class Fn>
class ScopedOverride {
 public:
  ScopedOverride(Fn& slot, Fn replacement) : slot_(slot), saved_(slot) { slot_ = replacement; }
  ~ScopedOverride() { slot_ = saved_; }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  Fn& slot_;
  Fn saved_;
};

}  // namespace kx::platform

#endif
