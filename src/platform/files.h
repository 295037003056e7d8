// The file calls: Win32 file handles, read, write, position, size, flush and close, and
// the thread's last-error value that tells a failed positioning or size answer from a
// real 0xFFFFFFFF. Paths are UTF-16 (char16_t) on both builds.
#ifndef KX_PLATFORM_FILES_H
#define KX_PLATFORM_FILES_H

#include "platform/platform.h"

#if !defined(_WIN32)
#  include "platform/posix/files_types.h"
#endif

namespace kx::platform {

struct FileCalls {
  HANDLE(WINAPI* CreateFileW)(const char16_t* path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE template_file);
  BOOL(WINAPI* ReadFile)(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
  BOOL(WINAPI* WriteFile)(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
  DWORD(WINAPI* SetFilePointer)(HANDLE file, LONG distance_low, PLONG distance_high, DWORD move_method);
  DWORD(WINAPI* GetFileSize)(HANDLE file, LPDWORD size_high);
  BOOL(WINAPI* FlushFileBuffers)(HANDLE file);
  BOOL(WINAPI* CloseHandle)(HANDLE object);
  DWORD(WINAPI* GetLastError)();
};

// The one table every file call of the library goes through.
FileCalls& Files();

}  // namespace kx::platform

#endif
