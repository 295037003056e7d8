// The internal whole-buffer writes on real files.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "files/file_io.h"
#include "files/test_file.h"
#include "kestrix.h"

namespace {

using kx::files::KelPWrite;
using kx::files::KelWrite;
using kx::test::CountingBytes;
using kx::test::FilePointer;
using kx::test::kGiB;
using kx::test::Pos64;
using kx::test::TestFile;

TEST(KelWrite, WritesAtThePointer) {
  TestFile file(std::vector<uint8_t>(8, 0));
  KelSetFPos(file.handle(), KEL_FS_FROM_START, 2);
  const uint8_t bytes[3] = {1, 2, 3};
  EXPECT_EQ(KelWrite(file.handle(), bytes, 3), 0);
  // A zero-length write succeeds and moves nothing, so the pointer stays at 2 + 3 = 5.
  EXPECT_EQ(KelWrite(file.handle(), bytes, 0), 0);
  EXPECT_EQ(FilePointer(file.handle()), 5u);
  EXPECT_EQ(file.Contents(), (std::vector<uint8_t>{0, 0, 1, 2, 3, 0, 0, 0}));
}

TEST(KelPWrite, WritesAtThePosition) {
  TestFile file(std::vector<uint8_t>(8, 0));
  // With the pointer at 6, a null position that meant the current one would put the bytes in the
  // last two places and not the first two.
  KelSetFPos(file.handle(), KEL_FS_FROM_START, 6);
  const uint8_t bytes[2] = {9, 8};
  EXPECT_EQ(KelPWrite(file.handle(), bytes, 2, nullptr), 0) << "null stands for the start";
  // The file is 8 bytes long, so writing 2 bytes at 10 leaves a gap at 8 and 9 that reads back as
  // zeros, and the size becomes 12.
  const KelFilePos64 at = Pos64(10);
  EXPECT_EQ(KelPWrite(file.handle(), bytes, 2, &at), 0) << "past the end grows the file";
  EXPECT_EQ(FilePointer(file.handle()), 12u);
  EXPECT_EQ(file.Contents(), (std::vector<uint8_t>{9, 8, 0, 0, 0, 0, 0, 0, 0, 0, 9, 8}));

  const KelFilePos64 before_start = Pos64(uint64_t(-1));
  EXPECT_EQ(KelPWrite(file.handle(), bytes, 2, &before_start), 1);
  EXPECT_EQ(file.Size(), 12u);
}

TEST(KelPWrite, WritesBeyond4GiB) {
  TestFile file = TestFile::Sparse(5 * kGiB, {0, 0, 0, 0});
  const std::vector<uint8_t> bytes = CountingBytes(4);
  // This is 0x13FFFFFFC, which does not fit in 32 bits. The four bytes end exactly at 5 GiB, so
  // the size must not change.
  const KelFilePos64 at = Pos64(5 * kGiB - 4);
  EXPECT_EQ(KelPWrite(file.handle(), bytes.data(), 4, &at), 0);
  std::vector<uint8_t> back(4);
  EXPECT_EQ(KelPRead(file.handle(), back.data(), 4, &at), 0);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(file.Size(), 5 * kGiB);
}

TEST(KelWrite, ReadOnlyHandleFails) {
  TestFile file(CountingBytes(4));
  // A second handle on the same file, which has to be closed here. The contents checked afterwards
  // show that the failed writes left no trace.
  const KelFile read_only = kx::test::OpenFile(file.path(), false);
  const uint8_t bytes[2] = {0, 0};
  EXPECT_EQ(KelWrite(read_only, bytes, 2), 1);
  EXPECT_EQ(KelPWrite(read_only, bytes, 2, nullptr), 1);
  kx::test::CloseFile(read_only);
  EXPECT_EQ(file.Contents(), CountingBytes(4));
}

}  // namespace
