// Files of 3 and 5 GiB, made sparse so that only their last bytes take room: sizes and
// positions beyond 31 and 32 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "files/test_file.h"
#include "kestrix.h"

namespace {

using kx::test::FilePointer;
using kx::test::kGiB;
using kx::test::Pos64;
using kx::test::TestFile;

// Makes sparse files of several GiB and checks what the calls report near the 32-bit limits.
// GetEOF and KelGetFPos hand back an int32_t, so values from 2 GiB up come out negative with the
// same bits, and those of 4 GiB or more are refused. SetFilePointer64 and KelPRead take a position
// in two words and reach beyond that. These four bytes mark the end of a file; the rest is a hole.
const std::vector<uint8_t> kTail = {'t', 'a', 'i', 'l'};

TEST(GetEOF, SizesAround4GiB) {
  struct Case {
    const char* what;
    uint64_t size;
    int16_t result;
    int32_t reported;  // the size variable afterwards; it starts at 77
  };
  // 3 GiB is 0xC0000000, or -1073741824 as an int32_t. A refused size leaves the starting 77 in
  // place.
  const Case cases[] = {
      {"3 GiB keeps its 32 bits", 3 * kGiB, KEL_NO_ERR, int32_t(uint32_t(3 * kGiB))},
      {"one byte short of 4 GiB is all ones, not a failure", 4 * kGiB - 1, KEL_NO_ERR, -1},
      {"4 GiB does not fit", 4 * kGiB, KEL_SIZE_ERR, 77},
      {"5 GiB does not fit", 5 * kGiB, KEL_SIZE_ERR, 77},
  };
  for (const Case& c : cases) {
    TestFile file = TestFile::Sparse(c.size, kTail);
    int32_t size = 77;
    EXPECT_EQ(GetEOF(file.handle(), &size), c.result) << c.what;
    EXPECT_EQ(size, c.reported) << c.what;
  }
}

TEST(KelGetFPos, PositionsAround4GiB) {
  struct Case {
    const char* what;
    uint64_t position;
    int16_t result;
    int32_t reported;  // the position variable afterwards; it starts at 77
  };
  // GetEOF accepts 0xFFFFFFFF as a size, but here it counts as failure, so 0xFFFFFFFE is the
  // highest position that can be reported.
  const Case cases[] = {
      {"3 GiB", 3 * kGiB, KEL_NO_ERR, int32_t(uint32_t(3 * kGiB))},
      {"0xFFFFFFFE", 0xFFFFFFFEu, KEL_NO_ERR, -2},
      {"0xFFFFFFFF looks like failure", 0xFFFFFFFFu, KEL_IO_ERR, 77},
      {"4 GiB does not fit", 4 * kGiB, KEL_IO_ERR, 77},
      {"5 GiB does not fit", 5 * kGiB, KEL_IO_ERR, 77},
  };
  TestFile file = TestFile::Sparse(5 * kGiB, kTail);
  for (const Case& c : cases) {
    const KelFilePos64 at = Pos64(c.position);
    ASSERT_EQ(SetFilePointer64(file.handle(), &at, nullptr, KEL_FILE_BEGIN), 0) << c.what;
    int32_t position = 77;
    EXPECT_EQ(KelGetFPos(file.handle(), &position), c.result) << c.what;
    EXPECT_EQ(position, c.reported) << c.what;
    EXPECT_EQ(FilePointer(file.handle()), c.position) << c.what << ": the query does not move";
  }
}

TEST(SetFilePointer64, ReportsPositionsBeyond4GiB) {
  TestFile file = TestFile::Sparse(5 * kGiB, kTail);
  KelFilePos64 reported{};
  // A null distance moves by nothing from the end. 5 GiB is 0x140000000, so the low word is
  // 0x40000000 and the high word 1.
  EXPECT_EQ(SetFilePointer64(file.handle(), nullptr, &reported, KEL_FILE_END), 0);
  EXPECT_EQ(reported.low, uint32_t(5 * kGiB));
  EXPECT_EQ(reported.high, 1u);

  // A low word of all ones is a real position when the last-error value says so.
  const KelFilePos64 all_ones_low = Pos64(0x1FFFFFFFFull);
  EXPECT_EQ(SetFilePointer64(file.handle(), &all_ones_low, &reported, KEL_FILE_BEGIN), 0);
  EXPECT_EQ(reported.low, 0xFFFFFFFFu);
  EXPECT_EQ(reported.high, 1u);

  // The unsigned pair carries -2 GiB in two's complement, high 0xFFFFFFFF and low 0x80000000, and
  // 5 - 2 gives 3 GiB.
  const KelFilePos64 back = Pos64(uint64_t(-int64_t(2 * kGiB)));
  EXPECT_EQ(SetFilePointer64(file.handle(), &back, &reported, KEL_FILE_END), 0);
  EXPECT_EQ(uint64_t(reported.high) << 32 | reported.low, 3 * kGiB);
}

TEST(KelPRead, ReadsBeyond4GiB) {
  TestFile file = TestFile::Sparse(5 * kGiB, kTail);
  const KelFilePos64 at = Pos64(5 * kGiB - kTail.size());
  std::vector<uint8_t> buffer(kTail.size());
  EXPECT_EQ(KelPRead(file.handle(), buffer.data(), uint32_t(buffer.size()), &at), 0);
  EXPECT_EQ(buffer, kTail);
  // The read leaves the pointer after its last byte: 5 GiB - 4 plus 4.
  EXPECT_EQ(FilePointer(file.handle()), 5 * kGiB);

  const KelFilePos64 hole = Pos64(4 * kGiB);
  // Filling with 0xEE first proves that the zeros come from the read.
  buffer.assign(buffer.size(), 0xEE);
  EXPECT_EQ(KelPRead(file.handle(), buffer.data(), uint32_t(buffer.size()), &hole), 0);
  EXPECT_EQ(buffer, std::vector<uint8_t>(kTail.size(), 0)) << "a hole reads as zeros";
}

}  // namespace
