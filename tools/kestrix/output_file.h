// Output that appears whole or not at all. A file (or the file a symbolic link names) is
// written under a new working name beside it, which is renamed over it only once
// everything is written; a device, FIFO or one of the process's own descriptors
// (/dev/stdout) is written in place, as nothing can be renamed over it. "-" is standard
// output.
#ifndef KESTRIX_CLI_OUTPUT_FILE_H
#define KESTRIX_CLI_OUTPUT_FILE_H

#include <cstdint>
#include <cstdio>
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
  std::string name_;                // for messages: the target as the user gave it
  std::filesystem::path final_;     // where the bytes end up, links followed
  std::filesystem::path working_;   // empty when written in place
  intptr_t file_ = -1;
  bool open_ = false;
  bool to_stdout_ = false;
  bool committed_ = false;
};

// Once at the start of the command: working files are removed when a stop signal ends
// the process, and a file-size limit fails the write with a message instead.
void PrepareOutputFiles();

// The working name of target for the process pid, with a random part; and whether a
// file name is one of those for target's name, giving the process id in it.
std::string WorkingName(const std::string& target_name, unsigned long pid, const std::string& random_part);
bool ParseWorkingName(const std::string& file_name, const std::string& target_name, unsigned long& pid);

// An existing file changed on a copy beside it: the copy replaces the original only on
// Commit, so a failed change leaves the original byte for byte as it was.
class StagedCopy {
 public:
  explicit StagedCopy(const std::filesystem::path& original);
  ~StagedCopy();
  StagedCopy(const StagedCopy&) = delete;
  StagedCopy& operator=(const StagedCopy&) = delete;

  const std::filesystem::path& path() const { return copy_; }
  void Commit();

 private:
  std::filesystem::path original_;
  std::filesystem::path copy_;
  bool committed_ = false;
};

}  // namespace kxcli

#endif
