// Output that appears whole or not at all: bytes go to a file beside the target, which
// is renamed over the target only once everything is written. "-" is standard output.
#ifndef KESTRIX_CLI_OUTPUT_FILE_H
#define KESTRIX_CLI_OUTPUT_FILE_H

#include <cstdio>
#include <filesystem>
#include <string>

namespace kxcli {

class OutputFile {
 public:
  explicit OutputFile(const std::string& target);
  ~OutputFile();  // removes the partial file unless Commit succeeded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const void* data, size_t size);
  void Commit();
  bool IsStandardOutput() const { return to_stdout_; }

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::FILE* stream_ = nullptr;
  bool to_stdout_ = false;
  bool committed_ = false;
};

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

// A name beside target that no other run of the command uses at the same time.
std::filesystem::path SiblingName(const std::filesystem::path& target);

}  // namespace kxcli

#endif
