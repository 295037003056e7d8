// A named input: a file opened for binary reading, or standard input for "-".
#ifndef KESTRIX_CLI_INPUT_FILE_H
#define KESTRIX_CLI_INPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace kxcli {

class InputFile {
 public:
  // Opens path, or puts standard input into binary mode for "-"; throws WorkError
  // naming the file when it cannot be opened.
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::FILE* Stream() const { return stream_; }
  // Whether the input is a regular file, whose bytes can be read again by position.
  bool Regular() const;
  // The stream's position in bytes, and a move to one; false when the system refuses.
  bool Tell(int64_t& position) const;
  bool Seek(int64_t position) const;
  // Asks for a larger pipe buffer where the system has one to set (Linux), so that a
  // producer writing whole frames is not stopped every 64 KiB; a no-op elsewhere and
  // for anything but a pipe.
  void WidenPipe() const;
  // The name for messages: the path, or "standard input".
  const std::string& Name() const { return name_; }

 private:
  std::FILE* stream_;
  bool owned_;
  std::string name_;
};

}  // namespace kxcli

#endif
