// Forms at the 2 GiB growth limit and files past 4 GiB, on sparse files: the media
// list is a hole the filesystem stores no data for.
#include <gtest/gtest.h>

#include "avi/chunk_placement.h"
#include "avi/chunk_table.h"
#include "avi_test_file.h"
#include "riff_builder.h"

namespace kx::test {
namespace {

using avi::BuildChunkTable;
using avi::ChunkTable;

// An "AVI " form of the given total length (size field + 8): a small header chunk and a
// "movi" list that spans the rest, left as a hole.
fs::path SparseAvi(const std::string& name, uint64_t form_length) {
  const uint32_t form_size = uint32_t(form_length - 8);
  const Bytes head = RiffBuilder()
                         .Header("RIFF", form_size)
                         .Raw32(Id("AVI "))
                         .Chunk("avih", 8)
                         .Header("LIST", form_size - 4 - 16 - 8)
                         .Raw32(Id("movi"))
                         .Build();
  const fs::path path = TestDirectory() / name;
  WriteBytes(path, head);
  ExtendSparse(path, form_length);
  return path;
}

Bytes BytesAt(const fs::path& path, uint64_t offset, size_t count) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(std::streamoff(offset));
  Bytes bytes(count);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count));
  return bytes;
}

Bytes ChunkBytes(uint32_t length) { return RiffBuilder().Chunk("abcd", Bytes(length - 8, 0x33)).Build(); }

int Place(TestFile& file, ChunkTable& table, const Bytes& chunk) {
  return avi::PlaceChunk(file.handle(), table, avi::WholeChunk(chunk.data(), uint32_t(chunk.size())));
}

constexpr uint64_t k2GiB = 0x80000000u;

TEST(LargeFile, LastFormGrowsOnlyWhileItStaysWithin2GiB) {
  const uint64_t length = k2GiB - 248;
  {
    TestFile file(SparseAvi("grow.avi", length));
    ChunkTable table = BuildChunkTable(file.handle());
    ASSERT_TRUE(table.LastFormEndsFile());
    // After the media, a guard goes first: 224 bytes still fit below 2 GiB.
    ASSERT_EQ(Place(file, table, ChunkBytes(208)), 0);
    EXPECT_EQ(file.Size(), length + kGuardLength + 208);
    EXPECT_EQ(LE32(BytesAt(file.path(), 4, 4), 0), uint32_t(length - 8 + kGuardLength + 208));
    EXPECT_EQ(BytesAt(file.path(), length, kGuardLength), Guard(208));
  }
  {
    TestFile file(SparseAvi("extend.avi", length));
    ChunkTable table = BuildChunkTable(file.handle());
    ASSERT_EQ(Place(file, table, ChunkBytes(276)), 0);
    EXPECT_EQ(file.Size(), length + 12 + kGuardLength + 276);
    EXPECT_EQ(LE32(BytesAt(file.path(), 4, 4), 0), uint32_t(length - 8));  // untouched
    const Bytes form = BytesAt(file.path(), length, 32);
    EXPECT_EQ(Text(form, 0, 4), "RIFF");
    EXPECT_EQ(LE32(form, 4), 4 + kGuardLength + 276);
    EXPECT_EQ(Text(form, 8, 4), "AVIX");
    EXPECT_EQ(Bytes(form.begin() + 12, form.begin() + 28), Guard(276));
    EXPECT_EQ(Text(form, 28, 4), "abcd");
    const ChunkTable walked = BuildChunkTable(file.handle());
    EXPECT_TRUE(walked.LastFormEndsFile());
    EXPECT_EQ(walked.last_form_position, length);
  }
}

// A form of nearly 4 GiB: growing it would wrap its size field, so the new chunk opens
// an extension form that lies past 4 GiB, where the walk and the reads still find it.
TEST(LargeFile, FormNear4GiBIsNeverGrownAndChunksPast4GiBReadBack) {
  const uint64_t length = 0xFFFFFF08u;
  TestFile file(SparseAvi("huge.avi", length));
  const std::string data(300, 'q');
  ASSERT_EQ(vfwSetMetaData(file.handle(), Id("meta"), data.data(), uint32_t(data.size())), 0);
  EXPECT_EQ(LE32(BytesAt(file.path(), 4, 4), 0), uint32_t(length - 8));
  EXPECT_EQ(file.Size(), length + 12 + kGuardLength + 308);
  const ChunkTable table = BuildChunkTable(file.handle());
  ASSERT_TRUE(table.well_formed);
  EXPECT_EQ(table.last_form_position, length);
  std::string back(300, '\0');
  uint32_t capacity = 300;
  ASSERT_EQ(vfwGetMetaData(file.handle(), Id("meta"), back.data(), &capacity), 0);
  EXPECT_EQ(back, data);

  // A second write of another size goes on growing the extension form, past 4 GiB.
  ASSERT_EQ(vfwSetMetaData(file.handle(), Id("meta"), "xyz", 3), 0);
  char small[3];
  capacity = 3;
  ASSERT_EQ(vfwGetMetaData(file.handle(), Id("meta"), small, &capacity), 0);
  EXPECT_EQ(std::string(small, 3), "xyz");
  EXPECT_EQ(file.Size(), length + 12 + kGuardLength + 308 + kGuardLength + 12);
}

}  // namespace
}  // namespace kx::test
