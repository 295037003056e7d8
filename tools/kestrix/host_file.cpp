/*
 * Opens an existing file as the handle type the library takes, and looks for an AVI signature
 * through such a handle. Each platform has its own OpenHandle, which returns one shared invalid
 * value and a reason on failure; the constructor turns these into a WorkError. A HostFile owns its
 * handle until Close or the destructor gives it up.
 */
#include "host_file.h"

#include <cstring>
#include <string>

#include "command_error.h"
#include "text.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <cerrno>
#  include <fcntl.h>
#endif

namespace kxcli {

namespace {

#if defined(_WIN32)
KelFile OpenHandle(const std::filesystem::path& path, HostFile::Access access, std::string& reason) {
  const DWORD rights = access == HostFile::Access::kReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  // OPEN_EXISTING fails on a missing file instead of creating one, and the share flags let others
  // read and write it meanwhile.
  HANDLE h = CreateFileW(path.wstring().c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    reason = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "no such file"
             : error == ERROR_ACCESS_DENIED                                   ? "permission denied"
                                                                              : "Windows error " + std::to_string(error);
  }
  return h;
}
#else
KelFile OpenHandle(const std::filesystem::path& path, HostFile::Access access, std::string& reason) {
  // O_CLOEXEC keeps the descriptor from programs this process may start.
  const int flags = (access == HostFile::Access::kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  const int fd = open(path.c_str(), flags);
  if (fd < 0) {
    reason = std::strerror(errno);
    return reinterpret_cast<KelFile>(~uintptr_t(0));
  }
  return reinterpret_cast<KelFile>(intptr_t(fd));
}
#endif

// All bits set equals INVALID_HANDLE_VALUE on Windows and a descriptor of -1 on POSIX. Null would
// not do, since 0 is a valid descriptor.
const KelFile kInvalidFile = reinterpret_cast<KelFile>(~uintptr_t(0));

}  // namespace

HostFile::HostFile(const std::filesystem::path& path, Access access) : path_(path) {
  std::error_code ec;
  // With ec a failed query yields false instead of throwing, so a missing path goes on to
  // OpenHandle, which supplies the reason.
  if (std::filesystem::is_directory(path, ec)) throw WorkError(PathText(path) + ": is a folder, not a file");
  std::string reason;
  handle_ = OpenHandle(path, access, reason);
  if (handle_ == kInvalidFile) throw WorkError(PathText(path) + ": cannot open: " + reason);
}

HostFile::~HostFile() {
  if (handle_ != kInvalidFile) KelFSClose(handle_);
}

void HostFile::Close() {
  const KelFile h = handle_;
  // Cleared before closing, so the destructor does not close the handle again when the close
  // fails.
  handle_ = kInvalidFile;
  if (KelFSClose(h) != KEL_NO_ERR) throw WorkError(PathText(path_) + ": closing the file failed");
}

bool HasAviForm(const HostFile& file) {
  uint8_t header[12];
  if (KelPRead(file.handle(), header, sizeof header, nullptr) != 0) return false;
  // Bytes 4 to 7 hold the RIFF size and are not compared.
  return std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "AVI ", 4) == 0;
}

}  // namespace kxcli
