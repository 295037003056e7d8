// Scratch files for the file tests: a unique path in the temporary folder, made with
// chosen bytes or as a sparse file of a chosen size, opened as a handle the way a host
// opens one (CreateFileW on Windows, open on POSIX), and removed afterwards.
#ifndef KX_TESTS_FILES_TEST_FILE_H
#define KX_TESTS_FILES_TEST_FILE_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <unistd.h>
#endif

#include "kestrix.h"

namespace kx::test {

constexpr uint64_t kGiB = uint64_t(1) << 30;

inline std::filesystem::path UniqueTempPath(const std::string& stem) {
  static std::atomic<int> serial{0};
#if defined(_WIN32)
  const unsigned long process = GetCurrentProcessId();
#else
  const unsigned long process = static_cast<unsigned long>(getpid());
#endif
  return std::filesystem::temp_directory_path() /
         (stem + "-" + std::to_string(process) + "-" + std::to_string(serial++));
}

inline KelFile InvalidFile() { return reinterpret_cast<KelFile>(~uintptr_t(0)); }

// A handle value that no file has: all ones would not do on Windows, where it is also
// the current process's pseudo-handle, which CloseHandle accepts.
inline KelFile UnopenedFile() { return reinterpret_cast<KelFile>(uintptr_t(0x3FFFFFF0)); }

// Opens an existing file for reading, or for reading and writing.
inline KelFile OpenFile(const std::filesystem::path& path, bool writable) {
#if defined(_WIN32)
  const DWORD access = GENERIC_READ | (writable ? GENERIC_WRITE : 0);
  return CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
#else
  const int descriptor = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  return reinterpret_cast<KelFile>(intptr_t(descriptor));
#endif
}

inline void CloseFile(KelFile file) {
#if defined(_WIN32)
  CloseHandle(file);
#else
  close(int(reinterpret_cast<intptr_t>(file)));
#endif
}

inline std::vector<uint8_t> CountingBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + 1);
  return bytes;
}

class TestFile {
 public:
  static void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // A file holding bytes, opened for reading and writing.
  explicit TestFile(const std::vector<uint8_t>& bytes = {}) : path_(UniqueTempPath("kx-file")) {
    WriteBytes(path_, bytes);
    Open();
  }

  // A sparse file of size bytes whose last bytes are tail: only the tail takes room.
  static TestFile Sparse(uint64_t size, const std::vector<uint8_t>& tail) {
    const std::filesystem::path path = UniqueTempPath("kx-sparse");
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, size - tail.size());
    std::ofstream(path, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
    return TestFile(path);
  }

  TestFile(TestFile&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
    other.path_.clear();
    other.handle_ = InvalidFile();
  }
  TestFile& operator=(TestFile&&) = delete;

  ~TestFile() {
    if (handle_ != InvalidFile()) CloseFile(handle_);
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove(path_, ignored);
  }

  KelFile handle() const { return handle_; }
  const std::filesystem::path& path() const { return path_; }

  // Called when a test has closed the handle itself.
  void Forget() { handle_ = InvalidFile(); }

  std::vector<uint8_t> Contents() const {
    std::ifstream in(path_, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  uint64_t Size() const { return std::filesystem::file_size(path_); }

 private:
  explicit TestFile(std::filesystem::path path) : path_(std::move(path)) { Open(); }

  void Open() {
    handle_ = OpenFile(path_, true);
    if (handle_ == InvalidFile()) ADD_FAILURE() << "cannot open " << path_;
  }

  std::filesystem::path path_;
  KelFile handle_ = InvalidFile();
};

// The handle's 64-bit file pointer.
inline uint64_t FilePointer(KelFile file) {
  KelFilePos64 at{};
  if (SetFilePointer64(file, nullptr, &at, KEL_FILE_CURRENT) != 0) ADD_FAILURE() << "position unknown";
  return uint64_t(at.high) << 32 | at.low;
}

inline KelFilePos64 Pos64(uint64_t position) { return KelFilePos64{uint32_t(position), uint32_t(position >> 32)}; }

}  // namespace kx::test

#endif
