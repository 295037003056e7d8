// A file opened the way a host opens one for the library: a Win32 handle on Windows, a
// descriptor in a KelFile on POSIX. Closed through the library's KelFSClose.
#ifndef KESTRIX_CLI_HOST_FILE_H
#define KESTRIX_CLI_HOST_FILE_H

#include <filesystem>

#include "kestrix.h"

namespace kxcli {

class HostFile {
 public:
  enum class Access { kRead, kReadWrite };

  // Throws WorkError naming the path and the system's reason when it cannot be opened.
  HostFile(const std::filesystem::path& path, Access access);
  ~HostFile();
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  KelFile handle() const { return handle_; }

  // Closes now and reports a failed close (written data may be lost) as WorkError.
  void Close();

 private:
  std::filesystem::path path_;
  KelFile handle_;
};

// True when the file starts with a RIFF form of type "AVI ".
bool HasAviForm(const HostFile& file);

}  // namespace kxcli

#endif
