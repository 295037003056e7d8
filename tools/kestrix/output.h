// Where a command's output goes: "-" is standard output, any other name a file written
// whole or not at all by the engines' OutputFile (kestrix/media/output_file.h).
#ifndef KESTRIX_CLI_OUTPUT_H
#define KESTRIX_CLI_OUTPUT_H

#include <cstddef>
#include <optional>
#include <string>

#include "kestrix/media/output_file.h"

namespace kxcli {

class Output {
 public:
  explicit Output(const std::string& target);

  void Write(const void* data, size_t size);
  void Commit();

 private:
  std::optional<kestrix::media::OutputFile> file_;  // empty for standard output
};

}  // namespace kxcli

#endif
