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

// On a handle opened for synchronous access, an OVERLAPPED record only carries the
// position: the call completes before it returns, and moves the file pointer behind
// the bytes it moved. A read at or past the end reports ERROR_HANDLE_EOF, which is
// the end of the file, not a failure.
OVERLAPPED At(uint64_t position) {
  OVERLAPPED at{};
  at.Offset = DWORD(position);
  at.OffsetHigh = DWORD(position >> 32);
  return at;
}

bool Win32ReadAt(HANDLE file, uint64_t position, void* buffer, uint32_t count, uint32_t* moved) {
  *moved = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (*moved < count) {
    OVERLAPPED at = At(position + *moved);
    DWORD read = 0;
    if (!::ReadFile(file, bytes + *moved, count - *moved, &read, &at)) {
      return ::GetLastError() == ERROR_HANDLE_EOF || *moved > 0;
    }
    if (read == 0) break;
    *moved += read;
  }
  return true;
}

bool Win32WriteAt(HANDLE file, uint64_t position, const void* buffer, uint32_t count, uint32_t* moved) {
  *moved = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  do {
    OVERLAPPED at = At(position + *moved);
    DWORD written = 0;
    if (!::WriteFile(file, bytes + *moved, count - *moved, &written, &at)) return *moved > 0;
    if (written == 0) break;
    *moved += written;
  } while (*moved < count);
  return true;
}

bool Win32Size(HANDLE file, uint64_t* size) {
  LARGE_INTEGER length;
  if (!::GetFileSizeEx(file, &length)) return false;
  *size = uint64_t(length.QuadPart);
  return true;
}

bool Win32Flush(HANDLE file) { return ::FlushFileBuffers(file) != FALSE; }

PositionedFileCalls g_positioned_files = {Win32ReadAt, Win32WriteAt, Win32Size, Win32Flush};

}  // namespace

FileCalls& Files() { return g_files; }

PositionedFileCalls& PositionedFiles() { return g_positioned_files; }

}  // namespace kx::platform
