// Chunks by ID, and the pull-up and aspect data kept through them or beside them.
#include <gtest/gtest.h>

#include "avi_test_file.h"
#include "riff_builder.h"

namespace kx::test {
namespace {

// Writes chunks by ID and the pull-up and aspect values into small files, then checks both what
// the readers return and the exact bytes on disk. A typical test starts from the bytes of Avi(),
// calls a setter and compares file.Bytes() or file.Size() with sums of guard, 8-byte header and
// padded data. The steps in a test share one file, so their order matters: later offsets build on
// the lengths that earlier writes left behind. Hand-built files cover short, duplicate and invalid
// chunks.
Bytes Avi() {
  RiffBuilder riff;
  riff.Form("AVI ");
  return SmallAviBody(riff).Build();
}

TEST(MetaData, SizeQueryAndReadOfAChunkAtAnyDepth) {
  TestFile file("get.avi", Avi());
  uint32_t size = 12345;
  EXPECT_EQ(vfwGetMetaData(file.handle(), Id("none"), nullptr, &size), -1);
  // A failed lookup must leave the caller's size alone, which the odd start value shows.
  EXPECT_EQ(size, 12345u);
  ASSERT_EQ(vfwGetMetaData(file.handle(), 0, nullptr, &size), 0);
  // ID 0 asks for the form itself; the 4 bytes of the form type are not counted as its data.
  EXPECT_EQ(size, LE32(file.Bytes(), 4) - 4);
  // "strh" lies two lists deep, inside "strl" in "hdrl", so the search has to descend.
  ASSERT_EQ(vfwGetMetaData(file.handle(), Id("strh"), nullptr, &size), 0);
  EXPECT_EQ(size, 56u);
  // A buffer smaller than the chunk gets its first bytes; the size stays the capacity.
  uint8_t buffer[8];
  // "idx1" holds 32 bytes of 0xA5, so a capacity of 3 cuts the read short and buffer[2] is the
  // last byte delivered.
  uint32_t capacity = 3;
  ASSERT_EQ(vfwGetMetaData(file.handle(), Id("idx1"), buffer, &capacity), 0);
  EXPECT_EQ(capacity, 3u);
  EXPECT_EQ(buffer[2], 0xA5);
}

TEST(MetaData, SameSizeIsRewrittenInPlaceOtherSizeFreesTheOldChunk) {
  const Bytes before = Avi();
  TestFile file("set.avi", before);
  const std::string first(20, '1');
  ASSERT_EQ(vfwSetMetaData(file.handle(), Id("host"), first.data(), 20), 0);
  const uint64_t length = file.Size();
  EXPECT_EQ(length, before.size() + kGuardLength + 28);  // after the media: guarded
  // 20 bytes over 20 bytes: the old chunk is overwritten, so neither a new guard nor a new chunk
  // lengthens the file.
  ASSERT_EQ(vfwSetMetaData(file.handle(), Id("host"), std::string(20, '2').data(), 20), 0);
  EXPECT_EQ(file.Size(), length);

  const std::string bigger(24, '3');
  ASSERT_EQ(vfwSetMetaData(file.handle(), Id("host"), bigger.data(), 24), 0);
  const Bytes after = file.Bytes();
  // Offset of the first "host" chunk, just behind its guard.
  const size_t freed = before.size() + kGuardLength;
  // Freeing changes the ID and keeps the size field (0x14 = 20), so a walk still steps over the
  // same 28 bytes.
  EXPECT_EQ(Text(after, freed, 8), std::string("JUNQ\x14\0\0\0", 8));
  EXPECT_EQ(after.size(), length + kGuardLength + 32);  // not in the chunk just freed
  uint32_t size = 0;
  ASSERT_EQ(vfwGetMetaData(file.handle(), Id("host"), nullptr, &size), 0);
  EXPECT_EQ(size, 24u);

  // The next walk finds the freed chunk and reuses it; its guard still covers it.
  ASSERT_EQ(vfwSetMetaData(file.handle(), Id("othr"), "abcdefghijkl", 12), 0);
  EXPECT_EQ(file.Size(), after.size());
  EXPECT_EQ(Text(file.Bytes(), freed, 4), "othr");
}

TEST(MetaData, OddAndEmptyChunks) {
  const Bytes before = Avi();
  TestFile file("odd.avi", before);
  ASSERT_EQ(vfwSetMetaData(file.handle(), Id("odd7"), "1234567", 7), 0);
  // A null pointer is accepted with length 0; with length 4 the same call is refused in
  // RefusalsLeaveTheFileAsItWas.
  ASSERT_EQ(vfwSetMetaData(file.handle(), Id("none"), nullptr, 0), 0);
  const Bytes after = file.Bytes();
  // 7 data bytes take a pad byte, giving 8 + 8 = 16, and the empty chunk is a bare 8-byte header.
  // Both lie after the media, so two guards are added.
  ASSERT_EQ(after.size(), before.size() + kGuardLength + 16 + kGuardLength + 8);
  // The size field says 7, without the pad byte. The literal is split because "\0" directly before
  // "123" would be read as a longer octal escape.
  EXPECT_EQ(Text(after, before.size() + kGuardLength, 16), std::string("odd7\7\0\0\0" "1234567\0", 16));
  EXPECT_EQ(Text(after, before.size() + 2 * kGuardLength + 16, 8), std::string("none\0\0\0\0", 8));
}

TEST(MetaData, RefusalsLeaveTheFileAsItWas) {
  const Bytes before = Avi();
  TestFile file("refuse.avi", before);
  // These IDs are refused with 1, as is missing data below. A file without a form gives -1
  // instead, so callers can tell a bad argument from an unusable file.
  for (const uint32_t id : {0u, Id("RIFF"), Id("LIST"), Id("movi")}) {
    EXPECT_EQ(vfwSetMetaData(file.handle(), id, "abcd", 4), 1);
  }
  EXPECT_EQ(vfwSetMetaData(file.handle(), Id("host"), nullptr, 4), 1);
  EXPECT_EQ(file.Bytes(), before);
  TestFile not_riff("notriff.avi", RiffBuilder().Chunk("JUNK", 4).Build());
  EXPECT_EQ(vfwSetMetaData(not_riff.handle(), Id("host"), "abcd", 4), -1);
  uint32_t size = 0;
  EXPECT_EQ(vfwGetMetaData(not_riff.handle(), 0, nullptr, &size), -1);
}

TEST(PullUpData, FirstWriteAddsTheListSecondUpdatesItInPlace) {
  const Bytes before = Avi();
  TestFile file("pullup.avi", before);
  uint32_t first = 99, second = 99;
  // Without the list the call returns 0 and leaves the outputs as they were.
  EXPECT_EQ(vfwGetPullUpData(file.handle(), &first, &second), 0);
  EXPECT_EQ(first, 99u);
  ASSERT_EQ(vfwSetPullUpData(file.handle(), 0x01020304, 0x05060708), 0);
  const Bytes after = file.Bytes();
  // The list takes 12 bytes for header and type plus two chunks of 8 + 4, in total 36; its size
  // field leaves out the first 8 and reads 0x1C = 28.
  ASSERT_EQ(after.size(), before.size() + kGuardLength + 36);
  // The values are stored little-endian, so 0x01020304 appears as 4, 3, 2, 1.
  EXPECT_EQ(Text(after, before.size() + kGuardLength, 36),
            std::string("LIST\x1C\0\0\0PdatpulT\4\0\0\0\4\3\2\1pulS\4\0\0\0\x08\7\6\5", 36));
  ASSERT_EQ(vfwSetPullUpData(file.handle(), 10, 20), 0);
  EXPECT_EQ(file.Size(), after.size());
  ASSERT_EQ(vfwGetPullUpData(file.handle(), &first, &second), 1);
  EXPECT_EQ(first, 10u);
  EXPECT_EQ(second, 20u);
}

TEST(PullUpData, ListWithoutPulSIsUpdatedButNotCompleted) {
  RiffBuilder riff;
  riff.Form("AVI ").List("Pdat").Chunk("pulT", Bytes{1, 0, 0, 0, 9, 9}).End();
  const Bytes before = riff.Build();
  TestFile file("pult.avi", before);
  // The call reports success although the second value has no chunk to go to and is dropped.
  ASSERT_EQ(vfwSetPullUpData(file.handle(), 7, 8), 0);
  const Bytes after = file.Bytes();
  ASSERT_EQ(after.size(), before.size());
  // Offset 32 is 12 bytes of form header, 12 of list header and 8 of chunk header. The 9s that
  // stood behind the value are cleared too.
  EXPECT_EQ(Text(after, 32, 6), std::string("\7\0\0\0\0\0", 6));  // zeros past the value
  uint32_t first = 1, second = 2;
  // Reading needs both chunks: the 7 just stored is not handed out alone, and `first` keeps its 1.
  EXPECT_EQ(vfwGetPullUpData(file.handle(), &first, &second), 0);
  EXPECT_EQ(first, 1u);
}

TEST(PullUpData, ShortValueChunksAreReadWithinTheirData) {
  RiffBuilder riff;
  riff.Form("AVI ").List("Pdat").Chunk("pulT", Bytes{5}).Chunk("pulS", Bytes{}).End();
  TestFile file("short.avi", riff.Build());
  uint32_t first = 1, second = 2;
  // Bytes a chunk lacks count as zero: one byte 5 reads as 5, and an empty chunk as 0. Reading
  // four bytes regardless would take in the pad byte and the next header.
  ASSERT_EQ(vfwGetPullUpData(file.handle(), &first, &second), 1);
  EXPECT_EQ(first, 5u);
  EXPECT_EQ(second, 0u);
}

TEST(AspectData, RecordIsWrittenBigEndianAndReadBack) {
  const Bytes before = Avi();
  TestFile file("aspect.avi", before);
  ASSERT_EQ(vfwSetAspectData(file.handle(), 10, 11), 0);
  const Bytes after = file.Bytes();
  ASSERT_EQ(after.size(), before.size() + kGuardLength + 28);
  // Two byte orders meet here: the chunk's size field is little-endian (14 00 00 00), while the
  // size inside the record and both values are big-endian.
  EXPECT_EQ(Text(after, before.size() + kGuardLength, 28),
            std::string("QvxA\x14\0\0\0PARf\0\0\0\x14\0\1\0\0\0\0\0\x0A\0\0\0\x0B", 28));
  uint32_t first = 0, second = 0;
  ASSERT_EQ(vfwGetAspectData(file.handle(), &first, &second), 1);
  EXPECT_EQ(first, 10u);
  EXPECT_EQ(second, 11u);
  ASSERT_EQ(vfwSetAspectData(file.handle(), 16, 15), 0);
  EXPECT_EQ(file.Size(), after.size());
  ASSERT_EQ(vfwGetAspectData(file.handle(), &first, &second), 1);
  EXPECT_EQ(first, 16u);
}

Bytes AspectChunk(const char* id, const std::string& record) {
  return RiffBuilder().Form("AVI ").Chunk("avih", 8).Chunk(id, record).Build();
}

TEST(AspectData, OnlyAValidRecordIsAccepted) {
  // The explicit length is needed because the literal contains NULs, which would otherwise end the
  // string after "PARf".
  const std::string valid("PARf\0\0\0\x14\0\1\0\0\0\0\0\3\0\0\0\4", 20);
  struct Case {
    const char* name;
    Bytes file;
    KelBool found;
  };
  std::string version2 = valid;
  // Byte 9 is the 1 in the record's third group of four bytes; changing it alone must make the
  // record unacceptable.
  version2[9] = 2;
  const std::vector<Case> cases = {
      {"valid", AspectChunk("QvxA", valid), 1},
      {"byte-swapped ID", AspectChunk("AxvQ", valid), 1},
      {"24 bytes", AspectChunk("QvxA", valid + "abcd"), 0},
      {"version 2", AspectChunk("QvxA", version2), 0},
      {"none", AspectChunk("abcd", valid), 0},
  };
  // The "24 bytes" case begins with a complete valid record, so it fails on length alone. A
  // rejected record must leave both outputs at 77.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFile file("aspects.avi", c.file);
    uint32_t first = 77, second = 77;
    EXPECT_EQ(vfwGetAspectData(file.handle(), &first, &second), c.found);
    EXPECT_EQ(first, c.found ? 3u : 77u);
    EXPECT_EQ(second, c.found ? 4u : 77u);
  }
}

TEST(AspectData, InvalidQvxAChunkHidesTheSwappedOne) {
  const std::string valid("PARf\0\0\0\x14\0\1\0\0\0\0\0\3\0\0\0\4", 20);
  std::string broken = valid;
  // The chunk keeps its length and ID and only its content is wrong, so the search finds it and
  // does not go on to the valid "AxvQ" behind it.
  broken[0] = 'X';
  TestFile file("hidden.avi", RiffBuilder().Form("AVI ").Chunk("QvxA", broken).Chunk("AxvQ", valid).Build());
  uint32_t first = 0, second = 0;
  EXPECT_EQ(vfwGetAspectData(file.handle(), &first, &second), 0);
}

}  // namespace
}  // namespace kx::test

namespace kx::test {
namespace {

// Two chunks of one ID, the first of another size than the write: once the first is
// released, the second would hide what was written. The write either reaches the
// readers or is refused with the file as it was.
TEST(MetaData, ADuplicateChunkNeverHidesWhatWasWritten) {
  struct Case {
    const char* name;
    Bytes file;
    int32_t result;
    std::string read;  // what vfwGetMetaData then gives
  };
  // 10 bytes, a length none of the stored texts has, so rewriting in place is never an option.
  const std::string fresh = "fresh data";
  const std::vector<Case> cases = {
      {"duplicate at the top level",
       RiffBuilder().Form("AVI ").Chunk("host", "first!").Chunk("host", "stale").Build(), 0, fresh},
      {"free space before both takes the new chunk",
       RiffBuilder().Form("AVI ").Chunk("JUNQ", 20).Chunk("host", "first!").Chunk("host", "later").Build(), 0,
       fresh},
      {"duplicate inside a list is another writer's",
       RiffBuilder().Form("AVI ").Chunk("host", "first!").List("INFO").Chunk("host", "inner").End().Build(), 1,
       "first!"},
  };
  // In the second case the new chunk needs 18 of the 28 free bytes and lands ahead of both old
  // ones. In the third, a duplicate inside a list belongs to others, so the write is refused with
  // 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFile file("duplicate.avi", c.file);
    EXPECT_EQ(vfwSetMetaData(file.handle(), Id("host"), fresh.data(), uint32_t(fresh.size())), c.result);
    if (c.result != 0) {
      EXPECT_EQ(file.Bytes(), c.file);
    }
    uint32_t size = 0;
    ASSERT_EQ(vfwGetMetaData(file.handle(), Id("host"), nullptr, &size), 0);
    // The size query sets the buffer's length, so a stale chunk would show up as wrong text and
    // not just as a cut one.
    std::string text(size, '\0');
    ASSERT_EQ(vfwGetMetaData(file.handle(), Id("host"), text.data(), &size), 0);
    EXPECT_EQ(text, c.read);
  }
}

// The fuzz input that found it: two aspect chunks, the first of 24 bytes.
TEST(AspectData, SetAspectOverTwoAspectChunksIsReadBack) {
  const std::string record("PARf\0\0\0\x14\0\1\0\0\0\0\0\3\0\0\0\4", 20);
  TestFile file("two-aspects.avi",
                RiffBuilder().Form("AVI ").Chunk("QvxA", record + "more").Chunk("QvxA", record).Build());
  // A record is 20 bytes, so the 24-byte first chunk cannot be rewritten in place. Releasing it
  // alone would leave the second chunk to answer with its old 3 and 4.
  ASSERT_EQ(vfwSetAspectData(file.handle(), 16, 9), 0);
  uint32_t first = 0, second = 0;
  ASSERT_EQ(vfwGetAspectData(file.handle(), &first, &second), 1);
  EXPECT_EQ(first, 16u);
  EXPECT_EQ(second, 9u);
}

}  // namespace
}  // namespace kx::test
