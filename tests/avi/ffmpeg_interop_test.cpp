// Files of another writer: AVI files made by FFmpeg, one with an OpenDML extension form.
// Each write goes to a copy, kept beside a copy of the file as it was (and snapshots
// between writes), so that FFmpeg's own reader can be held against both afterwards
// (ffprobe_check.py: streams, packet and frame counts, decoded frames); here the
// library reads back what it wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "avi/chunk_table.h"
#include "avi_test_file.h"
#include "riff_builder.h"
#include "write_faults.h"

namespace kx::test {
namespace {

const fs::path kFixtures = KX_AVI_FIXTURE_DIR;
const fs::path kWritten = KX_AVI_WRITTEN_DIR;

class FfmpegFile : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    std::error_code ignored;
    fs::remove_all(kWritten, ignored);
    fs::create_directories(kWritten);
  }

  // A copy of the fixture to write to, and a copy of it as it was.
  fs::path Copy(const std::string& scenario) const {
    const std::string stem = fs::path(GetParam()).stem().string() + "-" + scenario;
    const fs::path before = kWritten / (stem + ".before.avi");
    const fs::path after = kWritten / (stem + ".after.avi");
    fs::copy_file(kFixtures / GetParam(), before, fs::copy_options::overwrite_existing);
    fs::copy_file(kFixtures / GetParam(), after, fs::copy_options::overwrite_existing);
    return after;
  }

  // The copy as it stands after write number step, held to the same reading.
  static void Snapshot(const fs::path& after, int step) {
    std::string name = after.filename().string();
    name.replace(name.size() - 4, 4, "-" + std::to_string(step) + ".avi");
    fs::copy_file(after, after.parent_path() / name, fs::copy_options::overwrite_existing);
  }
};

TimeDataRecord Record(const char* timecode, const char* comment) {
  TimeDataRecord record{};
  std::strcpy(record.originalTimecode, timecode);
  std::strcpy(record.alternateTimecode, "10:00:00:00");
  std::strcpy(record.originalReelName, "reel A");
  std::strcpy(record.comment, comment);
  record.originalTs = 1001;
  return record;
}

int16_t Add(KelFile file, const TimeDataRecord& record) { return vfwAddTimeData(file, &record); }

void ExpectTimeCode(KelFile file, const char* timecode, const char* comment) {
  char texts[5][257];
  uint32_t values[4];
  vfwGetTimeCode(file, texts[0], &values[0], &values[1], texts[1], &values[2], &values[3], texts[2],
                 texts[3], texts[4]);
  EXPECT_STREQ(texts[0], timecode);
  EXPECT_STREQ(texts[1], "10:00:00:00");
  EXPECT_STREQ(texts[2], "reel A");
  EXPECT_STREQ(texts[4], comment);
  EXPECT_EQ(values[0], 1001u);
}

TEST_P(FfmpegFile, TimeDataIsAddedThenUpdatedInPlace) {
  const fs::path path = Copy("timedata");
  const uint64_t length = fs::file_size(path);
  {
    TestFile file(path);
    file.Keep();
    // Both lists follow the media, each behind a guard.
    ASSERT_EQ(Add(file.handle(), Record("01:00:00:00", "first")), 0);
    EXPECT_EQ(file.Size(), length + 484 + 2 * kGuardLength);
    Snapshot(path, 1);
    ASSERT_EQ(Add(file.handle(), Record("02:00:00:00", "second")), 0);
    EXPECT_EQ(file.Size(), length + 484 + 2 * kGuardLength);
    ExpectTimeCode(file.handle(), "02:00:00:00", "second");
  }
}

TEST_P(FfmpegFile, EveryFamilyIsWrittenAndReadBack) {
  const fs::path path = Copy("all");
  {
    TestFile file(path);
    file.Keep();
    ASSERT_EQ(Add(file.handle(), Record("01:00:00:00", "all")), 0);
    Snapshot(path, 1);
    ASSERT_EQ(vfwSetPullUpData(file.handle(), 3, 2), 0);
    Snapshot(path, 2);
    ASSERT_EQ(vfwSetAspectData(file.handle(), 40, 33), 0);
    Snapshot(path, 3);
    ASSERT_EQ(vfwSetMetaData(file.handle(), Id("host"), "1234567", 7), 0);
    Snapshot(path, 4);
    ASSERT_EQ(vfwSetMetaData(file.handle(), Id("host"), "12345678901", 11), 0);
    Snapshot(path, 5);
    // The freed chunk is reused by the next write that fits it, when it lies in the
    // "AVI " form (where its guard still covers it); in an extension form it is never
    // reused.
    const uint64_t length = file.Size();
    ASSERT_EQ(vfwSetMetaData(file.handle(), Id("more"), "abcdefgh", 8), 0);
    EXPECT_EQ(file.Size(), std::string(GetParam()) == "odml.avi" ? length + kGuardLength + 16 : length);

    ExpectTimeCode(file.handle(), "01:00:00:00", "all");
    uint32_t a = 0, b = 0;
    ASSERT_EQ(vfwGetPullUpData(file.handle(), &a, &b), 1);
    EXPECT_EQ(a, 3u);
    ASSERT_EQ(vfwGetAspectData(file.handle(), &a, &b), 1);
    EXPECT_EQ(b, 33u);
    char host[11];
    uint32_t size = sizeof host;
    ASSERT_EQ(vfwGetMetaData(file.handle(), Id("host"), host, &size), 0);
    EXPECT_EQ(std::string(host, 11), "12345678901");
    EXPECT_TRUE(avi::BuildChunkTable(file.handle()).well_formed);
  }
}

// A write that breaks off at each point in turn leaves a file FFmpeg still reads.
TEST_P(FfmpegFile, BrokenWritesLeaveAFileThatStillReads) {
  for (int allowed = 0; allowed < 12; ++allowed) {
    SCOPED_TRACE(allowed);
    const fs::path path = Copy("fault" + std::to_string(allowed));
    {
      TestFile file(path);
    file.Keep();
      int16_t result;
      {
        WriteFaults faults(allowed, allowed % 2 ? WriteFaults::Kind::kShort : WriteFaults::Kind::kFail);
        result = Add(file.handle(), Record("01:00:00:00", "fault"));
      }
      const avi::ChunkTable table = avi::BuildChunkTable(file.handle());
      EXPECT_TRUE(table.well_formed);
      EXPECT_LE(table.LastFormEnd(), file.Size());
      if (result == 0) ExpectTimeCode(file.handle(), "01:00:00:00", "fault");
    }
  }
}

// Text followed by zeros reads to a resync scanner as a chunk header: a timecode of 00
// hours as a chunk of stream 00. Every write below puts such bytes after the media, and
// each is held to FFmpeg's reading of the file before it.
TEST_P(FfmpegFile, BytesShapedLikeMediaChunksAreNeverReadAsMedia) {
  const std::vector<std::string> timecodes = {"00:00:00:00", "01:00:00:00", "10:00:00:00",
                                              "00:00", "23:59:59:29", "00:00:00;00"};
  const std::string media_like("00dc\4\0\0\0abcd01wb\x10\0\0\0", 20);
  for (size_t i = 0; i < timecodes.size(); ++i) {
    const std::string& timecode = timecodes[i];
    SCOPED_TRACE(timecode);
    const fs::path path = Copy("timecode" + std::to_string(i));
    TestFile file(path);
    file.Keep();
    TimeDataRecord record{};
    for (char* text : {record.originalTimecode, record.alternateTimecode}) std::strcpy(text, timecode.c_str());
    for (char* text : {record.originalReelName, record.alternateReelName, record.comment}) {
      std::strcpy(text, timecode.c_str());
    }
    ASSERT_EQ(Add(file.handle(), record), 0);
    Snapshot(path, 1);
    ASSERT_EQ(vfwSetMetaData(file.handle(), Id("host"), media_like.data(), 12), 0);
    Snapshot(path, 2);
    // Another size: the old chunk is released and a new one placed.
    ASSERT_EQ(vfwSetMetaData(file.handle(), Id("host"), media_like.data(), uint32_t(media_like.size())), 0);
    Snapshot(path, 3);
    ASSERT_EQ(vfwSetAspectData(file.handle(), 0x30303030, 0x6364), 0);
    Snapshot(path, 4);
    ASSERT_EQ(vfwSetPullUpData(file.handle(), Id("00dc"), 8), 0);
    Snapshot(path, 5);
    // The earlier chunk freed in the "AVI " form is filled again.
    ASSERT_EQ(vfwSetMetaData(file.handle(), Id("more"), "00:00\0\0", 7), 0);

    char texts[5][257];
    uint32_t values[4];
    vfwGetTimeCode(file.handle(), texts[0], &values[0], &values[1], texts[1], &values[2], &values[3],
                   texts[2], texts[3], texts[4]);
    for (const char* text : texts) EXPECT_EQ(text, timecode);
    uint32_t a = 0, b = 0;
    ASSERT_EQ(vfwGetAspectData(file.handle(), &a, &b), 1);
    EXPECT_EQ(a, 0x30303030u);
    ASSERT_EQ(vfwGetPullUpData(file.handle(), &a, &b), 1);
    EXPECT_EQ(a, Id("00dc"));
    char host[20];
    uint32_t size = sizeof host;
    ASSERT_EQ(vfwGetMetaData(file.handle(), Id("host"), host, &size), 0);
    EXPECT_EQ(std::string(host, sizeof host), media_like);
    EXPECT_TRUE(avi::BuildChunkTable(file.handle()).well_formed);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FfmpegFile, ::testing::Values("av.avi", "odml.avi", "tiny.avi"),
                         [](const auto& info) { return fs::path(info.param).stem().string(); });

}  // namespace
}  // namespace kx::test
