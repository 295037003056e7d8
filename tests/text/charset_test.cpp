// The system font's character set through the call table, and the kind of text of each
// character set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/charset.h"
#include "text/charset.h"

namespace {

using kx::platform::Charset;
using kx::platform::ScopedOverride;
using kx::text::TextKind;

TEST(Charset, KindsOfText) {
  struct Case {
    uint8_t charset;
    TextKind kind;
  };
  // Only three sets have a double-byte kind here. GB2312 also has two-byte characters, yet it is
  // expected to be treated as single-byte, like an unlisted value such as 255.
  const Case cases[] = {
      {SHIFTJIS_CHARSET, TextKind::kShiftJis}, {CHINESEBIG5_CHARSET, TextKind::kBig5},
      {HANGUL_CHARSET, TextKind::kHangul},     {ANSI_CHARSET, TextKind::kSingleByte},
      {DEFAULT_CHARSET, TextKind::kSingleByte}, {GB2312_CHARSET, TextKind::kSingleByte},
      {255, TextKind::kSingleByte},
  };
  for (const Case& c : cases) EXPECT_EQ(kx::text::TextKindOf(c.charset), c.kind) << int(c.charset);
}

uint8_t g_answer_charset = 0;
// Both the stub's return value and its switch: at 0 or below, DescribeFont leaves the buffer
// unwritten. Set it before each query.
int g_answer_size = 0;

int WINAPI DescribeFont(HANDLE, int size, LPVOID buffer) {
  if (g_answer_size <= 0) return g_answer_size;
  LOGFONTW font{};
  font.lfCharSet = g_answer_charset;
  EXPECT_EQ(size, int(sizeof(LOGFONTW))) << "the wide 92-byte description is asked for";
  std::memcpy(buffer, &font, sizeof(font));
  return g_answer_size;
}

HGDIOBJ WINAPI NoStockObject(int) { return nullptr; }

TEST(Charset, ReadFromTheSystemFont) {
  ScopedOverride describe(Charset().GetObjectW, DescribeFont);
  g_answer_charset = SHIFTJIS_CHARSET;
  g_answer_size = sizeof(LOGFONTW);
  EXPECT_EQ(kx::text::SystemCharset(), SHIFTJIS_CHARSET);
  // A second answer in the same process must be seen, so SystemCharset may not keep the first one.
  g_answer_charset = HANGUL_CHARSET;
  EXPECT_EQ(kx::text::SystemCharset(), HANGUL_CHARSET);
  // The stub's character set is still Hangul, so the 0 has to come from the failed description.
  g_answer_size = 0;
  EXPECT_EQ(kx::text::SystemCharset(), 0) << "a description of no bytes";
  // The size is made good again so that the missing font alone accounts for the next 0.
  g_answer_size = sizeof(LOGFONTW);
  ScopedOverride no_font(Charset().GetStockObject, NoStockObject);
  EXPECT_EQ(kx::text::SystemCharset(), 0) << "no stock font";
}

TEST(Charset, ThePlatformDescribesItsSystemFont) {
  HGDIOBJ font = Charset().GetStockObject(SYSTEM_FONT);
  ASSERT_NE(font, nullptr);
  LOGFONTW description{};
  EXPECT_EQ(Charset().GetObjectW(font, sizeof(description), &description), int(sizeof(description)));
}

}  // namespace
