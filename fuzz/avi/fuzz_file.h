// The fuzz input as a file on disk, opened through the library's own file calls, the
// way every AVI call receives it.
#ifndef KX_FUZZ_AVI_FUZZ_FILE_H
#define KX_FUZZ_AVI_FUZZ_FILE_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestrix.h"
#include "platform/files.h"

namespace kx::fuzz {

inline const std::string& FuzzPath() {
  static const std::string path = "/tmp/kestrix-avi-fuzz-" + std::to_string(getpid()) + ".avi";
  return path;
}

inline std::vector<uint8_t> ReadBack() {
  std::ifstream in(FuzzPath(), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class FuzzFile {
 public:
  FuzzFile(const uint8_t* data, size_t size) {
    {
      std::ofstream out(FuzzPath(), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    const std::u16string wide(FuzzPath().begin(), FuzzPath().end());
    handle_ = platform::Files().CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // libFuzzer ends a run without exit handlers, so each input cleans up after itself.
  ~FuzzFile() {
    platform::Files().CloseHandle(handle_);
    std::remove(FuzzPath().c_str());
  }
  KelFile handle() const { return handle_; }

 private:
  KelFile handle_;
};

}  // namespace kx::fuzz

#endif
