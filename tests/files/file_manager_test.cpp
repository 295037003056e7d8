// The file-manager calls as a host sees them, on real files.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "files/test_file.h"
#include "kestrix.h"

namespace {

using kx::test::CountingBytes;
using kx::test::FilePointer;
using kx::test::UnopenedFile;
using kx::test::TestFile;

// Runs the file calls on temporary files and checks the status together with the count, file
// pointer or contents left behind. A TestFile creates the file, owns its handle and removes both
// at the end of the test. A count goes in as the size of the request and comes out as what moved,
// so tests set it again before the next transfer. Variables start at telling values, which shows
// whether a failed call wrote to them.
TEST(KelFSRead, CountOfZeroReadsNothing) {
  TestFile file(CountingBytes(10));
  int32_t count = 0;
  uint8_t byte = 0xEE;
  EXPECT_EQ(KelFSRead(file.handle(), &count, &byte), KEL_NO_ERR);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(byte, 0xEE);
  EXPECT_EQ(FilePointer(file.handle()), 0u);
}

TEST(KelFSRead, ReadsWhatIsLeftThenReportsTheEnd) {
  const std::vector<uint8_t> bytes = CountingBytes(140);
  TestFile file(bytes);
  // Starting at 100 in a file of 140 bytes leaves 40 for a request of 100.
  ASSERT_EQ(KelSetFPos(file.handle(), KEL_FS_FROM_START, 100), 0);

  std::vector<uint8_t> buffer(100, 0);
  int32_t count = 100;
  // A read that gets some bytes succeeds, even if it hits the end; the end is reported by the next
  // read, which gets none.
  EXPECT_EQ(KelFSRead(file.handle(), &count, buffer.data()), KEL_NO_ERR);
  EXPECT_EQ(count, 40);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 40),
            std::vector<uint8_t>(bytes.begin() + 100, bytes.end()));

  // The first read left 40 here, so the full request has to be set again.
  count = 100;
  EXPECT_EQ(KelFSRead(file.handle(), &count, buffer.data()), KEL_EOF_ERR);
  EXPECT_EQ(count, 0);
}

TEST(KelFSWrite, WritesAndReportsTheCount) {
  TestFile file;
  const std::vector<uint8_t> bytes = CountingBytes(300);
  int32_t count = 300;
  EXPECT_EQ(KelFSWrite(file.handle(), &count, bytes.data()), KEL_NO_ERR);
  EXPECT_EQ(count, 300);
  count = 0;
  EXPECT_EQ(KelFSWrite(file.handle(), &count, bytes.data()), KEL_NO_ERR);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(file.Contents(), bytes);
}

// Every positioning mode, starting from the middle of a 100-byte file.
TEST(KelSetFPos, EveryMode) {
  struct Case {
    const char* what;
    int16_t mode;
    int32_t offset;
    uint64_t expected;
  };
  // With the pointer at 50 of 100, mode 2 measures back from the end and takes 10 and -10 alike,
  // giving 90. An offset of 101 would land at -1, so the pointer stays at 50. Moving past the end,
  // as with 150, is allowed.
  const Case cases[] = {
      {"mode 0 from the start", 0, 7, 7},
      {"mode 1 from the start", 1, 7, 7},
      {"mode 1 to the end", 1, 100, 100},
      {"mode 1 past the end", 1, 150, 150},
      {"mode 1 before the start is refused", 1, -1, 50},
      {"mode 2 with a positive offset", 2, 10, 90},
      {"mode 2 with a negative offset", 2, -10, 90},
      {"mode 2 with zero", 2, 0, 100},
      {"mode 2 before the start is refused", 2, 101, 50},
      {"mode 3 forward", 3, 5, 55},
      {"mode 3 back", 3, -5, 45},
      {"mode 4 is refused", 4, 0, 50},
      {"mode 4 with an offset is refused", 4, 20, 50},
      {"mode -1 is refused", -1, 3, 50},
      {"mode 0x7FFF is refused", 0x7FFF, 3, 50},
  };
  TestFile file(CountingBytes(100));
  for (const Case& c : cases) {
    // Each case starts from 50 again, because a refused move is recognised by the pointer still
    // being there.
    ASSERT_EQ(KelSetFPos(file.handle(), KEL_FS_FROM_START, 50), 0);
    // The result is 0 even for refused moves and unknown modes, so a caller can learn the outcome
    // only from the position.
    EXPECT_EQ(KelSetFPos(file.handle(), c.mode, c.offset), 0) << c.what;
    EXPECT_EQ(FilePointer(file.handle()), c.expected) << c.what;
  }
}

TEST(KelGetFPos, ReportsThePosition) {
  TestFile file(CountingBytes(100));
  int32_t position = -1;
  EXPECT_EQ(KelGetFPos(file.handle(), &position), KEL_NO_ERR);
  EXPECT_EQ(position, 0);
  KelSetFPos(file.handle(), KEL_FS_FROM_START, 64);
  EXPECT_EQ(KelGetFPos(file.handle(), &position), KEL_NO_ERR);
  EXPECT_EQ(position, 64);
}

TEST(GetEOF, ReportsTheSize) {
  TestFile empty;
  TestFile file(CountingBytes(1234));
  int32_t size = -1;
  EXPECT_EQ(GetEOF(empty.handle(), &size), KEL_NO_ERR);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(GetEOF(file.handle(), &size), KEL_NO_ERR);
  EXPECT_EQ(size, 1234);
}

TEST(KelFSClose, ClosesTheHandle) {
  TestFile file(CountingBytes(10));
  EXPECT_EQ(KelFSClose(file.handle()), KEL_NO_ERR);
  // The handle is already closed. Without this the destructor would close the same value again,
  // and by then it could belong to another file.
  file.Forget();
}

// A handle the platform does not know: each call gives its own failure and leaves the
// caller's variables as they were.
TEST(FileManager, UnopenedHandleFailsEveryCall) {
  const KelFile bad = UnopenedFile();
  uint8_t buffer[16] = {};
  int32_t value = 12345;
  int32_t count = 16;
  EXPECT_EQ(KelFSRead(bad, &count, buffer), KEL_READ_ERR);
  EXPECT_EQ(count, 16);
  EXPECT_EQ(KelFSWrite(bad, &count, buffer), KEL_WRITE_ERR);
  EXPECT_EQ(count, 16);
  EXPECT_EQ(KelGetFPos(bad, &value), KEL_IO_ERR);
  EXPECT_EQ(GetEOF(bad, &value), KEL_IO_ERR);
  EXPECT_EQ(value, 12345);
  // Positioning answers 0 for an unknown handle too, unlike the calls around it.
  EXPECT_EQ(KelSetFPos(bad, KEL_FS_FROM_START, 10), 0);
  EXPECT_EQ(KelFSClose(bad), KEL_IO_ERR);
}

TEST(FileManager, WriteToReadOnlyHandleFails) {
  TestFile file(CountingBytes(10));
  // This second handle has no TestFile to own it, so the test closes it itself. The first one
  // stays open and writable.
  const KelFile read_only = kx::test::OpenFile(file.path(), false);
  ASSERT_NE(read_only, kx::test::InvalidFile());
  const uint8_t bytes[4] = {1, 2, 3, 4};
  int32_t count = 4;
  EXPECT_EQ(KelFSWrite(read_only, &count, bytes), KEL_WRITE_ERR);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(KelFSClose(read_only), KEL_NO_ERR);
  // Reading back through the path would reveal a write that reported failure but still reached the
  // file.
  EXPECT_EQ(file.Contents(), CountingBytes(10));
}

// A null count or out-variable, or a negative count, is refused before the platform
// sees it: a negative count would be taken as nearly 4 GiB and overrun the buffer.
TEST(FileManager, RefusesNullAndNegativeArguments) {
  TestFile file(CountingBytes(64));
  uint8_t buffer[8] = {};
  int32_t negative = -1;
  EXPECT_EQ(KelFSRead(file.handle(), nullptr, buffer), KEL_READ_ERR);
  EXPECT_EQ(KelFSRead(file.handle(), &negative, buffer), KEL_READ_ERR);
  EXPECT_EQ(negative, -1);
  EXPECT_EQ(KelFSWrite(file.handle(), nullptr, buffer), KEL_WRITE_ERR);
  EXPECT_EQ(KelFSWrite(file.handle(), &negative, buffer), KEL_WRITE_ERR);
  EXPECT_EQ(negative, -1);
  EXPECT_EQ(KelGetFPos(file.handle(), nullptr), KEL_IO_ERR);
  EXPECT_EQ(GetEOF(file.handle(), nullptr), KEL_IO_ERR);
  // A pointer still at 0 and unchanged contents show that the refused calls moved nothing.
  EXPECT_EQ(FilePointer(file.handle()), 0u);
  EXPECT_EQ(file.Contents(), CountingBytes(64));
}

}  // namespace
