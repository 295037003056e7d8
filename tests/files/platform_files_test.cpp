// The file call table as the library's code sees it. The same cases run against the
// real Win32 calls and against the POSIX implementation, so the two answer alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files/test_file.h"
#include "platform/files.h"

namespace {

using kx::platform::Files;
using kx::test::CountingBytes;
using kx::test::TestFile;
using kx::test::UniqueTempPath;

// Calls the file table directly and checks the result, the last-error value and the output
// variables together. Create opens paths through CreateFileW with this sharing mode, which lets a
// second handle exist beside the one a TestFile holds. ReadAll rewinds before it reads, so it does
// not depend on where the pointer was. The last error is read right after the call it belongs to,
// before another table call can replace it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE Create(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  // The temporary string lives until the end of the whole expression, so the pointer from c_str()
  // stays valid during the call.
  return Files().CreateFileW(path.u16string().c_str(), access, kShareAll, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::vector<uint8_t> ReadAll(HANDLE file) {
  // 256 bytes is a ceiling: a longer file would come back cut off, which is enough for the files
  // of at most 10 bytes used here.
  std::vector<uint8_t> bytes(256);
  DWORD read = 0;
  Files().SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  EXPECT_TRUE(Files().ReadFile(file, bytes.data(), DWORD(bytes.size()), &read, nullptr));
  bytes.resize(read);
  return bytes;
}

TEST(PlatformFiles, Dispositions) {
  struct Case {
    const char* what;
    bool exists;
    DWORD disposition;
    DWORD last_error;    // after the call
    size_t size_after;   // of the file, when it opened; the existing one has 10 bytes
    bool opens;
  };
  // CREATE_ALWAYS and OPEN_ALWAYS set ERROR_ALREADY_EXISTS even though they succeed, so the handle
  // and not the last error says whether the file opened. The size then tells the dispositions
  // apart: 10 bytes were kept, 0 means the file was new or emptied.
  const Case cases[] = {
      {"open a missing file", false, OPEN_EXISTING, ERROR_FILE_NOT_FOUND, 0, false},
      {"open an existing file", true, OPEN_EXISTING, NO_ERROR, 10, true},
      {"create a new file", false, CREATE_NEW, NO_ERROR, 0, true},
      {"create a new file over an existing one", true, CREATE_NEW, ERROR_FILE_EXISTS, 0, false},
      {"always create a missing file", false, CREATE_ALWAYS, NO_ERROR, 0, true},
      {"always create over an existing file", true, CREATE_ALWAYS, ERROR_ALREADY_EXISTS, 0, true},
      {"always open a missing file", false, OPEN_ALWAYS, NO_ERROR, 0, true},
      {"always open an existing file", true, OPEN_ALWAYS, ERROR_ALREADY_EXISTS, 10, true},
      {"truncate a missing file", false, TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND, 0, false},
      {"truncate an existing file", true, TRUNCATE_EXISTING, NO_ERROR, 0, true},
  };
  for (const Case& c : cases) {
    // A new path for each case keeps a file left by one from turning up as an existing file in the
    // next.
    const std::filesystem::path path = UniqueTempPath("kx-create");
    if (c.exists) TestFile::WriteBytes(path, CountingBytes(10));
    const HANDLE file = Create(path, GENERIC_READ | GENERIC_WRITE, c.disposition);
    EXPECT_EQ(Files().GetLastError(), c.last_error) << c.what;
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.what;
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_EQ(ReadAll(file).size(), c.size_after) << c.what;
      EXPECT_TRUE(Files().CloseHandle(file)) << c.what;
    }
    // The form with an error code does not throw, whatever the outcome of the removal.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

TEST(PlatformFiles, PathsAreUtf16) {
  const std::filesystem::path folder = UniqueTempPath("kx-path");
  std::filesystem::create_directory(folder);
  // The last character before the extension lies beyond 16 bits and takes two UTF-16 units, so a
  // conversion to UTF-8 has to join the surrogate pair into one code point.
  const std::u16string name = u"caf\u00E9 \u65E5\u672C \U0001F600.avi";
  const std::filesystem::path path = folder / std::filesystem::path(name);

  const HANDLE file = Create(path, GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const uint8_t bytes[3] = {1, 2, 3};
  DWORD written = 0;
  EXPECT_TRUE(Files().WriteFile(file, bytes, 3, &written, nullptr));
  EXPECT_TRUE(Files().FlushFileBuffers(file));
  EXPECT_TRUE(Files().CloseHandle(file));

  // The name is read back from the folder listing and not through the table, so a conversion that
  // is wrong in the same way both times cannot hide.
  std::vector<std::u16string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().u16string());
  }
  EXPECT_EQ(names, std::vector<std::u16string>{name});
  EXPECT_EQ(std::filesystem::file_size(path), 3u);
  std::filesystem::remove_all(folder);
}

TEST(PlatformFiles, FolderIsNoFile) {
  const std::filesystem::path folder = UniqueTempPath("kx-folder");
  std::filesystem::create_directory(folder);
  // A plain POSIX open for reading accepts a folder, so giving the Win32 answer there takes a
  // check of its own.
  EXPECT_EQ(Create(folder, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Files().GetLastError(), ERROR_ACCESS_DENIED);
  std::filesystem::remove(folder);
}

TEST(PlatformFiles, EmptyPathIsNoFile) {
  EXPECT_EQ(Files().CreateFileW(u"", GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(Files().GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(PlatformFiles, AccessIsEnforced) {
  TestFile existing(CountingBytes(10));
  const HANDLE read_only = Create(existing.path(), GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(read_only, INVALID_HANDLE_VALUE);
  uint8_t byte = 0;
  // Starting at 99 shows that the failed call itself sets the count to 0.
  DWORD moved = 99;
  EXPECT_FALSE(Files().WriteFile(read_only, &byte, 1, &moved, nullptr));
  EXPECT_EQ(Files().GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(moved, 0u);
  EXPECT_FALSE(Files().WriteFile(read_only, &byte, 0, &moved, nullptr)) << "even a write of nothing";
  EXPECT_EQ(Files().GetLastError(), ERROR_ACCESS_DENIED);
  // Win32 wants write access for a flush, while fsync accepts a read-only descriptor, so the POSIX
  // side has to refuse this by itself.
  EXPECT_FALSE(Files().FlushFileBuffers(read_only));
  EXPECT_EQ(Files().GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Files().CloseHandle(read_only));

  const HANDLE write_only = Create(existing.path(), GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(write_only, INVALID_HANDLE_VALUE);
  moved = 99;
  EXPECT_FALSE(Files().ReadFile(write_only, &byte, 1, &moved, nullptr));
  EXPECT_EQ(Files().GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(moved, 0u);
  EXPECT_TRUE(Files().CloseHandle(write_only));
}

TEST(PlatformFiles, ReadsStopAtTheEnd) {
  TestFile file(CountingBytes(10));
  uint8_t buffer[16] = {};
  DWORD read = 99;
  EXPECT_TRUE(Files().ReadFile(file.handle(), buffer, 16, &read, nullptr));
  EXPECT_EQ(read, 10u);
  // The first read took 10 of the 16 bytes asked for and left the pointer at the end, so this one
  // starts there.
  EXPECT_TRUE(Files().ReadFile(file.handle(), buffer, 16, &read, nullptr));
  EXPECT_EQ(read, 0u) << "at the end a read succeeds with nothing";
}

TEST(PlatformFiles, FilePointer) {
  struct Case {
    const char* what;
    LONG low;
    bool with_high;
    LONG high;
    DWORD method;
    DWORD result;
    DWORD last_error;
    LONG high_after;
  };
  // Without a high word the low word is a signed distance: from the end of 10 bytes, -3 gives 7
  // and -11 would give -1, which is refused. With a high word the two form one 64-bit distance and
  // the low word is unsigned, so low -1 with high 0 is 0xFFFFFFFF. In the last case high -1 and
  // low 0xFFFFFFF5 together make -11, and the refusal leaves the high word at -1.
  const Case cases[] = {
      {"from the start", 5, false, 0, FILE_BEGIN, 5, NO_ERROR, 0},
      {"a negative 32-bit distance", -3, false, 0, FILE_END, 7, NO_ERROR, 0},
      {"before the start", -11, false, 0, FILE_END, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK, 0},
      {"an unknown method", 0, false, 0, 3, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER, 0},
      {"the low word unsigned with a high word", -1, true, 0, FILE_BEGIN, 0xFFFFFFFF, NO_ERROR, 0},
      {"a 64-bit distance", 16, true, 2, FILE_BEGIN, 16, NO_ERROR, 2},
      {"a negative 64-bit distance", -11, true, -1, FILE_END, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK,
       -1},
  };
  TestFile file(CountingBytes(10));
  for (const Case& c : cases) {
    Files().SetFilePointer(file.handle(), 0, nullptr, FILE_BEGIN);
    // The call writes its answer into the high word, so it gets a copy of the table's value. Rows
    // that pass no high word expect the copy unchanged.
    LONG high = c.high;
    const DWORD result = Files().SetFilePointer(file.handle(), c.low, c.with_high ? &high : nullptr, c.method);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(Files().GetLastError(), c.last_error) << c.what;
    EXPECT_EQ(high, c.high_after) << c.what;
  }
}

// An answer of all ones is a real size or position when the last-error value is then
// NO_ERROR, even right after a failure left another value behind.
TEST(PlatformFiles, AllOnesAnswersClearTheLastError) {
  // One byte after a hole of 0xFFFFFFFE bytes makes the size exactly 0xFFFFFFFF, so its low word
  // is all ones.
  TestFile file = TestFile::Sparse(0xFFFFFFFFu, {1});
  DWORD size_high = 7;
  // This refused move leaves ERROR_NEGATIVE_SEEK behind on purpose. Without it, the NO_ERROR
  // further down could be an old value and not one set by GetFileSize.
  EXPECT_EQ(Files().SetFilePointer(file.handle(), -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(Files().GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(Files().GetFileSize(file.handle(), &size_high), INVALID_FILE_SIZE);
  EXPECT_EQ(size_high, 0u);
  EXPECT_EQ(Files().GetLastError(), DWORD(NO_ERROR));

  EXPECT_EQ(Files().SetFilePointer(file.handle(), -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  LONG high = 0;
  // The same -1 that was a step before the start without a high word is now the position
  // 0xFFFFFFFF.
  EXPECT_EQ(Files().SetFilePointer(file.handle(), -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(high, 0);
  EXPECT_EQ(Files().GetLastError(), DWORD(NO_ERROR));
}

#if !defined(_WIN32)
// POSIX file names are bytes that UTF-8 stands for; a lone surrogate has no UTF-8 form.
TEST(PlatformFiles, UnpairedSurrogateIsRefused_Posix) {
  // The high surrogate comes last in the name, so no low surrogate can follow to complete it.
  const std::u16string name = (UniqueTempPath("kx-bad").u16string() + u'\xD800');
  EXPECT_EQ(Files().CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(Files().GetLastError(), ERROR_INVALID_NAME);
}
#endif

}  // namespace
