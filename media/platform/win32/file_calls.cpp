// The engines' file seam on Windows. Locks are LockFileEx locks on one byte far past
// any file's data: Windows locks are mandatory, so a lock on the data itself would stop
// the library's own probe (which opens the file a second time) from reading it.
#include "platform/file_calls.h"

#include "platform/win32/errno_of.h"

#include <windows.h>

#include <cerrno>

namespace kestrix::media::platform {
namespace {

// The lock byte lies just below 2^63, where no file's data reaches.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFF0;

HANDLE HandleOf(OsFile file) { return static_cast<HANDLE>(file); }

}  // namespace

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
      return EBUSY;
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
      return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

namespace {

int LastErrno() { return ErrnoOf(GetLastError()); }

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = DWORD(offset);
  at.OffsetHigh = DWORD(offset >> 32);
  return at;
}

int Win32Open(const std::filesystem::path& path, OpenMode mode, OsFile* file) {
  const DWORD access = mode == OpenMode::kReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const HANDLE h = CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastErrno();
  *file = h;
  return 0;
}

int Win32CreateNew(const std::filesystem::path& path, uint32_t, OsFile* file) {
  const HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastErrno();
  *file = h;
  return 0;
}

int Win32Close(OsFile file) { return CloseHandle(HandleOf(file)) ? 0 : LastErrno(); }

int Win32Stat(OsFile file, FileInfo* info) {
  const DWORD type = GetFileType(HandleOf(file));
  info->regular = type == FILE_TYPE_DISK;
  if (!info->regular) return 0;
  BY_HANDLE_FILE_INFORMATION about;
  if (!GetFileInformationByHandle(HandleOf(file), &about)) return LastErrno();
  info->regular = !(about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  info->read_only = (about.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info->size = uint64_t(about.nFileSizeHigh) << 32 | about.nFileSizeLow;
  info->volume = about.dwVolumeSerialNumber;
  info->id = uint64_t(about.nFileIndexHigh) << 32 | about.nFileIndexLow;
  info->mode = 0;
  return 0;
}

// At most one 32-bit count a call: ReadFile and WriteFile take a DWORD.
constexpr size_t kMaxTransfer = size_t(1) << 30;

int Win32ReadAt(OsFile file, void* data, size_t size, uint64_t offset, size_t* got) {
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at = At(offset + done);
    DWORD n = 0;
    const DWORD ask = DWORD(size - done < kMaxTransfer ? size - done : kMaxTransfer);
    if (!ReadFile(HandleOf(file), static_cast<char*>(data) + done, ask, &n, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return LastErrno();
    }
    if (n == 0) break;
    done += n;
  }
  *got = done;
  return 0;
}

int Win32WriteAt(OsFile file, const void* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at = At(offset + done);
    DWORD n = 0;
    const DWORD ask = DWORD(size - done < kMaxTransfer ? size - done : kMaxTransfer);
    if (!WriteFile(HandleOf(file), static_cast<const char*>(data) + done, ask, &n, &at)) return LastErrno();
    if (n == 0) return ENOSPC;
    done += n;
  }
  return 0;
}

int Win32Truncate(OsFile file, uint64_t size) {
  LARGE_INTEGER to;
  to.QuadPart = LONGLONG(size);
  if (!SetFilePointerEx(HandleOf(file), to, nullptr, FILE_BEGIN) || !SetEndOfFile(HandleOf(file))) return LastErrno();
  return 0;
}

int Win32Sync(OsFile file) { return FlushFileBuffers(HandleOf(file)) ? 0 : LastErrno(); }

// Windows keeps a folder's names durable itself; there is no handle to flush.
int Win32SyncFolder(const std::filesystem::path&) { return 0; }

int Win32Remove(const std::filesystem::path& path) { return DeleteFileW(path.wstring().c_str()) ? 0 : LastErrno(); }

int Win32Lock(OsFile file, LockKind kind, bool wait) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  const DWORD flags =
      (kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return LockFileEx(HandleOf(file), flags, 0, 1, 0, &at) ? 0 : LastErrno();
}

int Win32Unlock(OsFile file) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  return UnlockFileEx(HandleOf(file), 0, 1, 0, &at) ? 0 : LastErrno();
}

FileCalls g_files = {
    .open = Win32Open,
    .create_new = Win32CreateNew,
    .close = Win32Close,
    .stat = Win32Stat,
    .read_at = Win32ReadAt,
    .write_at = Win32WriteAt,
    .truncate = Win32Truncate,
    .sync = Win32Sync,
    .sync_folder = Win32SyncFolder,
    .remove = Win32Remove,
    .lock = Win32Lock,
    .unlock = Win32Unlock,
};

}  // namespace

FileCalls& Files() { return g_files; }

}  // namespace kestrix::media::platform
