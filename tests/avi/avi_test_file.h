// Files on disk for the AVI tests: written from bytes, opened through the library's own
// file calls (so both builds open them the same way), read back to compare.
#ifndef KX_TESTS_AVI_TEST_FILE_H
#define KX_TESTS_AVI_TEST_FILE_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestrix.h"
#include "platform/files.h"

namespace kx::test {

namespace fs = std::filesystem;

inline fs::path TestDirectory() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("kestrix-avi-" + std::to_string(
        std::hash<std::string>{}(fs::current_path().string()) & 0xFFFFFF));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

inline std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file in the test folder, open for reading and writing while the object lives.
class TestFile {
 public:
  TestFile(const std::string& name, const std::vector<uint8_t>& bytes)
      : path_(TestDirectory() / name) {
    WriteBytes(path_, bytes);
    Open();
  }
  // A file that already exists (a copy of a fixture, a sparse file).
  explicit TestFile(fs::path path) : path_(std::move(path)) { Open(); }
  ~TestFile() {
    Close();
    std::error_code ignored;
    if (!keep_) fs::remove(path_, ignored);
  }
  TestFile(const TestFile&) = delete;
  TestFile& operator=(const TestFile&) = delete;

  KelFile handle() const { return handle_; }
  // Leaves the file on disk when the object goes, for a check that runs afterwards.
  void Keep() { keep_ = true; }
  const fs::path& path() const { return path_; }

  // The bytes on disk; the handle does no buffering of its own.
  std::vector<uint8_t> Bytes() const { return ReadBytes(path_); }
  uint64_t Size() const { return fs::file_size(path_); }

  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) platform::Files().CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  void Open() {
    Close();
    const std::u16string wide = path_.u16string();
    handle_ = platform::Files().CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

 private:
  fs::path path_;
  KelFile handle_ = INVALID_HANDLE_VALUE;
  bool keep_ = false;
};

// Extends a file with a hole up to size bytes: the filesystem stores no data for it.
inline void ExtendSparse(const fs::path& path, uint64_t size) { fs::resize_file(path, size); }

}  // namespace kx::test

#endif
