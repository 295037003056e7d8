// Byte classes in each double-byte character set, walked from the text's start.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/double_byte.h"

namespace {

using kx::text::ClassifyByte;
using kx::text::TextKind;

constexpr int32_t S = KEL_CHAR_SINGLE;
constexpr int32_t L = KEL_CHAR_LEAD;
constexpr int32_t T = KEL_CHAR_TRAIL;

struct Case {
  const char* what;
  TextKind kind;
  // A std::string made from a literal ends at the first zero byte, so a text with zeros inside
  // must be given its length, as the last case does.
  std::string text;
  std::vector<int32_t> classes;  // the class of each offset from 0
};

TEST(CharByte, ClassesByCharacterSet) {
  const Case cases[] = {
      {"single-byte set: every byte stands alone", TextKind::kSingleByte, "\x82\xA0\x41\xA1\xE0", {S, S, S, S, S}},
      {"Shift-JIS", TextKind::kShiftJis, "\x82\xA0\x41", {L, T, S}},
      {"Shift-JIS: second range of lead bytes", TextKind::kShiftJis, "\xE0\x40\xFC\xFC\xFD\xA0", {L, T, L, T, S, S}},
      {"Shift-JIS: a backslash as second byte", TextKind::kShiftJis, "\x81\x5C\x5C", {L, T, S}},
      {"Shift-JIS: 0x80 and 0xA0 are single", TextKind::kShiftJis, "\x80\xA0\x9F\x80", {S, S, L, T}},
      {"Big5: 0x81 single, 0xA1 lead", TextKind::kBig5, "\x81\xA1\x41\x42", {S, L, T, S}},
      {"Big5: 0xFE lead, 0xFF single", TextKind::kBig5, "\xFE\xFF\xFF", {L, T, S}},
      {"Hangul: 0x81 single, 0xA1 lead", TextKind::kHangul, "\x81\xA1\x41\x42", {S, L, T, S}},
      {"Hangul: lead bytes in a row pair up", TextKind::kHangul, "\xB0\xB0\xB0\xB0\xB0", {L, T, L, T, L}},
      {"zero bytes do not stop the walk", TextKind::kShiftJis, std::string("\x82\0\x82\x41", 4), {L, T, L, T}},
  };
  for (const Case& c : cases) {
    const auto* text = reinterpret_cast<const uint8_t*>(c.text.data());
    // Each offset is a separate call that gets the start of the text but no length. In the
    // second-range case E0 takes 40 and the first FC takes the next FC, so equal bytes get
    // different classes by position. A lead byte at the very end, as in the five B0 bytes, still
    // counts as lead.
    for (size_t offset = 0; offset < c.classes.size(); ++offset)
      EXPECT_EQ(ClassifyByte(c.kind, text, int32_t(offset)), c.classes[offset]) << c.what << ", offset " << offset;
  }
}

TEST(CharByte, NegativeOffsetsReadAsSecondBytes) {
  const uint8_t text[] = {0x41};
  // The text is a lone 'A', so the answer comes from the sign of the offset and not from a byte.
  // The single-byte set answers single even here.
  for (TextKind kind : {TextKind::kShiftJis, TextKind::kBig5, TextKind::kHangul})
    for (int32_t offset : {-1, -2, INT32_MIN}) EXPECT_EQ(ClassifyByte(kind, text, offset), T);
  EXPECT_EQ(ClassifyByte(TextKind::kSingleByte, text, -1), S);
}

TEST(CharByte, OffsetsPast32767AreWalkedTo) {
  // 40000 two-byte characters, then a single byte.
  std::vector<uint8_t> text(80001, 0x82);
  text[1] = 0x41;
  // Even offsets hold the lead byte 0x82 and odd ones 0x41, so up to 79999 parity gives the
  // expected class.
  for (size_t i = 1; i < 80000; i += 2) text[i] = 0x41;
  text[80000] = 0x41;
  // An offset cut to 16 signed bits would show: 32768 and 40000 would turn negative and read as
  // second bytes.
  for (int32_t offset : {32766, 32768, 40000, 65536, 79998})
    EXPECT_EQ(ClassifyByte(TextKind::kShiftJis, text.data(), offset), L) << offset;
  for (int32_t offset : {32767, 32769, 65537, 79999})
    EXPECT_EQ(ClassifyByte(TextKind::kShiftJis, text.data(), offset), T) << offset;
  EXPECT_EQ(ClassifyByte(TextKind::kShiftJis, text.data(), 80000), S);
}

}  // namespace
