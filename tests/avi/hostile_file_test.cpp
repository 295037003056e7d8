// Every reader and writer on files that break the rules: a failure or a sound result,
// never a crash, never a byte outside the file, and never a write to a file found
// malformed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "avi/chunk_table.h"
#include "avi_test_file.h"
#include "hostile_files.h"
#include "read_faults.h"
#include "riff_builder.h"

namespace kx::test {
namespace {

void ReadEverything(KelFile file) {
  char texts[5][257];
  uint32_t values[4];
  vfwGetTimeCode(file, texts[0], &values[0], &values[1], texts[1], &values[2], &values[3], texts[2],
                 texts[3], texts[4]);
  uint32_t a, b, size = 0;
  vfwGetPullUpData(file, &a, &b);
  vfwGetAspectData(file, &a, &b);
  for (const uint32_t id : {0u, Id("leaf"), Id("cmnt"), Id("movi")}) {
    if (vfwGetMetaData(file, id, nullptr, &size) == 0 && size <= 4096) {
      std::vector<uint8_t> buffer(size);
      vfwGetMetaData(file, id, buffer.data(), &size);
    }
  }
  KelChunkIteration state = nullptr;
  void* data = nullptr;
  while (vfwGetNextChunk(file, &state, &data, &size, 0, 0) == 1) {
    std::free(data);
    data = nullptr;
  }
}

void WriteEverything(KelFile file) {
  TimeDataRecord record{};
  std::strcpy(record.originalTimecode, "01:00:00:00");
  std::strcpy(record.comment, "comment");
  vfwAddTimeData(file, &record);
  vfwSetPullUpData(file, 1, 2);
  vfwSetAspectData(file, 3, 4);
  vfwSetMetaData(file, Id("host"), "abcdefg", 7);
}

TEST(HostileFile, MalformedFilesAreReadSafelyAndNeverWritten) {
  for (const WalkCase& c : WalkCases()) {
    SCOPED_TRACE(c.name);
    TestFile file("hostile.avi", c.bytes);
    ReadEverything(file.handle());
    WriteEverything(file.handle());
    const avi::ChunkTable table = avi::BuildChunkTable(file.handle());
    if (c.count == 0 || !c.well_formed) {
      EXPECT_EQ(file.Bytes(), c.bytes);
      continue;
    }
    // A file the library could write is still well formed and reads back.
    EXPECT_TRUE(table.well_formed);
    uint32_t a = 0, b = 0;
    EXPECT_EQ(vfwGetAspectData(file.handle(), &a, &b), 1);
    EXPECT_EQ(b, 4u);
  }
}

Bytes FileWithAllMetadata() {
  RiffBuilder riff;
  riff.Form("AVI ");
  SmallAviBody(riff).Build();
  TestFile file("all.avi", riff.Build());
  WriteEverything(file.handle());
  return file.Bytes();
}

TEST(HostileFile, FileCutAtEveryOffsetIsNeverWritten) {
  const Bytes whole = FileWithAllMetadata();
  ASSERT_GT(whole.size(), 900u);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes bytes(whole.begin(), whole.begin() + cut);
    TestFile file("cut.avi", bytes);
    ReadEverything(file.handle());
    WriteEverything(file.handle());
    ASSERT_EQ(file.Bytes(), bytes);
  }
}

TEST(HostileFile, TruncatedMetadataReadsNothingPastTheFile) {
  const Bytes whole = FileWithAllMetadata();
  // Cut inside the comment: the list is lost, the earlier lists still read.
  const size_t cut = whole.size() - 28 - 20 - 200;
  TestFile file("cut-comment.avi", Bytes(whole.begin(), whole.begin() + cut));
  char texts[5][257];
  uint32_t values[4];
  vfwGetTimeCode(file.handle(), texts[0], &values[0], &values[1], texts[1], &values[2], &values[3],
                 texts[2], texts[3], texts[4]);
  EXPECT_STREQ(texts[0], "01:00:00:00");
}

// A read that fails at any point of a writer's walks: the writer either leaves the file
// as it was or, when the failure came after a whole form was read, writes a file that
// is still well formed.
TEST(HostileFile, FailedReadsNeverLeadToADamagingWrite) {
  RiffBuilder riff;
  riff.Form("AVI ");
  SmallAviBody(riff).Chunk("JUNQ", 600).End();
  riff.Form("AVIX").List("movi").Chunk("00dc", 10).End().End();
  const Bytes original = riff.Build();
  for (int allowed = 0;; ++allowed) {
    SCOPED_TRACE(allowed);
    TestFile file("read-faults.avi", original);
    int reads;
    {
      ReadFaults faults(allowed);
      WriteEverything(file.handle());
      reads = ReadFaults::reads();
    }
    const Bytes after = file.Bytes();
    if (after != original) {
      EXPECT_TRUE(avi::BuildChunkTable(file.handle()).well_formed);
      EXPECT_EQ(after.size(), original.size());  // only the free chunk was used
    }
    if (reads <= allowed) break;
  }
}

}  // namespace
}  // namespace kx::test
