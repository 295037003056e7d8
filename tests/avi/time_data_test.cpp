// Timecodes, reel names and the comment: the lists as written, in-place updates, the
// "ISMT" fallback, the retired earlier layout, and sub-chunks of other writers' sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "avi_test_file.h"
#include "riff_builder.h"

namespace kx::test {
namespace {

// Copies text into a fixed field, NUL-padded, without a NUL when it fills the field.
template <size_t N>
void Fill(char (&field)[N], const std::string& text) {
  // Clearing first gives the padding; the copy is then bounded by N, so a longer text loses its
  // tail and does not run into the next field.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// Builds a full record with four distinct numbers, so that a mix-up between the original and
// alternate values shows. The alternate reel name is derived from `reel` and is thus never empty.
TimeDataRecord Record(const std::string& original, const std::string& alternate,
                      const std::string& reel, const std::string& comment) {
  TimeDataRecord record{};
  Fill(record.originalTimecode, original);
  Fill(record.alternateTimecode, alternate);
  Fill(record.originalReelName, reel);
  Fill(record.alternateReelName, ("alt " + reel));
  Fill(record.comment, comment);
  record.originalTs = 0x11111111;
  record.originalTz = 0x22222222;
  record.alternateTs = 0x33333333;
  record.alternateTz = 0x44444444;
  return record;
}

int16_t Add(KelFile file, const TimeDataRecord& record) { return vfwAddTimeData(file, &record); }

// Output buffers for vfwGetTimeCode, one byte longer than the stored texts of 18, 40 and 256
// characters, to leave room for the closing NUL.
struct TimeCode {
  char original[19];
  uint32_t original_ts, original_tz;
  char alternate[19];
  uint32_t alternate_ts, alternate_tz;
  char original_reel[41];
  char alternate_reel[41];
  char comment[257];
};

TimeCode Get(KelFile file) {
  TimeCode t;
  // The fill is neither zero nor NUL, so an empty text or a 0 in a result proves that the call
  // wrote it.
  std::memset(&t, 0x7E, sizeof t);
  vfwGetTimeCode(file, t.original, &t.original_ts, &t.original_tz, t.alternate, &t.alternate_ts,
                 &t.alternate_tz, t.original_reel, t.alternate_reel, t.comment);
  return t;
}

// `extra` runs while the form is still open, so what it adds lies inside the form, right behind
// the index. Its offset is therefore the size of a plain Avi().
Bytes Avi(const std::function<void(RiffBuilder&)>& extra = {}) {
  RiffBuilder riff;
  riff.Form("AVI ");
  SmallAviBody(riff);
  if (extra) extra(riff);
  return riff.Build();
}

TEST(TimeData, FirstWriteAppendsBothListsAndSecondUpdatesThemInPlace) {
  const Bytes before = Avi();
  TestFile file("timecode.avi", before);
  ASSERT_EQ(Add(file.handle(), Record("01:00:00:00", "02:00:00:00", "reel", "hello")), 0);
  const Bytes after = file.Bytes();
  // Each list follows the media, so a guard goes before it.
  ASSERT_EQ(after.size(), before.size() + kGuardLength + 208 + kGuardLength + 276);
  // The form has to grow by everything appended, guards included: 16 + 208 + 16 + 276 = 516 bytes.
  EXPECT_EQ(LE32(after, 4), LE32(before, 4) + after.size() - before.size());
  EXPECT_EQ(Bytes(after.begin() + before.size(), after.begin() + before.size() + kGuardLength), Guard(208));
  // Offsets below follow from the chunk sizes: the first chunk starts at 12, a timecode takes 8 +
  // 18 bytes, a reel name 8 + 40 and a number 8 + 4. So "tc_A" is at 12 + 26 = 38 and "rn_O" at
  // 64.
  const size_t tdat = before.size() + kGuardLength;
  EXPECT_EQ(Text(after, tdat, 4), "LIST");
  // 4 for the list type, 2 x 26, 2 x 48 and 4 x 12 make 200; with the 8-byte header the list spans
  // 208.
  EXPECT_EQ(LE32(after, tdat + 4), 200u);
  EXPECT_EQ(Text(after, tdat + 8, 12), std::string("Tdattc_O\x12\0\0\0", 12));
  EXPECT_EQ(Text(after, tdat + 20, 12), std::string("01:00:00:00\0", 12));
  EXPECT_EQ(Text(after, tdat + 38, 4), "tc_A");
  EXPECT_EQ(Text(after, tdat + 64, 4), "rn_O");
  EXPECT_EQ(Text(after, tdat + 112, 4), "rn_A");
  EXPECT_EQ(Text(after, tdat + 160, 4), "ts_O");
  EXPECT_EQ(LE32(after, tdat + 168), 0x11111111u);
  EXPECT_EQ(Text(after, tdat + 184, 4), "ts_A");
  EXPECT_EQ(LE32(after, tdat + 192), 0x33333333u);
  EXPECT_EQ(Text(after, tdat + 196, 4), "tz_A");
  EXPECT_EQ(LE32(after, tdat + 204), 0x44444444u);
  EXPECT_EQ(Bytes(after.begin() + tdat + 208, after.begin() + tdat + 208 + kGuardLength), Guard(276));
  const size_t cdat = tdat + 208 + kGuardLength;
  // The size field 0x10C is 268: list type 4, chunk header 8 and a fixed 256 bytes of comment,
  // however short the text is.
  EXPECT_EQ(Text(after, cdat, 20), std::string("LIST\x0C\x01\0\0Cdatcmnt\0\x01\0\0", 20));
  EXPECT_EQ(Text(after, cdat + 20, 6), std::string("hello\0", 6));

  TimeDataRecord second = Record("03:00:00:00", "04:00:00:00", "other", "bye");
  // One number changes and the other three stay, so the reads below show that values are not
  // swapped or lost in the update.
  second.originalTs = 5;
  ASSERT_EQ(vfwAddTimeData(file.handle(), &second), 0);
  EXPECT_EQ(file.Size(), after.size());
  const TimeCode t = Get(file.handle());
  EXPECT_STREQ(t.original, "03:00:00:00");
  EXPECT_STREQ(t.alternate, "04:00:00:00");
  EXPECT_STREQ(t.original_reel, "other");
  EXPECT_STREQ(t.alternate_reel, "alt other");
  EXPECT_STREQ(t.comment, "bye");
  EXPECT_EQ(t.original_ts, 5u);
  EXPECT_EQ(t.original_tz, 0x22222222u);
  EXPECT_EQ(t.alternate_ts, 0x33333333u);
  EXPECT_EQ(t.alternate_tz, 0x44444444u);
}

TEST(TimeData, EmptyTimecodeKeepsItsStoredValuesButReelNamesAreRewritten) {
  TestFile file("keep.avi", Avi());
  ASSERT_EQ(Add(file.handle(), Record("01:00:00:00", "02:00:00:00", "reel", "")), 0);
  TimeDataRecord update = Record("05:00:00:00", "", "new reel", "");
  update.originalTs = 7;
  // Passed together with an empty alternate timecode, so this 8 must be ignored and 0x33333333
  // must survive.
  update.alternateTs = 8;
  ASSERT_EQ(vfwAddTimeData(file.handle(), &update), 0);
  const TimeCode t = Get(file.handle());
  EXPECT_STREQ(t.original, "05:00:00:00");
  EXPECT_EQ(t.original_ts, 7u);
  EXPECT_STREQ(t.alternate, "02:00:00:00");
  EXPECT_EQ(t.alternate_ts, 0x33333333u);
  EXPECT_STREQ(t.original_reel, "new reel");
  // The reel name does not depend on its timecode: it changes although the alternate timecode was
  // empty.
  EXPECT_STREQ(t.alternate_reel, "alt new reel");
}

TEST(TimeData, FullWidthTextsComeBackWithTheirNul) {
  TestFile file("full.avi", Avi());
  // 40, 18 and 256 characters fill their fields completely, so there is no NUL in the record and
  // the reader has to supply one.
  const std::string reel(40, 'r');
  const std::string timecode(18, '9');
  TimeDataRecord record = Record(timecode, timecode, reel, std::string(256, 'c'));
  // Record() put "alt " in front of the name, which pushes its end out of the field; the plain 40
  // characters are put back.
  std::memcpy(record.alternateReelName, reel.data(), 40);
  ASSERT_EQ(vfwAddTimeData(file.handle(), &record), 0);
  const TimeCode t = Get(file.handle());
  EXPECT_EQ(std::string(t.original), timecode);
  EXPECT_EQ(std::string(t.original_reel), reel);
  EXPECT_EQ(std::string(t.alternate_reel), reel);
  EXPECT_EQ(std::string(t.comment), std::string(256, 'c'));
}

// Puts "ISMT" in the header list, and on request a "Tdat" list that has an alternate timecode but
// no original one.
Bytes AviWithIsmt(const std::string& ismt, bool with_alternate) {
  RiffBuilder riff;
  riff.Form("AVI ").List("hdrl").Chunk("avih", 56).Chunk("ISMT", ismt).End();
  if (with_alternate) riff.List("Tdat").Chunk("tc_A", std::string("alt tc\0", 7)).End();
  return riff.Build();
}

TEST(TimeData, IsmtStandsInForAMissingTimecodeList) {
  {
    TestFile file("ismt.avi", AviWithIsmt(std::string("01:02:03:04\0", 12), false));
    const TimeCode t = Get(file.handle());
    EXPECT_STREQ(t.original, "01:02:03:04");
    EXPECT_STREQ(t.alternate, "");
    // The fallback supplies a text alone, so the number is reported as 0.
    EXPECT_EQ(t.original_ts, 0u);
  }
  {
    TestFile file("ismt-alt.avi", AviWithIsmt(std::string("01:02:03:04\0", 12), true));
    const TimeCode t = Get(file.handle());
    // The presence of a "Tdat" list switches the fallback off, even when that list lacks "tc_O".
    EXPECT_STREQ(t.original, "");
    EXPECT_STREQ(t.alternate, "alt tc");
  }
  {  // A text of more than 12 characters: only 12 are taken.
    TestFile file("ismt-long.avi", AviWithIsmt("0123456789abcdefgh", false));
    EXPECT_STREQ(Get(file.handle()).original, "0123456789ab");
  }
}

// The value written is 12 bytes, 11 characters and a NUL, fitted to the existing chunk: a 16-byte
// chunk gets 5 zeros after the text, and a 6-byte chunk gets just "01:00:".
TEST(TimeData, IsmtGetsTheFirst11CharactersAndZerosAfterThem) {
  struct Case {
    const char* name;
    std::string ismt;
    std::string timecode;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"11 characters", std::string(12, 'x'), "01:00:00:00", std::string("01:00:00:00\0", 12)},
      {"longer timecode", std::string(12, 'x'), "01:00:00:00;59", std::string("01:00:00:00\0", 12)},
      {"chunk longer than the value", std::string(16, 'x'), "01:00:00:00", std::string("01:00:00:00\0\0\0\0\0", 16)},
      {"chunk shorter than the value", std::string(6, 'x'), "01:00:00:00", "01:00:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFile file("ismt-write.avi", AviWithIsmt(c.ismt, false));
    ASSERT_EQ(Add(file.handle(), Record(c.timecode, "", "", "")), 0);
    // The text starts after the form header (12), the list header (12), "avih" (8 + 56) and the
    // chunk's own header (8), at offset 96.
    EXPECT_EQ(Text(file.Bytes(), 12 + 12 + 64 + 8, c.ismt.size()), c.expected);
  }
}

Bytes TdatList(uint32_t texts_only) {
  // The earlier layout: the four texts alone, list size 152.
  RiffBuilder riff;
  // "old tc" is 6 characters, padded with 12 NULs to the 18 bytes of a timecode.
  riff.List("Tdat").Chunk("tc_O", std::string("old tc").append(12, '\0'))
      .Chunk("tc_A", Bytes(18, 0)).Chunk("rn_O", Bytes(40, 0)).Chunk("rn_A", Bytes(40, 0));
  // The four numbers add 4 x 12 = 48 bytes, which takes the list size from 152 to 200. The two
  // layouts can be told apart by that size.
  if (!texts_only) riff.Chunk("ts_O", 4).Chunk("tz_O", 4).Chunk("ts_A", 4).Chunk("tz_A", 4);
  return riff.End().Build();
}

TEST(TimeData, ListOfTheEarlierLayoutIsRetiredAndACurrentOneAdded) {
  const Bytes old_list = TdatList(1);
  ASSERT_EQ(LE32(old_list, 4), 152u);
  TestFile file("retire.avi", Avi([&](RiffBuilder& riff) { riff.Raw(old_list); }));
  // The old list was added last, so it begins where a plain Avi() ends.
  const size_t at = Avi().size();
  ASSERT_EQ(Add(file.handle(), Record("01:00:00:00", "", "reel", "")), 0);
  const Bytes after = file.Bytes();
  // Retiring replaces the ID and keeps the size, so the 160 bytes remain one chunk to step over,
  // and readers no longer meet the old list before the new one.
  EXPECT_EQ(Text(after, at, 4), "JUNK");
  EXPECT_EQ(LE32(after, at + 4), 152u);
  // The new list follows the 160 retired bytes and a guard of its own.
  EXPECT_EQ(Text(after, at + 160 + kGuardLength, 4), "LIST");
  EXPECT_EQ(LE32(after, at + 164 + kGuardLength), 200u);
  EXPECT_STREQ(Get(file.handle()).original, "01:00:00:00");
}

TEST(TimeData, CurrentListStaysWhereItIs) {
  const Bytes list = TdatList(0);
  ASSERT_EQ(LE32(list, 4), 200u);
  const Bytes before = Avi([&](RiffBuilder& riff) { riff.Raw(list); });
  TestFile file("current.avi", before);
  ASSERT_EQ(Add(file.handle(), Record("01:00:00:00", "", "reel", "")), 0);
  const Bytes after = file.Bytes();
  // An empty comment still gets its full-size list, so later comments can be written in place.
  EXPECT_EQ(after.size(), before.size() + kGuardLength + 276);  // only the comment list is new
  EXPECT_EQ(Text(after, Avi().size(), 12), std::string("LIST\xC8\0\0\0Tdat", 12));
  EXPECT_STREQ(Get(file.handle()).original, "01:00:00:00");
}

TEST(TimeData, SubChunksOfOtherSizesAreReadAndWrittenWithinTheirData) {
  const Bytes before = Avi([](RiffBuilder& riff) {
    riff.List("Tdat").Chunk("tc_O", std::string(24, 'x')).Chunk("ts_O", Bytes{0x01, 0x02})
        .Chunk("rn_O", "short").End();
  });
  TestFile file("sizes.avi", before);
  TimeCode t = Get(file.handle());
  // The chunk has 24 characters but the caller's buffer holds 18 and a NUL, so the read stops at
  // 18.
  EXPECT_EQ(std::string(t.original), std::string(18, 'x'));
  // Two little-endian bytes, 01 02, with the missing upper half taken as zero.
  EXPECT_EQ(t.original_ts, 0x0201u);
  EXPECT_STREQ(t.original_reel, "short");

  ASSERT_EQ(Add(file.handle(), Record("01:00:00:00", "", std::string(40, 'R'), "")), 0);
  const Bytes after = file.Bytes();
  // Start of the "tc_O" data: the plain file, then 12 bytes of list header and 8 of chunk header.
  const size_t tc = Avi().size() + 12 + 8;
  // 11 characters and 13 zeros fill the whole 24-byte chunk, so nothing of the old text is left
  // behind.
  EXPECT_EQ(Text(after, tc, 24), std::string("01:00:00:00").append(13, '\0'));
  // The headers that follow must be intact: a 4-byte write into the 2-byte "ts_O", or 40
  // characters into the 5-byte "rn_O", would destroy what comes next and break the walk.
  EXPECT_EQ(LE32(after, tc + 24), Id("ts_O"));
  EXPECT_EQ(Text(after, tc + 32, 2), "\x11\x11");
  EXPECT_EQ(Text(after, tc + 34, 8), std::string("rn_O\5\0\0\0", 8));
  EXPECT_EQ(Text(after, tc + 42, 6), std::string("RRRRR\0", 6));  // its pad byte kept
}

TEST(TimeData, FileWithoutRiffFormGivesEmptyFieldsAndIsNotWritten) {
  const Bytes before = RiffBuilder().Chunk("JUNK", 20).Build();
  TestFile file("notriff.avi", before);
  const TimeCode t = Get(file.handle());
  EXPECT_STREQ(t.original, "");
  EXPECT_STREQ(t.comment, "");
  EXPECT_EQ(t.alternate_tz, 0u);
  // The call returns 0 even though nothing is stored, so its result does not tell that the file
  // has no form; the byte comparison does.
  EXPECT_EQ(Add(file.handle(), Record("01:00:00:00", "", "", "")), 0);
  EXPECT_EQ(file.Bytes(), before);
}

}  // namespace
}  // namespace kx::test
