// The Win32 types and constants that the library's portable code and the POSIX call
// tables share, with Windows' sizes. Area-specific records (bitmap headers, codec and
// driver details, monitor information) live with their area under src/platform/posix/.
#ifndef KX_PLATFORM_POSIX_WIN32_TYPES_H
#define KX_PLATFORM_POSIX_WIN32_TYPES_H

#include <cstdint>

#define WINAPI
#define CALLBACK

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using WCHAR = char16_t;
using CHAR = char;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using PLONG = LONG*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = uintptr_t;
using LPARAM = intptr_t;
using WPARAM = uintptr_t;
using LRESULT = intptr_t;

using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;
using HGLOBAL = void*;
using HKEY = void*;
using HWND = void*;
using HRGN = void*;
using HGDIOBJ = void*;
using HMONITOR = void*;

// A file handle holds a file descriptor; all ones is the invalid handle, as on Windows.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(~uintptr_t(0)))

#ifndef TRUE
#  define TRUE 1
#  define FALSE 0
#endif

#define ERROR_SUCCESS 0L

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct POINT {
  LONG x;
  LONG y;
};

#endif
