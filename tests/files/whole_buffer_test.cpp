// The whole-buffer reads and 64-bit positioning as a host sees them, on real files.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "files/test_file.h"
#include "kestrix.h"

namespace {

using kx::test::CountingBytes;
using kx::test::FilePointer;
using kx::test::UnopenedFile;
using kx::test::Pos64;
using kx::test::TestFile;

TEST(KelRead, ReadsExactlyTheCount) {
  const std::vector<uint8_t> bytes = CountingBytes(64);
  TestFile file(bytes);
  std::vector<uint8_t> buffer(64);
  EXPECT_EQ(KelRead(file.handle(), buffer.data(), 64), 0);
  EXPECT_EQ(buffer, bytes);
  EXPECT_EQ(KelRead(file.handle(), buffer.data(), 0), 0) << "nothing asked, nothing missing";
}

// The pointer starts at 15 in a 20-byte file, so a request for 8 finds only 5. The result says
// just that the count was not met; the 5 bytes that were there stay in the buffer and the pointer
// stops at 20.
TEST(KelRead, MoreThanIsLeftKeepsWhatWasRead) {
  const std::vector<uint8_t> bytes = CountingBytes(20);
  TestFile file(bytes);
  KelSetFPos(file.handle(), KEL_FS_FROM_START, 15);
  std::vector<uint8_t> buffer(8, 0);
  EXPECT_EQ(KelRead(file.handle(), buffer.data(), 8), 1);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 5),
            std::vector<uint8_t>(bytes.begin() + 15, bytes.end()));
  EXPECT_EQ(FilePointer(file.handle()), 20u);
  EXPECT_EQ(KelRead(file.handle(), buffer.data(), 1), 1) << "at the end";
}

TEST(KelPRead, ReadsAtThePosition) {
  const std::vector<uint8_t> bytes = CountingBytes(100);
  TestFile file(bytes);
  // The pointer is moved off 0 first, so a null position taken as "where the pointer stands" would
  // start at 77 and fail the comparison.
  KelSetFPos(file.handle(), KEL_FS_FROM_START, 77);
  std::vector<uint8_t> buffer(10);

  EXPECT_EQ(KelPRead(file.handle(), buffer.data(), 10, nullptr), 0) << "null stands for the start";
  EXPECT_EQ(buffer, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10));

  const KelFilePos64 at = Pos64(30);
  EXPECT_EQ(KelPRead(file.handle(), buffer.data(), 10, &at), 0);
  EXPECT_EQ(buffer, std::vector<uint8_t>(bytes.begin() + 30, bytes.begin() + 40));
  // Unlike POSIX pread, the positioned read moves the handle's own pointer: 30 + 10 = 40.
  EXPECT_EQ(FilePointer(file.handle()), 40u);

  // Only 5 bytes lie between 95 and 100, so the read of 10 reports 1 and leaves the pointer at the
  // end.
  const KelFilePos64 near_end = Pos64(95);
  EXPECT_EQ(KelPRead(file.handle(), buffer.data(), 10, &near_end), 1);
  EXPECT_EQ(FilePointer(file.handle()), 100u);
}

TEST(KelPRead, RefusedPositionReadsNothing) {
  TestFile file(CountingBytes(100));
  KelSetFPos(file.handle(), KEL_FS_FROM_START, 12);
  // The bit pattern of -8 must be refused as a place before the start. The 0xEE fill and the
  // pointer still at 12 show that neither the read nor the move took place.
  const KelFilePos64 before_start = Pos64(uint64_t(-8));
  std::vector<uint8_t> buffer(4, 0xEE);
  EXPECT_EQ(KelPRead(file.handle(), buffer.data(), 4, &before_start), 1);
  EXPECT_EQ(buffer, std::vector<uint8_t>(4, 0xEE));
  EXPECT_EQ(FilePointer(file.handle()), 12u);
}

TEST(SetFilePointer64, EveryMethod) {
  struct Case {
    const char* what;
    int64_t distance;
    uint32_t method;
    int32_t result;
    uint64_t expected;  // where the pointer stands afterwards
  };
  // Each row starts from 50 in a 100-byte file: 50 + 7 = 57, 100 + 5 = 105, and 100 - 101 = -1 is
  // refused. A refused move leaves the pointer at 50. 5 GiB is 0x140000000, so it needs both
  // halves of the position.
  const Case cases[] = {
      {"from the start", 33, KEL_FILE_BEGIN, 0, 33},
      {"forward from the current position", 7, KEL_FILE_CURRENT, 0, 57},
      {"back from the current position", -7, KEL_FILE_CURRENT, 0, 43},
      {"back from the end", -1, KEL_FILE_END, 0, 99},
      {"past the end", 5, KEL_FILE_END, 0, 105},
      {"beyond 4 GiB", int64_t(5) << 30, KEL_FILE_BEGIN, 0, uint64_t(5) << 30},
      {"before the start", -1, KEL_FILE_BEGIN, -1, 50},
      {"before the start from the end", -101, KEL_FILE_END, -1, 50},
      {"an unknown method", 0, 3, -1, 50},
  };
  TestFile file(CountingBytes(100));
  for (const Case& c : cases) {
    // The row before has moved the pointer, and the expected values hold only from 50, hence
    // ASSERT.
    ASSERT_EQ(KelSetFPos(file.handle(), KEL_FS_FROM_START, 50), 0);
    const KelFilePos64 distance = Pos64(uint64_t(c.distance));
    // The fill shows whether the call wrote here: on failure the reported position must be left
    // untouched.
    KelFilePos64 reported = {0xDEADBEEF, 0xDEADBEEF};
    EXPECT_EQ(SetFilePointer64(file.handle(), &distance, &reported, c.method), c.result) << c.what;
    const uint64_t expected_report = c.result == 0 ? c.expected : 0xDEADBEEFDEADBEEF;
    EXPECT_EQ(uint64_t(reported.high) << 32 | reported.low, expected_report) << c.what;
    EXPECT_EQ(FilePointer(file.handle()), c.expected) << c.what;
  }
}

TEST(SetFilePointer64, NullArguments) {
  TestFile file(CountingBytes(100));
  KelFilePos64 reported{};
  // A null distance counts as 0, so moving from the end reports the file's size.
  EXPECT_EQ(SetFilePointer64(file.handle(), nullptr, &reported, KEL_FILE_END), 0);
  EXPECT_EQ(reported.low, 100u);
  EXPECT_EQ(reported.high, 0u);
  const KelFilePos64 distance = Pos64(10);
  EXPECT_EQ(SetFilePointer64(file.handle(), &distance, nullptr, KEL_FILE_BEGIN), 0);
  EXPECT_EQ(FilePointer(file.handle()), 10u);
}

TEST(WholeBuffer, UnopenedHandleFails) {
  uint8_t buffer[4] = {};
  // The failing move returns -1 where the reads return 1, and it must leave these two values
  // alone.
  KelFilePos64 reported = {1, 2};
  EXPECT_EQ(KelRead(UnopenedFile(), buffer, 4), 1);
  EXPECT_EQ(KelPRead(UnopenedFile(), buffer, 4, nullptr), 1);
  EXPECT_EQ(SetFilePointer64(UnopenedFile(), nullptr, &reported, KEL_FILE_CURRENT), -1);
  EXPECT_EQ(reported.low, 1u);
  EXPECT_EQ(reported.high, 2u);
}

}  // namespace
