// The file calls: Win32 file handles, read, write, position, size, flush and close, and
// the thread's last-error value that tells a failed positioning or size answer from a
// real 0xFFFFFFFF. Paths are UTF-16 (char16_t) on both builds.
#ifndef KX_PLATFORM_FILES_H
#define KX_PLATFORM_FILES_H

#include <cstdint>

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

// Reads and writes at 64-bit positions, each one platform call (pread and pwrite, or
// ReadFile and WriteFile with the position in an OVERLAPPED record), for code that
// knows where every byte it wants lies. Read and write move up to count bytes, store in
// *moved how many did move, and give false only when the platform refused before any
// byte moved; fewer bytes than asked means the end of the file or an error after some
// moved. Where the file pointer stands afterwards is the platform's affair. Size
// gives the file's length; Flush asks for the written bytes to reach the disk and
// fails on a handle that cannot write, as Win32 does.
struct PositionedFileCalls {
  bool (*ReadAt)(HANDLE file, uint64_t position, void* buffer, uint32_t count, uint32_t* moved);
  bool (*WriteAt)(HANDLE file, uint64_t position, const void* buffer, uint32_t count, uint32_t* moved);
  bool (*Size)(HANDLE file, uint64_t* size);
  bool (*Flush)(HANDLE file);
};

PositionedFileCalls& PositionedFiles();

}  // namespace kx::platform

#endif
