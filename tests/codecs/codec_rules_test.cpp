// The codec rules against a profile file the test writes: exclusion, compatible lists,
// keep-open names, audio exclusion, the application-type rule and the list syntax.
// The same file is read by Windows' own profile reader on the Windows build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Qvx.h"
#include "codecs/codec_profile.h"
#include "codecs/codec_rules.h"
#include "codecs/fourcc.h"
#include "codecs/test_drivers.h"

namespace {

using kx::test::Copy;

using kx::codecs::CodecProfile;
using kx::codecs::FourCC;

// The walker reports only where a token starts, so each string here runs to the end of the value.
// That makes visible what the readers of a token get to see.
std::vector<std::string> Tokens(std::string_view value) {
  std::vector<std::string> tokens;
  kx::codecs::ForEachToken(value, [&](std::size_t at) {
    tokens.emplace_back(value.substr(at));
    // Returning false keeps the walk going to the next token.
    return false;
  });
  return tokens;
}

// In "MJPG,,  cvid" the two commas and the two blanks after them form one separator, so the second
// token starts at offset 8. A comma at the very start separates nothing and stays part of the
// first token.
TEST(ProfileList, SplitsAtCommaRunsAndTheBlanksAfterThem) {
  struct Case {
    const char* name;
    std::string value;
    std::vector<std::string> tokens;  // each from its start to the end of the value
  } cases[] = {
      {"empty", "", {}},
      {"two commas, two blanks", "MJPG,,  cvid", {"MJPG,,  cvid", "cvid"}},
      {"a blank alone does not separate", "MJPG cvid", {"MJPG cvid"}},
      {"leading blank belongs to the first", " MJPG", {" MJPG"}},
      {"leading comma starts the first", ",cvid", {",cvid", "cvid"}},
      {"trailing commas end the list", "MJPG,,", {"MJPG,,"}},
      {"blanks before a comma stay", "ab ,cd", {"ab ,cd", "cd"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.value), c.tokens) << c.name;
}

// The reader takes four bytes from the offset and does not stop at a comma. "ab" fills the two low
// bytes and gives 0x6261, and a leading blank uses up one of the four places, so the G of " MJPG"
// is lost.
TEST(ProfileList, FourCCTokensReadFourBytesFromTheValue) {
  const std::string value = "MJ,cvid";
  EXPECT_EQ(kx::codecs::TokenFourCC(value, 0), FourCC("MJ,c")) << "a short token runs into the next";
  EXPECT_EQ(kx::codecs::TokenFourCC(value, 3), FourCC("cvid"));
  EXPECT_EQ(kx::codecs::TokenFourCC("ab", 0), uint32_t('a' | 'b' << 8)) << "past the end reads as zero";
  EXPECT_EQ(kx::codecs::TokenFourCC(" MJPG", 0), FourCC(" MJP"));
}

// Reading stops at the first character that is not a digit, and text without a number gives 0. The
// result is 32 bits wide: -1 wraps to 0xFFFFFFFF, and 65621 is not yet cut down to 16 bits.
TEST(ProfileList, NumberTokensReadLikeAtoi) {
  struct Case {
    std::string value;
    uint32_t number;
  } cases[] = {{"85", 85}, {"85 353", 85}, {"  +12x", 12}, {"-1", 0xFFFFFFFFu}, {"abc", 0}, {"", 0},
               {"65621", 65621}};
  for (const Case& c : cases) EXPECT_EQ(kx::codecs::TokenNumber(c.value, 0), c.number) << c.value;
}

class CodecRules : public ::testing::Test {
 protected:
  // The application type outlasts a test, so it is put back for the tests that follow.
  void TearDown() override { Qvx::SetApplicationType(Qvx::kApplicationTypeDefault); }

  static AVICodecRecord Record(uint32_t fcc) {
    AVICodecRecord record{};
    record.fccHandler = fcc;
    return record;
  }
  // MarkKeepOpenCodec answers by setting a flag in the record. A fresh record for each call keeps
  // an earlier answer from leaking into the next.
  static bool KeptOpen(const CodecProfile& profile, uint32_t fcc) {
    AVICodecRecord record = Record(fcc);
    kx::codecs::MarkKeepOpenCodec(profile, record);
    return record.flags & KEL_CODEC_KEPT_OPEN;
  }
};

TEST_F(CodecRules, WithoutAProfileOnlyTheBuiltInRulesAct) {
  const CodecProfile none("");
  EXPECT_FALSE(kx::codecs::IsAVICodecExcluded(none, FourCC("cvid")));
  EXPECT_FALSE(kx::codecs::IsAVICodecExcluded(none, FourCC("MRLE")));
  for (const char* name : {"MJPG", "TVMJ", "PLUM", "mjpg", "Plum"}) {
    char fcc[5] = {};
    std::copy_n(name, 4, fcc);
    EXPECT_TRUE(KeptOpen(none, FourCC(fcc))) << name;
  }
  EXPECT_FALSE(KeptOpen(none, FourCC("cvid")));
  for (uint16_t tag : {0x0042, 0x0071, 0x0072, 0x0073, 0x0075, 0x0402, 0x0160, 0x0161, 0x0130, 0x0055})
    EXPECT_TRUE(kx::codecs::IsACMCodecExcluded(none, tag)) << tag;
  // The counterexamples include 0x0054, the direct neighbour of the excluded 0x0055, and tag 0.
  for (uint16_t tag : {0x0002, 0x0011, 0x0031, 0x0000, 0x0054})
    EXPECT_FALSE(kx::codecs::IsACMCodecExcluded(none, tag)) << tag;

  AVICodecRecord record = Record(FourCC("cvid"));
  // The slots start out non-zero, so the zeros expected below show that they are cleared even when
  // there is nothing to read.
  for (int i = 0; i < 8; ++i) record.compatible[i] = 0x11111111u;
  kx::codecs::ReadCompatibleCodecs(none, record);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Copy(record.compatible[i]), 0u);
}

TEST_F(CodecRules, ApplicationTypeOneLeavesOutRleAndVideo1) {
  const CodecProfile none("");
  // The values around 1 show that the rule tests for exactly that type, not for any non-zero or
  // larger one.
  for (int type : {0, 1, 2, -1}) {
    Qvx::SetApplicationType(static_cast<Qvx::ApplicationType>(type));
    EXPECT_EQ(kx::codecs::IsAVICodecExcluded(none, FourCC("MRLE")), type == 1) << type;
    EXPECT_EQ(kx::codecs::IsAVICodecExcluded(none, FourCC("MSVC")), type == 1) << type;
    EXPECT_FALSE(kx::codecs::IsAVICodecExcluded(none, FourCC("mrle"))) << "exact FOURCC, type " << type;
    EXPECT_FALSE(kx::codecs::IsAVICodecExcluded(none, FourCC("cvid"))) << type;
  }
}

TEST_F(CodecRules, ProfileListsTakeEffect) {
  // The file must outlive the profile object, which is given only its path. It is written in
  // binary mode, so the \r\n line ends reach the reader as they stand here.
  kx::test::ProfileFile file(
      "; the codec profile\r\n"
      "[codec]\r\n"
      "AVICodecExclude=mrle,,  IV50 XVID,ab\r\n"
      "AVIACMCodecExclude=0,abc,65621, 17 49,2\r\n"
      // Section names ignore case: [Codec] is this section, and a second one of that
      // name would never be read.
      "KeepOpen = iv50, abcd ,xvid\r\n"
      "[CompatableCodec]\r\n"
      "cvid=MJPG,,  dvsd,ab,x\r\n"
      "many=A001,A002,A003,A004,A005,A006,A007,A008,A009,A010\r\n"
      "[Codec]\r\n"
      "AVICodecExclude=cvid\r\n");
  const CodecProfile profile(file.path());

  struct VideoCase {
    const char* fcc;
    bool excluded;
    bool kept_open;
  } video[] = {
      {"mrle", true, false},   // exclusion compares FOURCCs exactly
      {"MRLE", false, false},
      {"IV50", true, true},    // "IV50 XVID" is one token, IV50; keep-open ignores case
      {"XVID", false, true},   // inside that token, so not excluded
      {"abcd", false, true},   // the token "abcd " still starts with abcd
      {"MJPG", false, true},   // built in
      {"cvid", false, false},
  };
  for (const VideoCase& c : video) {
    char fcc[5] = {};
    std::copy_n(c.fcc, 4, fcc);
    EXPECT_EQ(kx::codecs::IsAVICodecExcluded(profile, FourCC(fcc)), c.excluded) << c.fcc;
    EXPECT_EQ(KeptOpen(profile, FourCC(fcc)), c.kept_open) << c.fcc;
  }

  // 65621 is 65536 + 85, so its low 16 bits exclude tag 85. " 17 49" is one token and reads as 17,
  // which leaves 49 alone. Both "0" and "abc" read as 0, yet tag 0 is not excluded.
  struct AudioCase {
    uint16_t tag;
    bool excluded;
  } audio[] = {{0, false}, {85, true}, {17, true}, {49, false}, {2, true}, {3, false}};
  for (const AudioCase& c : audio) EXPECT_EQ(kx::codecs::IsACMCodecExcluded(profile, c.tag), c.excluded) << c.tag;

  AVICodecRecord cvid = Record(FourCC("cvid"));
  kx::codecs::ReadCompatibleCodecs(profile, cvid);
  // The tokens of "MJPG,,  dvsd,ab,x" start at 0, 8, 13 and 16. Four bytes from 13 are "ab,x", and
  // from 16 only the x is left, padded with zeros. Slots without a token stay 0.
  const uint32_t expected[8] = {FourCC("MJPG"), FourCC("dvsd"), FourCC("ab,x"), 'x', 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Copy(cvid.compatible[i]), expected[i]) << i;

  AVICodecRecord many = Record(FourCC("many"));
  kx::codecs::ReadCompatibleCodecs(profile, many);
  for (int i = 0; i < 8; ++i) {
    // Adding i to '1' builds A001 to A008; A009 and A010 find no slot left.
    char name[5] = {'A', '0', '0', char('1' + i), 0};
    EXPECT_EQ(Copy(many.compatible[i]), FourCC(name)) << "only the first eight are kept, entry " << i;
  }
}

}  // namespace
