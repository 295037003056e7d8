// The chunk walk: what the table holds for well-made files, and how far it trusts
// files that break the rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "avi/chunk_table.h"
#include "avi_test_file.h"
#include "hostile_files.h"
#include "platform/files.h"
#include "riff_builder.h"

namespace kx::test {
namespace {

using avi::BuildChunkTable;
using avi::ChunkEntry;
using avi::ChunkTable;

TEST(ChunkWalk, RecordsEveryChunkInFileOrderAndSkipsTrailingData) {
  Bytes bytes = SmallAvi();
  const uint32_t form_size = LE32(bytes, 4);
  const Bytes trailer = RiffBuilder().Chunk("JUNK", 6).Build();
  // The extra chunk lies behind the form's end and the form's size is not raised for it, so it
  // must neither get an entry nor count as part of the form.
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  TestFile file("walk.avi", bytes);

  const ChunkTable table = BuildChunkTable(file.handle());
  // movi is one leaf with its size field; its frames are not walked.
  const std::vector<ChunkEntry> expected = {
      {12, Id("RIFF"), form_size - 4, 0},
      {24, Id("LIST"), 64 + 76, Id("AVI ")},
      {32, Id("avih"), 56, Id("hdrl")},
      {100, Id("LIST"), 64, Id("hdrl")},
      {108, Id("strh"), 56, Id("strl")},
      {172, Id("movi"), 4 + 108 + 110, Id("AVI ")},
      {164 + 8 + 222 + 8, Id("idx1"), 32, Id("AVI ")},
  };
  // Positions are those of the data: 8 bytes past a leaf's header, 12 past that of a form or list,
  // whose size then leaves out the type. The first list starts at 12, so its entry says 24, and
  // with 140 bytes it ends at 164, where the movi list begins.
  ASSERT_EQ(table.Count(), int32_t(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table.entries[i].position, expected[i].position);
    EXPECT_EQ(table.entries[i].id, expected[i].id);
    EXPECT_EQ(table.entries[i].size, expected[i].size);
    EXPECT_EQ(table.entries[i].parent_type, expected[i].parent_type);
  }
  EXPECT_EQ(table.last_form_position, 0u);
  EXPECT_EQ(table.last_form_size, form_size);
  EXPECT_TRUE(table.well_formed);
  EXPECT_FALSE(table.LastFormEndsFile());  // the trailing chunk is not ours to grow over
}

TEST(ChunkWalk, OddSizedLeafIsFollowedByItsPadByte) {
  TestFile file("odd.avi", RiffBuilder().Form("AVI ").Chunk("abcd", 7).Chunk("efgh", 2).Build());
  const ChunkTable table = BuildChunkTable(file.handle());
  ASSERT_EQ(table.Count(), 3);
  EXPECT_EQ(table.entries[1].position, 20u);
  // The first leaf's data ends at 27, and the pad byte moves the next header to 28 and its data to
  // 36.
  EXPECT_EQ(table.entries[2].position, 20u + 8 + 8);
  EXPECT_TRUE(table.LastFormEndsFile());
}

TEST(ChunkWalk, ExtensionFormsAreWalkedAfterTheFirst) {
  RiffBuilder riff;
  riff.Form("AVI ");
  SmallAviBody(riff).End();
  riff.Form("AVIX").List("movi").Chunk("00dc", 10).End().Chunk("JUNQ", 4).End();
  TestFile file("avix.avi", riff.Build());
  const ChunkTable table = BuildChunkTable(file.handle());
  // Seven entries come from the first form, so the extension form is entry 7, its movi list 8 and
  // the free chunk 9.
  ASSERT_EQ(table.Count(), 10);
  EXPECT_EQ(table.entries[7].id, Id("RIFF"));
  EXPECT_EQ(table.entries[9].parent_type, Id("AVIX"));
  // The table keeps the offset of the form's header, while the entry's position is 12 bytes on,
  // past "RIFF", size and type.
  EXPECT_EQ(table.last_form_position, table.entries[7].position - 12);
  EXPECT_TRUE(table.LastFormEndsFile());
}

TEST(ChunkWalk, HostileFilesGiveAnEmptyTableOrOneMarkedNotWellFormed) {
  for (const WalkCase& c : WalkCases()) {
    SCOPED_TRACE(c.name);
    TestFile file("hostile.avi", c.bytes);
    const ChunkTable table = BuildChunkTable(file.handle());
    EXPECT_EQ(table.Count(), c.count);
    // The flag is compared only when there are entries; for an empty table the count alone
    // decides.
    if (table.Count() > 0) {
      EXPECT_EQ(table.well_formed, c.well_formed);
    }
    for (const ChunkEntry& entry : table.entries) {
      // Equality is allowed: a chunk whose header ends the file has its data position exactly at
      // the end.
      EXPECT_LE(entry.position, c.bytes.size());
    }
  }
}

TEST(ChunkWalk, InvalidHandleGivesNoTable) {
  EXPECT_EQ(BuildChunkTable(INVALID_HANDLE_VALUE).Count(), 0);
}

TEST(ChunkWalk, FindChunkMatchesParentAndIdAndMovesTheCursor) {
  TestFile file("find.avi", SmallAvi());
  const ChunkTable table = BuildChunkTable(file.handle());
  uint32_t cursor = 0;
  const ChunkEntry* strh = avi::FindChunk(table, &cursor, Id("strl"), Id("strh"));
  ASSERT_NE(strh, nullptr);
  // "strh" is entry 4, and the cursor is left one past the match, so the next search goes on from
  // there. After a search without a match it stands at the entry count, 7.
  EXPECT_EQ(cursor, 5u);
  EXPECT_EQ(avi::FindChunk(table, &cursor, 0, Id("strh")), nullptr);
  EXPECT_EQ(cursor, 7u);
  // Only the direct parent counts: "strh" lies in "strl", which in turn lies in "hdrl". Without a
  // cursor the search starts at the first entry.
  EXPECT_EQ(avi::FindChunk(table, nullptr, Id("hdrl"), Id("strh")), nullptr);
  // Two zeros match anything, so the result is the first entry, the form itself.
  EXPECT_EQ(avi::FindChunk(table, nullptr, 0, 0), &table.entries[0]);
}

TEST(ChunkWalk, LoadChunkDataStaysInsideTheFile) {
  TestFile file("load.avi", FormAround(RiffBuilder().Chunk("data", "abcdef").Build()));
  const ChunkTable table = BuildChunkTable(file.handle());
  char buffer[6];
  EXPECT_EQ(avi::LoadChunkData(file.handle(), table, 20, 6, buffer), buffer);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
  // The data runs from 20 to the end of the file at 26, so a seventh byte does not exist.
  EXPECT_EQ(avi::LoadChunkData(file.handle(), table, 20, 7, buffer), nullptr);
  // In 32 bits 20 + 0xFFFFFFFF wraps round to 19, which would look like an end inside the file.
  EXPECT_EQ(avi::LoadChunkData(file.handle(), table, 20, 0xFFFFFFFF, nullptr), nullptr);
  EXPECT_EQ(avi::LoadChunkData(INVALID_HANDLE_VALUE, table, 20, 6, buffer), nullptr);
  // Without a buffer the data comes in a new block, which the caller has to release with
  // std::free.
  void* block = avi::LoadChunkData(file.handle(), table, 22, 4, nullptr);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(block), 4), "cdef");
  std::free(block);
}

// Every walk starts with a read at the start of the file; nothing else reads there.
class WalkCounter {
 public:
  // Puts Read in place of the library's positioned read and starts the count at zero, so each
  // counter sees only the calls made during its own life.
  WalkCounter() : override_(platform::PositionedFiles().ReadAt, &WalkCounter::Read) { walks_ = 0; }
  static int walks() { return walks_; }

 private:
  // Only counts; the read itself is passed on unchanged, so the calls under test behave as usual.
  static bool Read(HANDLE file, uint64_t position, void* buffer, uint32_t count, uint32_t* moved) {
    if (position == 0) ++walks_;
    return real_(file, position, buffer, count, moved);
  }
  // Static because Read is called through a plain function pointer, without an object. It is set
  // at program start, before a counter exists; taken during an override it would hold Read itself,
  // which would then call itself without end.
  static inline decltype(platform::PositionedFileCalls::ReadAt) real_ = platform::PositionedFiles().ReadAt;
  static inline int walks_ = 0;
  platform::ScopedOverride<decltype(platform::PositionedFileCalls::ReadAt)> override_;
};

TEST(ChunkWalk, EachMetadataCallWalksTheFileOnceAndLeavesThePointerBehindItsLastByte) {
  RiffBuilder riff;
  riff.Form("AVI ");
  // An earlier-layout "Tdat" list, retired by the first timecode write.
  riff.List("Tdat").Chunk("tc_O", 18).Chunk("tc_A", 18).Chunk("rn_O", 40).Chunk("rn_A", 40).End();
  TestFile file("walks.avi", SmallAviBody(riff).Build());
  TimeDataRecord record{};
  std::strcpy(record.originalTimecode, "01:00:00:00");
  char texts[5][257];
  uint32_t a = 0, b = 0, values[4], size = 0;
  // The order matters: the first call finds the old list, the second finds what the first wrote,
  // and each getter follows the setter whose data it reads.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"vfwAddTimeData (retires, then adds)", [&] { vfwAddTimeData(file.handle(), &record); }},
      {"vfwAddTimeData (in place)", [&] { vfwAddTimeData(file.handle(), &record); }},
      {"vfwGetTimeCode", [&] {
         vfwGetTimeCode(file.handle(), texts[0], &values[0], &values[1], texts[1], &values[2], &values[3],
                        texts[2], texts[3], texts[4]);
       }},
      {"vfwSetAspectData", [&] { vfwSetAspectData(file.handle(), 4, 3); }},
      {"vfwGetAspectData", [&] { vfwGetAspectData(file.handle(), &a, &b); }},
      {"vfwSetPullUpData", [&] { vfwSetPullUpData(file.handle(), 1, 2); }},
      {"vfwGetPullUpData", [&] { vfwGetPullUpData(file.handle(), &a, &b); }},
      {"vfwSetMetaData", [&] { vfwSetMetaData(file.handle(), Id("host"), "abc", 3); }},
      {"vfwGetMetaData", [&] { vfwGetMetaData(file.handle(), Id("host"), nullptr, &size); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    // A new counter for each call, so the walks of one are not added to those of the next.
    WalkCounter counter;
    call();
    EXPECT_EQ(WalkCounter::walks(), 1);
  }
  // The last read of vfwGetMetaData with a buffer ends with the chunk's data.
  char data[3];
  // Goes in as the room in the buffer, here exactly the three bytes stored under "host".
  size = sizeof data;
  ASSERT_EQ(vfwGetMetaData(file.handle(), Id("host"), data, &size), 0);
  KelFilePos64 at;
  // A move by nothing from the current position only reports where the pointer stands.
  ASSERT_EQ(SetFilePointer64(file.handle(), nullptr, &at, KEL_FILE_CURRENT), 0);
  EXPECT_EQ(at.low, file.Size() - 1);  // the host chunk ends the file, with its pad byte
}

}  // namespace
}  // namespace kx::test
