// The Win32 file calls themselves; only CreateFileW needs a wrapper, where the seam's
// char16_t path meets the SDK's wchar_t (both UTF-16 code units on Windows).
#include "platform/files.h"

namespace kx::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

HANDLE WINAPI Win32CreateFileW(const char16_t* path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE template_file) {
  return ::CreateFileW(reinterpret_cast<const wchar_t*>(path), access, share, security, disposition, flags,
                       template_file);
}

FileCalls g_files = {
    Win32CreateFileW, ::ReadFile,         ::WriteFile,   ::SetFilePointer,
    ::GetFileSize,    ::FlushFileBuffers, ::CloseHandle, ::GetLastError,
};

}  // namespace

FileCalls& Files() { return g_files; }

}  // namespace kx::platform
