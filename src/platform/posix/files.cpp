// Win32 file calls over POSIX file descriptors. A handle holds the descriptor itself,
// so the invalid handle (all ones) is descriptor -1. Every call sets the thread's
// last-error value: NO_ERROR on success, the Win32 value of the errno on failure.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>

#include "platform/posix/last_error.h"

namespace kx::platform {
namespace {

using posix::SetLastError;

int DescriptorOf(HANDLE file) { return int(reinterpret_cast<intptr_t>(file)); }
HANDLE HandleOf(int descriptor) { return reinterpret_cast<HANDLE>(intptr_t(descriptor)); }

DWORD Win32ErrorOf(int error_number) {
  switch (error_number) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    default: return ERROR_GEN_FAILURE;
  }
}

void FailWithErrno() { SetLastError(Win32ErrorOf(errno)); }

// UTF-16 to UTF-8 for the file system. An unpaired surrogate or an embedded NUL has
// no file name to stand for, so the conversion fails rather than guess one.
bool Utf8PathOf(const char16_t* path, std::string& out) {
  for (const char16_t* p = path; *p; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (p[1] < 0xDC00 || p[1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | (c >> 12 & 0x3F));
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return true;
}

// A handle without read or write access still answers size and position, so it opens
// for reading.
int AccessFlags(DWORD access) {
  if (!(access & GENERIC_WRITE)) return O_RDONLY;
  return access & GENERIC_READ ? O_RDWR : O_WRONLY;
}

int OpenWithRetry(const char* path, int flags) {
  int descriptor;
  do {
    descriptor = open(path, flags | O_CLOEXEC, 0666);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

// Opens as the disposition says. Like Windows, CREATE_ALWAYS and OPEN_ALWAYS succeed on
// an existing file and say so with ERROR_ALREADY_EXISTS.
int OpenAs(const char* path, int access_flags, DWORD disposition, DWORD& success_error) {
  success_error = NO_ERROR;
  switch (disposition) {
    case CREATE_NEW: return OpenWithRetry(path, access_flags | O_CREAT | O_EXCL);
    case OPEN_EXISTING: return OpenWithRetry(path, access_flags);
    case TRUNCATE_EXISTING: return OpenWithRetry(path, access_flags | O_TRUNC);
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: {
      int descriptor = OpenWithRetry(path, access_flags | O_CREAT | O_EXCL);
      if (descriptor >= 0 || errno != EEXIST) return descriptor;
      success_error = ERROR_ALREADY_EXISTS;
      return OpenWithRetry(path, access_flags | (disposition == CREATE_ALWAYS ? O_TRUNC : 0));
    }
    default: errno = EINVAL; return -1;
  }
}

// The share mode, attributes and flags have nothing to act on here and are ignored:
// POSIX has no mandatory sharing, and every handle is synchronous.
HANDLE WINAPI PosixCreateFileW(const char16_t* path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE template_file) {
  if (!path || security || template_file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string utf8;
  try {
    if (!Utf8PathOf(path, utf8)) {
      SetLastError(ERROR_INVALID_NAME);
      return INVALID_HANDLE_VALUE;
    }
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  if (utf8.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DWORD success_error = NO_ERROR;
  const int descriptor = OpenAs(utf8.c_str(), AccessFlags(access), disposition, success_error);
  if (descriptor < 0) {
    FailWithErrno();
    return INVALID_HANDLE_VALUE;
  }
  // Windows opens no directory as a file.
  struct stat info;
  if (fstat(descriptor, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(descriptor);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(success_error);
  return HandleOf(descriptor);
}

// Synchronous Win32 reads and writes move the whole count unless the end of the file
// or an error stops them; a POSIX call may stop early, so both loop. An error after
// some bytes moved still reports those bytes as moved.
// A descriptor opened without the access a call needs fails with EBADF, which Windows
// reports as access denied; EBADF of a descriptor that is not open is a bad handle.
template <class Move>
BOOL MoveAll(int descriptor, DWORD count, LPDWORD moved, Move move) {
  DWORD done = 0;
  while (done < count) {
    const ssize_t n = move(done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      const bool open_without_access = errno == EBADF && fcntl(descriptor, F_GETFD) != -1;
      SetLastError(open_without_access ? ERROR_ACCESS_DENIED : Win32ErrorOf(errno));
      return FALSE;
    }
    if (n == 0) break;
    done += DWORD(n);
  }
  if (moved) *moved = done;
  SetLastError(NO_ERROR);
  return TRUE;
}

BOOL WINAPI PosixReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read_count, LPOVERLAPPED overlapped) {
  if (read_count) *read_count = 0;
  if (overlapped || !read_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int descriptor = DescriptorOf(file);
  auto* bytes = static_cast<char*>(buffer);
  return MoveAll(descriptor, count, read_count,
                 [&](DWORD done, DWORD left) { return ::read(descriptor, bytes + done, left); });
}

BOOL WINAPI PosixWriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  if (overlapped || !written) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int descriptor = DescriptorOf(file);
  if (count == 0) {
    // A write of nothing still tells a bad or read-only handle from a writable one.
    const int status = fcntl(descriptor, F_GETFL);
    if (status < 0) {
      FailWithErrno();
      return FALSE;
    }
    if ((status & O_ACCMODE) == O_RDONLY) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    SetLastError(NO_ERROR);
    return TRUE;
  }
  const auto* bytes = static_cast<const char*>(buffer);
  return MoveAll(descriptor, count, written,
                 [&](DWORD done, DWORD left) { return ::write(descriptor, bytes + done, left); });
}

// Win32's SetFilePointer: without a high word the distance is a signed 32-bit number and
// the result must fit in 32 bits; with one, the two form a signed 64-bit distance and the
// high word receives the result's. A target before the start is refused and the file
// pointer stays where it was.
DWORD WINAPI PosixSetFilePointer(HANDLE file, LONG distance_low, PLONG distance_high, DWORD move_method) {
  const int descriptor = DescriptorOf(file);
  const int64_t distance =
      distance_high ? int64_t(uint64_t(uint32_t(*distance_high)) << 32 | uint32_t(distance_low)) : distance_low;
  // The start needs no system call to find; a move to it costs one seek, as it does
  // for the position query (a move by 0 from the current position).
  int64_t origin = 0;
  if (move_method == FILE_CURRENT) {
    origin = lseek(descriptor, 0, SEEK_CUR);
  } else if (move_method == FILE_END) {
    struct stat info;
    origin = fstat(descriptor, &info) == 0 ? int64_t(info.st_size) : -1;
  } else if (move_method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (origin < 0) {
    FailWithErrno();
    return INVALID_SET_FILE_POINTER;
  }
  if ((distance > 0 && origin > INT64_MAX - distance) || origin + distance < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  const int64_t target = origin + distance;
  if (!distance_high && target > int64_t(UINT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  const bool already_there = move_method == FILE_CURRENT && distance == 0;
  if (!already_there && lseek(descriptor, off_t(target), SEEK_SET) < 0) {
    FailWithErrno();
    return INVALID_SET_FILE_POINTER;
  }
  if (distance_high) *distance_high = LONG(uint64_t(target) >> 32);
  SetLastError(NO_ERROR);
  return DWORD(uint64_t(target));
}

DWORD WINAPI PosixGetFileSize(HANDLE file, LPDWORD size_high) {
  struct stat info;
  if (fstat(DescriptorOf(file), &info) != 0) {
    FailWithErrno();
    return INVALID_FILE_SIZE;
  }
  const uint64_t size = uint64_t(info.st_size);
  if (size_high) *size_high = DWORD(size >> 32);
  SetLastError(NO_ERROR);
  return DWORD(size);
}

// Windows flushes only a handle that can write; fsync would accept any.
BOOL WINAPI PosixFlushFileBuffers(HANDLE file) {
  const int descriptor = DescriptorOf(file);
  const int status = fcntl(descriptor, F_GETFL);
  if (status >= 0 && (status & O_ACCMODE) == O_RDONLY) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (status < 0 || fsync(descriptor) != 0) {
    FailWithErrno();
    return FALSE;
  }
  SetLastError(NO_ERROR);
  return TRUE;
}

// Not retried on EINTR: on Linux the descriptor is gone whatever close answers.
BOOL WINAPI PosixCloseHandle(HANDLE object) {
  if (close(DescriptorOf(object)) != 0 && errno != EINTR) {
    FailWithErrno();
    return FALSE;
  }
  SetLastError(NO_ERROR);
  return TRUE;
}

DWORD WINAPI PosixGetLastError() { return posix::LastError(); }

FileCalls g_files = {
    PosixCreateFileW, PosixReadFile,         PosixWriteFile,   PosixSetFilePointer,
    PosixGetFileSize, PosixFlushFileBuffers, PosixCloseHandle, PosixGetLastError,
};

// A position from which count bytes do not all lie below 2^63 has no off_t to stand for.
bool IsReachable(uint64_t position, uint32_t count) { return position <= uint64_t(INT64_MAX) - count; }

bool PosixReadAt(HANDLE file, uint64_t position, void* buffer, uint32_t count, uint32_t* moved) {
  *moved = 0;
  if (!IsReachable(position, count)) return false;
  const int descriptor = DescriptorOf(file);
  auto* bytes = static_cast<char*>(buffer);
  DWORD done = 0;
  const BOOL ok = MoveAll(descriptor, count, &done, [&](DWORD at, DWORD left) {
    return ::pread(descriptor, bytes + at, left, off_t(position + at));
  });
  *moved = done;
  return ok;
}

bool PosixWriteAt(HANDLE file, uint64_t position, const void* buffer, uint32_t count, uint32_t* moved) {
  *moved = 0;
  if (!IsReachable(position, count)) return false;
  const int descriptor = DescriptorOf(file);
  const auto* bytes = static_cast<const char*>(buffer);
  DWORD done = 0;
  const BOOL ok = MoveAll(descriptor, count, &done, [&](DWORD at, DWORD left) {
    return ::pwrite(descriptor, bytes + at, left, off_t(position + at));
  });
  *moved = done;
  return ok;
}

bool PosixSize(HANDLE file, uint64_t* size) {
  struct stat info;
  if (fstat(DescriptorOf(file), &info) != 0) return false;
  *size = uint64_t(info.st_size);
  return true;
}

bool PosixFlush(HANDLE file) { return PosixFlushFileBuffers(file) != FALSE; }

PositionedFileCalls g_positioned_files = {PosixReadAt, PosixWriteAt, PosixSize, PosixFlush};

}  // namespace

FileCalls& Files() { return g_files; }

PositionedFileCalls& PositionedFiles() { return g_positioned_files; }

}  // namespace kx::platform
