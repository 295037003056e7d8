// Coded path names in each character set, their limits, and a sweep of random paths in
// buffers of exactly the documented size, both directions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "text/path_name.h"

namespace {

using kx::text::CodePathName;
using kx::text::DecodePathName;
using kx::text::TextKind;

// A copy of text in a heap block of exactly its bytes, so the sanitizer build catches a
// read or write one byte past it.
std::unique_ptr<char[]> Exact(const std::string& bytes) {
  std::unique_ptr<char[]> block(new char[bytes.size()]);
  std::memcpy(block.get(), bytes.data(), bytes.size());
  return block;
}

std::string WithZero(const std::string& text) { return text + std::string(1, '\0'); }

struct Coded {
  int32_t result;
  std::string name;  // up to, not including, its terminating zero
};

Coded Code(TextKind kind, const std::string& path) {
  auto plain = Exact(WithZero(path));
  std::unique_ptr<char[]> coded(new char[path.size() + 2]);
  const int32_t result = CodePathName(kind, plain.get(), coded.get());
  return {result, std::string(coded.get())};
}

Coded Decode(TextKind kind, const std::string& name) {
  auto coded = Exact(WithZero(name));
  std::unique_ptr<char[]> plain(new char[name.empty() ? 1 : name.size()]);
  const int32_t result = DecodePathName(kind, coded.get(), plain.get());
  return {result, std::string(plain.get())};
}

TEST(CodeXPPathName, BothDirections) {
  struct Case {
    const char* what;
    TextKind kind;
    std::string path;
    std::string coded;
    std::string decoded;
  };
  const Case cases[] = {
      {"drive, backslash and slash", TextKind::kSingleByte, "C:\\dir/file", "WC\x07\x07" "dir\x07" "file",
       "C:\\dir\\file"},
      {"UNC name keeps its second backslash", TextKind::kSingleByte, "\\\\server\\share",
       "W\x07\\server\x07share", "\\\\server\\share"},
      {"empty path", TextKind::kSingleByte, "", "W", ""},
      {"a lone slash comes back as a backslash", TextKind::kSingleByte, "/", "W\x07", "\\"},
      {"a colon elsewhere stays", TextKind::kSingleByte, ":a:b", "W:a:b", ":a:b"},
      {"a colon as second byte is coded", TextKind::kSingleByte, "a:", "Wa\x07", "a:"},
      {"Shift-JIS: second byte 0x5C stays", TextKind::kShiftJis, "C:\\\x83\x5C\\x", "WC\x07\x07\x83\x5C\x07x",
       "C:\\\x83\x5C\\x"},
      {"Shift-JIS: lead byte as first byte covers the second", TextKind::kShiftJis, "\x83:\\", "W\x83:\x07",
       "\x83:\\"},
      {"Shift-JIS: lead byte at the end", TextKind::kShiftJis, "ab\x82", "Wab\x82", "ab\x82"},
      {"Big5: second byte 0x5C stays", TextKind::kBig5, "\xA5\x5C/", "W\xA5\x5C\x07", "\xA5\x5C\\"},
      {"Hangul: 0x81 is no lead byte", TextKind::kHangul, "a\x81\\", "Wa\x81\x07", "a\x81\\"},
      {"single-byte set: 0x83 0x5C is two characters", TextKind::kSingleByte, "a\x83\x5C", "Wa\x83\x07",
       "a\x83\\"},
  };
  for (const Case& c : cases) {
    const Coded coded = Code(c.kind, c.path);
    EXPECT_EQ(coded.result, 0) << c.what;
    EXPECT_EQ(coded.name, c.coded) << c.what;
    const Coded plain = Decode(c.kind, coded.name);
    EXPECT_EQ(plain.result, 0) << c.what;
    EXPECT_EQ(plain.name, c.decoded) << c.what;
  }
}

TEST(CodeXPPathName, DecodingByTag) {
  struct Case {
    const char* what;
    TextKind kind;
    std::string coded;
    int32_t result;
    std::string plain;
  };
  const Case cases[] = {
      {"another platform's tag gives no colon", TextKind::kSingleByte, "MC\x07\x07x", 0, "C\\\\x"},
      {"only the tag", TextKind::kSingleByte, "W", 0, ""},
      {"no tag at all", TextKind::kSingleByte, "", -1, ""},
      {"a 7 that is a second byte stays", TextKind::kShiftJis, "W\x82\x07\x07", 0, "\x82\x07\\"},
  };
  for (const Case& c : cases) {
    const Coded plain = Decode(c.kind, c.coded);
    EXPECT_EQ(plain.result, c.result) << c.what;
    EXPECT_EQ(plain.name, c.plain) << c.what;
  }
}

TEST(CodeXPPathName, LengthLimits) {
  EXPECT_EQ(Code(TextKind::kSingleByte, std::string(257, 'a')).result, 0);
  const Coded too_long = Code(TextKind::kSingleByte, std::string(258, 'a'));
  EXPECT_EQ(too_long.result, -1);
  EXPECT_EQ(too_long.name, "W");

  EXPECT_EQ(Decode(TextKind::kSingleByte, "W" + std::string(258, 'a')).result, 0);
  const Coded too_long_coded = Decode(TextKind::kSingleByte, "W" + std::string(259, 'a'));
  EXPECT_EQ(too_long_coded.result, -1);
  EXPECT_EQ(too_long_coded.name, "");
}

TEST(CodeXPPathName, TextsWithoutTerminatorAreReadNoFurtherThanTheLimit) {
  // 258 bytes and no zero: coding looks at 258 bytes and stops.
  auto path = Exact(std::string(258, 'a'));
  char coded[300];
  EXPECT_EQ(CodePathName(TextKind::kSingleByte, path.get(), coded), -1);
  // A tag and 259 bytes, no zero.
  auto name = Exact("W" + std::string(259, 'a'));
  char plain[300];
  EXPECT_EQ(DecodePathName(TextKind::kSingleByte, name.get(), plain), -1);
}

// Random paths made of the bytes that matter, every length around the limit, every
// character set: each call stays inside buffers of exactly the documented size, and the
// coded form decodes to the path with only its separators changed.
TEST(CodeXPPathName, RandomPathsStayInBoundsAndRoundTrip) {
  const uint8_t alphabet[] = {'\\', '/', ':', 7, 'a', 'Z', 0x5C, 0x81, 0x82, 0x9F, 0xA0, 0xA1, 0xE0, 0xFC, 0xFE, 0xFF, 0x41};
  std::mt19937 random(20261222);
  for (TextKind kind : {TextKind::kSingleByte, TextKind::kShiftJis, TextKind::kBig5, TextKind::kHangul}) {
    for (int round = 0; round < 1500; ++round) {
      const size_t length = random() % 262;
      std::string path(length, 'a');
      for (char& c : path) c = char(alphabet[random() % sizeof(alphabet)]);

      const Coded coded = Code(kind, path);
      if (length > 257) {
        EXPECT_EQ(coded.result, -1);
        EXPECT_EQ(coded.name, "W");
        continue;
      }
      ASSERT_EQ(coded.result, 0);
      ASSERT_EQ(coded.name.size(), length + 1);
      const Coded plain = Decode(kind, coded.name);
      ASSERT_EQ(plain.result, 0);
      ASSERT_EQ(plain.name.size(), length);
      // Only separators change: a coded 7 comes back as ":" (second byte only) or "\\",
      // or stays 7 where it is the second byte of a character.
      for (size_t i = 0; i < length; ++i) {
        if (plain.name[i] == path[i]) continue;
        EXPECT_EQ(coded.name[i + 1], 7) << i;
        EXPECT_TRUE(plain.name[i] == '\\' || (i == 1 && plain.name[i] == ':')) << i;
        EXPECT_NE(std::string("\\/:\x07").find(path[i]), std::string::npos) << i;
      }
      // Coding what came back gives the same coded name.
      EXPECT_EQ(Code(kind, plain.name).name, coded.name);

      // Any coded name, made up the same way, decodes in bounds.
      const Coded any = Decode(kind, path);
      EXPECT_EQ(any.result, length == 0 || length > 259 ? -1 : 0);
    }
  }
}

}  // namespace
