// Placement of new chunks and rewrite of existing ones: free space first, then growth
// of the last form within 2 GiB, then a new extension form; and a file that stays a
// valid RIFF file whichever write fails.
#include <gtest/gtest.h>

#include "avi/chunk_placement.h"
#include "avi/chunk_table.h"
#include "avi_test_file.h"
#include "riff_builder.h"
#include "write_faults.h"

namespace kx::test {
namespace {

using avi::BuildChunkTable;
using avi::ChunkTable;

// A chunk of length bytes, all its data one byte value.
Bytes ChunkBytes(const char* id, uint32_t length, uint8_t fill = 0x5A) {
  // The length includes the 8-byte header, so it must be at least 8 or the unsigned subtraction
  // wraps. An odd length would gain a pad byte and come out one byte longer.
  return RiffBuilder().Chunk(id, Bytes(length - 8, fill)).Build();
}

// Returns PlaceChunk's own result: 0 when the chunk was placed, 1 when the file was refused. The
// table is changed along with the file, so one table can serve several placements.
int Place(TestFile& file, ChunkTable& table, const Bytes& chunk) {
  return avi::PlaceChunk(file.handle(), table, avi::WholeChunk(chunk.data(), uint32_t(chunk.size())));
}

// "avih" (16 bytes), a free chunk of 200 data bytes at offset 28, "idx1" (24 bytes).
Bytes FormWithFreeChunk() {
  return RiffBuilder().Form("AVI ").Chunk("avih", 8).Chunk("JUNQ", 200).Chunk("idx1", 16).Build();
}
// The form header takes 12 bytes and "avih" 16. This is the offset of the free chunk's header,
// while table entries hold the position of the data, 8 further on.
constexpr size_t kFreeChunkAt = 28;

TEST(ChunkPlacement, ExactFitFillsTheFreeChunk) {
  const Bytes before = FormWithFreeChunk();
  TestFile file("exact.avi", before);
  ChunkTable table = BuildChunkTable(file.handle());
  // 208 is the 200 free data bytes plus the free chunk's own header, so no remainder is left and
  // nothing outside that range may change.
  const Bytes chunk = ChunkBytes("abcd", 208);
  ASSERT_EQ(Place(file, table, chunk), 0);
  Bytes expected = before;
  std::copy(chunk.begin(), chunk.end(), expected.begin() + kFreeChunkAt);
  EXPECT_EQ(file.Bytes(), expected);
}

TEST(ChunkPlacement, PartialFitLeavesTheRemainderAsFreeSpace) {
  TestFile file("split.avi", FormWithFreeChunk());
  ChunkTable table = BuildChunkTable(file.handle());
  ASSERT_EQ(Place(file, table, ChunkBytes("abcd", 36)), 0);
  const Bytes after = file.Bytes();
  EXPECT_EQ(after.size(), FormWithFreeChunk().size());
  EXPECT_EQ(Text(after, kFreeChunkAt, 4), "abcd");
  EXPECT_EQ(Text(after, kFreeChunkAt + 36, 4), "JUNQ");
  // Of the 208 bytes 36 are taken, which leaves 172: a new header of 8 and 164 data bytes.
  EXPECT_EQ(LE32(after, kFreeChunkAt + 40), 164u);
  // The table follows the file: the remainder is what a fresh walk finds.
  const ChunkTable walked = BuildChunkTable(file.handle());
  const avi::ChunkEntry* free_chunk = avi::FindChunk(walked, nullptr, 0, Id("JUNQ"));
  ASSERT_NE(free_chunk, nullptr);
  // Entries 0 and 1 are the form and "avih". Entry 2 is still the free chunk after the split,
  // moved to position 28 + 36 + 8 = 72, as no entry for the new chunk was put before it.
  EXPECT_EQ(free_chunk->position, table.entries[2].position);
  EXPECT_EQ(free_chunk->size, table.entries[2].size);
}

// Where each claim lands: at the free chunk (offset 28), or at the end of the file.
struct ClaimCase {
  const char* name;
  Bytes file;
  // Runs in step with at_free_chunk: claim i has lengths[i] bytes, header included.
  std::vector<uint32_t> lengths;
  std::vector<bool> at_free_chunk;
};

TEST(ChunkPlacement, ClaimsTakeFreeSpaceOnlyWhenItFitsAndLiesInTheAviForm) {
  // The free chunk spans 208 bytes. A claim of 204 would leave 4, too few for the header of a
  // remainder, so it goes to the end; 36 and then 172 use it up exactly. The last two cases have
  // room enough, but not directly in the "AVI " form.
  const std::vector<ClaimCase> cases = {
      {"spare of 4 is passed over", FormWithFreeChunk(), {204}, {false}},
      {"second claim after an exact fit", FormWithFreeChunk(), {208, 276}, {true, false}},
      {"two claims share the free chunk", FormWithFreeChunk(), {36, 172}, {true, true}},
      {"free chunk inside a list",
       RiffBuilder().Form("AVI ").Chunk("avih", 8).List("abcd").Chunk("JUNQ", 200).End().Build(), {36}, {false}},
      {"free chunk inside an extension form",
       RiffBuilder().Form("AVI ").Chunk("avih", 8).End().Form("AVIX").Chunk("JUNQ", 200).End().Build(), {36}, {false}},
  };
  for (const ClaimCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestFile file("claims.avi", c.file);
    ChunkTable table = BuildChunkTable(file.handle());
    // Moves on by each length that lands in the free chunk, since the next claim there starts
    // where the last one stopped.
    uint64_t free_position = kFreeChunkAt;
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      // The file size and the form size are both taken before the claim, because claiming and
      // filling may change them.
      const uint64_t end = file.Size();
      const uint32_t last_form_size = table.last_form_size;
      avi::ChunkSpace space;
      ASSERT_EQ(avi::ClaimChunkSpace(file.handle(), table, c.lengths[i], &space), 0);
      EXPECT_EQ(space.position, c.at_free_chunk[i] ? free_position : end);
      const Bytes chunk = ChunkBytes("abcd", c.lengths[i]);
      // The second half of a placement: the chunk filled in must have the length that was claimed,
      // as the space was chosen for exactly that many bytes.
      ASSERT_EQ(avi::FillChunkSpace(file.handle(), table, space, avi::WholeChunk(chunk.data(), c.lengths[i])), 0);
      if (c.at_free_chunk[i]) {
        free_position += c.lengths[i];
        EXPECT_EQ(file.Size(), end);
      } else {
        // Growth is the bare chunk length: these files have no media list, so no guard is added.
        EXPECT_EQ(file.Size(), end + c.lengths[i]);
        EXPECT_EQ(table.last_form_size, last_form_size + c.lengths[i]);
        // The size field follows the four bytes of "RIFF". Table and file must agree on it, or the
        // next claim would work from a wrong end of the form.
        EXPECT_EQ(LE32(file.Bytes(), size_t(table.last_form_position + 4)), table.last_form_size);
      }
    }
    EXPECT_TRUE(BuildChunkTable(file.handle()).well_formed);
  }
}

TEST(ChunkPlacement, RefusesFilesItCannotGrowSafely) {
  const Bytes trailing = [] {
    Bytes b = RiffBuilder().Form("AVI ").Chunk("avih", 8).Build();
    // Growing the form over these three bytes would make them part of it, and they are not a
    // chunk.
    b.insert(b.end(), {'x', 'y', 'z'});
    return b;
  }();
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"bytes after the last form", trailing},
      {"form cut short", [] {
         Bytes b = RiffBuilder().Form("AVI ").Chunk("avih", 40).Build();
         // The form claims 52 bytes after its first 8, 60 in all, but only 50 are left, so its end
         // lies past the end of the file.
         b.resize(b.size() - 10);
         return b;
       }()},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    TestFile file("refuse.avi", bytes);
    ChunkTable table = BuildChunkTable(file.handle());
    EXPECT_EQ(Place(file, table, ChunkBytes("abcd", 36)), 1);
    // A refusal has to come before the first write: the file stays the same to the byte.
    EXPECT_EQ(file.Bytes(), bytes);
  }
}

TEST(ChunkPlacement, RewriteInPlaceKeepsTheFileLayout) {
  const Bytes before = RiffBuilder().Form("AVI ").Chunk("avih", 8).Chunk("meta", "abcdef").Build();
  TestFile file("inplace.avi", before);
  ChunkTable table = BuildChunkTable(file.handle());
  ASSERT_EQ(avi::RewriteChunk(file.handle(), table, Id("meta"), "uvwxyz", 6), 0);
  Bytes expected = before;
  // The header of "meta" is at 28, so its data starts at 36. With the size unchanged, only these
  // six bytes may differ.
  std::copy_n("uvwxyz", 6, expected.begin() + 36);
  EXPECT_EQ(file.Bytes(), expected);
}

TEST(ChunkPlacement, RewriteWithAnotherSizePlacesAPaddedChunkThenFreesTheOld) {
  const Bytes before = RiffBuilder().Form("AVI ").Chunk("meta", "abcd").Build();
  TestFile file("resize.avi", before);
  ChunkTable table = BuildChunkTable(file.handle());
  ASSERT_EQ(avi::RewriteChunk(file.handle(), table, Id("meta"), "1234567", 7), 0);
  const Bytes after = file.Bytes();
  // Seven data bytes need 8 + 7 + 1 = 16 with header and pad. The old chunk of 12 bytes could not
  // hold them, so the new one goes to the end, at offset 24.
  ASSERT_EQ(after.size(), before.size() + 16);
  EXPECT_EQ(Text(after, 12, 8), std::string("JUNQ\4\0\0\0", 8));  // same length, freed
  EXPECT_EQ(Text(after, 24, 4), "meta");
  // The size field leaves out the pad byte, while the form's size below counts it: 4 + 12 + 16 =
  // 32.
  EXPECT_EQ(LE32(after, 28), 7u);
  EXPECT_EQ(Text(after, 32, 7), "1234567");
  EXPECT_EQ(after[39], 0);
  EXPECT_EQ(LE32(after, 4), 4u + 12 + 16);
}

TEST(ChunkPlacement, RewriteRefusesContainerIdsWithoutTouchingTheFile) {
  RiffBuilder riff;
  riff.Form("AVI ");
  const Bytes before = SmallAviBody(riff).Build();
  TestFile file("containers.avi", before);
  // Each of these would find an entry in the table, 0 because it matches any ID. Writing data
  // there would overwrite the chunks inside the container.
  for (const uint32_t id : {0u, Id("RIFF"), Id("LIST"), Id("movi")}) {
    ChunkTable table = BuildChunkTable(file.handle());
    EXPECT_EQ(avi::RewriteChunk(file.handle(), table, id, "abcd", 4), 1);
    EXPECT_EQ(file.Bytes(), before);
  }
}

}  // namespace
}  // namespace kx::test

namespace kx::test {
namespace {

// The data of the first chunk with this ID, or "missing".
std::string ChunkText(TestFile& file, const char* id) {
  uint32_t size = 0;
  // Asks twice: without a buffer for the size, then with one of that size. Neither error text
  // equals the old or new data, so a failed read also fails the caller's comparison.
  if (vfwGetMetaData(file.handle(), Id(id), nullptr, &size) != 0) return "missing";
  std::string text(size, '\0');
  if (vfwGetMetaData(file.handle(), Id(id), text.data(), &size) != 0) return "unreadable";
  return text;
}

// Each file must start with "meta" holding "old!", which the checks after a broken write look for.
struct FaultCase {
  const char* name;
  Bytes file;
};

// Every write of a rewrite broken in turn, failing outright or coming back short: the
// call reports failure, the file stays well formed and holds the old data or the new.
TEST(ChunkPlacement, BrokenWritesLeaveTheOldOrTheNewChunk) {
  // Eight new bytes against four old ones rule out a rewrite in place. The new chunk takes 16
  // bytes: a part of 208, exactly the 8 + 8 of the small free chunk, or growth at the end.
  const std::vector<FaultCase> cases = {
      {"into part of a free chunk",
       RiffBuilder().Form("AVI ").Chunk("meta", "old!").Chunk("JUNQ", 200).Build()},
      {"into a whole free chunk",
       RiffBuilder().Form("AVI ").Chunk("meta", "old!").Chunk("JUNQ", 8).Build()},
      {"at the end of the form", RiffBuilder().Form("AVI ").Chunk("meta", "old!").Build()},
  };
  const std::string new_data = "new data";
  for (const FaultCase& c : cases) {
    for (const auto kind : {WriteFaults::Kind::kFail, WriteFaults::Kind::kShort}) {
      // Has no upper limit of its own: it stops at the first round in which all writes were
      // allowed. Each round starts from a fresh file, so exactly one more write gets through than
      // in the round before.
      for (int allowed = 0;; ++allowed) {
        SCOPED_TRACE(std::string(c.name) + ", writes allowed: " + std::to_string(allowed));
        TestFile file("faults.avi", c.file);
        int result;
        int writes;
        {
          ChunkTable table = BuildChunkTable(file.handle());
          WriteFaults faults(allowed, kind);
          result = avi::RewriteChunk(file.handle(), table, Id("meta"), new_data.data(), 8);
          // Read while the faults are still in force. The scope then ends, so the checks below
          // work without them.
          writes = WriteFaults::writes();
        }
        const ChunkTable after = BuildChunkTable(file.handle());
        EXPECT_TRUE(after.well_formed);
        EXPECT_LE(after.LastFormEnd(), file.Size());  // the form counts no missing bytes
        const std::string text = ChunkText(file, "meta");
        if (writes <= allowed) {  // nothing was broken: the call went through
          EXPECT_EQ(result, 0);
          EXPECT_EQ(text, new_data);
          break;
        }
        // Failure is reported even when the new data can already be read: a break in a later step
        // still counts.
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(text == "old!" || text == new_data) << text;
      }
    }
  }
}

}  // namespace
}  // namespace kx::test

namespace kx::test {
namespace {

TEST(ChunkPlacement, OddSizedFreeChunkIsReusedWithItsPadByte) {
  const Bytes before = RiffBuilder().Form("AVI ").Chunk("JUNQ", 7).Build();
  TestFile file("odd-free.avi", before);
  ChunkTable table = BuildChunkTable(file.handle());
  // The free chunk spans 8 + 7 + 1 = 16 bytes, just what the new one needs. Without the pad byte
  // it would be 15 and the file would have to grow.
  ASSERT_EQ(avi::RewriteChunk(file.handle(), table, Id("abcd"), "12345678", 8), 0);
  EXPECT_EQ(file.Size(), before.size());
  // The literal is in two parts because "\0" followed directly by "12" would be read as one octal
  // escape. The explicit length keeps the zeros.
  EXPECT_EQ(Text(file.Bytes(), 12, 16), std::string("abcd\x08\0\0\0" "12345678", 16));
}

}  // namespace
}  // namespace kx::test

namespace kx::test {
namespace {

// Where a guard goes: only where the chunk follows a media list, and not inside free
// space that a guard already covers.
TEST(ChunkPlacement, ChunksAfterTheMediaGoBehindAGuard) {
  // 30 bytes: a list header of 12 and a frame of 8 + 10. Placed right after the form header, it
  // ends at offset 42.
  const Bytes media = RiffBuilder().List("movi").Chunk("00dc", 10).End().Build();
  struct Case {
    const char* name;
    Bytes file;
    size_t at;      // where the placed bytes start
    Bytes expected; // what stands there after placing a 16-byte chunk
  };
  const Bytes chunk = ChunkBytes("abcd", 16);
  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // The guard's count is the number of bytes behind it that it covers, here the whole free chunk:
  // 8 + 16 = 24.
  const Bytes covered_free = join({Guard(24), RiffBuilder().Chunk("JUNQ", 16).Build()});
  // With 40 free data bytes the 48 in all become a guard of 16, the chunk of 16 and a remainder of
  // 16, so the guard counts 32. In the last case the 24 free bytes cannot hold guard and chunk
  // together, so both go to the end at 82.
  const std::vector<Case> cases = {
      {"no media: bare at the end", RiffBuilder().Form("AVI ").Chunk("avih", 8).Build(), 28, chunk},
      {"free space before the media: bare",
       RiffBuilder().Form("AVI ").Chunk("JUNQ", 8).Raw(media).Build(), 12, chunk},
      {"after the media: guarded at the end", RiffBuilder().Form("AVI ").Raw(media).Build(), 12 + 30,
       join({Guard(16), chunk})},
      {"free space after the media: the guard counts the remainder too",
       RiffBuilder().Form("AVI ").Raw(media).Chunk("JUNQ", 40).Build(), 12 + 30,
       join({Guard(32), chunk, RiffBuilder().Header("JUNQ", 8).Build()})},
      {"free space a guard still covers: bare",
       RiffBuilder().Form("AVI ").Raw(media).Raw(covered_free).Build(), 12 + 30 + 16, chunk},
      {"a guard that counts past the file covers nothing: guarded at the end",
       RiffBuilder().Form("AVI ").Raw(media).Raw(Guard(0xFFFF)).Chunk("JUNQ", 16).Build(), 12 + 30 + 16 + 24,
       join({Guard(16), chunk})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFile file("guards.avi", c.file);
    ChunkTable table = BuildChunkTable(file.handle());
    ASSERT_EQ(Place(file, table, chunk), 0);
    const Bytes after = file.Bytes();
    // Must hold before the slice below, which would otherwise run past the end of the vector.
    ASSERT_GE(after.size(), c.at + c.expected.size());
    EXPECT_EQ(Bytes(after.begin() + c.at, after.begin() + c.at + c.expected.size()), c.expected);
    // In each case the form spans the whole file, whether it grew or only used free space, so its
    // size is the file's less the first 8 bytes.
    EXPECT_EQ(LE32(after, 4), after.size() - 8);
    EXPECT_TRUE(BuildChunkTable(file.handle()).well_formed);
  }
}

}  // namespace
}  // namespace kx::test
