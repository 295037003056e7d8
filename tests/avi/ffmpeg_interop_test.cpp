// Files of another writer: AVI files made by FFmpeg, one with an OpenDML extension form.
// Each write goes to a copy, kept beside a copy of the file as it was, so that FFmpeg's
// own reader can be held against both afterwards (ffprobe_check.py); here the library
// reads back what it wrote.
#include <gtest/gtest.h>

#include <cstring>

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
    ASSERT_EQ(Add(file.handle(), Record("01:00:00:00", "first")), 0);
    EXPECT_EQ(file.Size(), length + 484);
    ASSERT_EQ(Add(file.handle(), Record("02:00:00:00", "second")), 0);
    EXPECT_EQ(file.Size(), length + 484);
    ExpectTimeCode(file.handle(), "02:00:00:00", "second");
  }
}

TEST_P(FfmpegFile, EveryFamilyIsWrittenAndReadBack) {
  const fs::path path = Copy("all");
  {
    TestFile file(path);
    file.Keep();
    ASSERT_EQ(Add(file.handle(), Record("01:00:00:00", "all")), 0);
    ASSERT_EQ(vfwSetPullUpData(file.handle(), 3, 2), 0);
    ASSERT_EQ(vfwSetAspectData(file.handle(), 40, 33), 0);
    ASSERT_EQ(vfwSetMetaData(file.handle(), Id("host"), "1234567", 7), 0);
    ASSERT_EQ(vfwSetMetaData(file.handle(), Id("host"), "12345678901", 11), 0);
    // The freed chunk is reused by the next write that fits it, when it lies in the
    // "AVI " form; in an extension form it is never reused.
    const uint64_t length = file.Size();
    ASSERT_EQ(vfwSetMetaData(file.handle(), Id("more"), "abcdefgh", 8), 0);
    EXPECT_EQ(file.Size(), std::string(GetParam()) == "odml.avi" ? length + 16 : length);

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

INSTANTIATE_TEST_SUITE_P(Fixtures, FfmpegFile, ::testing::Values("av.avi", "odml.avi"),
                         [](const auto& info) { return fs::path(info.param).stem().string(); });

}  // namespace
}  // namespace kx::test
