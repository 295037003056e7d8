// Output that appears whole or not at all. A file (or the file a symbolic link names) is
// written under a new working name beside it, which is renamed over it only once
// everything is written; a device, FIFO or one of the process's own descriptors
// (/dev/stdout) is written in place, as nothing can be renamed over it. "-" is standard
// output.
#ifndef KESTRIX_CLI_OUTPUT_FILE_H
#define KESTRIX_CLI_OUTPUT_FILE_H

#include <cstdint>
#include <filesystem>
#include <string>

namespace kxcli {

class OutputFile {
 public:
  explicit OutputFile(const std::string& target);
  ~OutputFile();  // removes the working file unless Commit succeeded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const void* data, size_t size);
  void Commit();
  bool IsStandardOutput() const { return to_stdout_; }

 private:
  std::string name_;               // for messages: the target as the user gave it
  std::filesystem::path final_;    // where the bytes end up, links followed
  std::filesystem::path working_;  // empty when written in place
  intptr_t file_ = -1;
  bool open_ = false;
  bool to_stdout_ = false;
  bool committed_ = false;
};

// Once at the start of the command: working files are removed when a stop signal ends
// the process, and a file-size limit fails the write with a message instead.
void PrepareOutputFiles();

}  // namespace kxcli

#endif
