// On POSIX the system font's character set comes from the process's locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "platform/charset.h"

namespace {

uint8_t DescribedCharset() {
  LOGFONTW font{};
  HGDIOBJ system_font = kx::platform::Charset().GetStockObject(SYSTEM_FONT);
  EXPECT_EQ(kx::platform::Charset().GetObjectW(system_font, sizeof(font), &font), int(sizeof(font)));
  return font.lfCharSet;
}

// Puts the locale back, and the environment's LC_ALL, whatever a test chose.
class LocaleCharset : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_locale_ = std::setlocale(LC_CTYPE, nullptr);
    const char* all = std::getenv("LC_ALL");
    had_lc_all_ = all != nullptr;
    if (all) saved_lc_all_ = all;
  }
  void TearDown() override {
    std::setlocale(LC_CTYPE, saved_locale_.c_str());
    if (had_lc_all_)
      setenv("LC_ALL", saved_lc_all_.c_str(), 1);
    else
      unsetenv("LC_ALL");
  }
  std::string saved_locale_;
  std::string saved_lc_all_;
  bool had_lc_all_ = false;
};

TEST_F(LocaleCharset, ChosenLocales) {
  struct Case {
    const char* locale;
    uint8_t charset;
  };
  const Case cases[] = {
      {"zh_TW.BIG5", CHINESEBIG5_CHARSET}, {"ko_KR.EUC-KR", HANGUL_CHARSET}, {"zh_CN.GBK", GB2312_CHARSET},
      {"en_US.UTF-8", ANSI_CHARSET},       {"ja_JP.UTF-8", ANSI_CHARSET},    {"de_DE.ISO-8859-1", ANSI_CHARSET},
  };
  for (const Case& c : cases) {
    ASSERT_NE(std::setlocale(LC_CTYPE, c.locale), nullptr) << c.locale << " is installed";
    EXPECT_EQ(DescribedCharset(), c.charset) << c.locale;
  }
}

// glibc ships no Shift-JIS locale (the encoding is not ASCII-compatible); the build makes
// one and runs this test a second time with LOCPATH naming it and KX_SJIS_LOCALE set.
TEST_F(LocaleCharset, ShiftJis) {
  if (std::setlocale(LC_CTYPE, "ja_JP.SJIS") == nullptr) {
    if (std::getenv("KX_SJIS_LOCALE")) FAIL() << "the Shift-JIS locale made for the test is missing";
    GTEST_SKIP() << "no Shift-JIS locale here";
  }
  EXPECT_EQ(DescribedCharset(), SHIFTJIS_CHARSET);
}

TEST_F(LocaleCharset, TheEnvironmentWhileTheProcessIsInTheCLocale) {
  std::setlocale(LC_CTYPE, "C");
  setenv("LC_ALL", "ko_KR.EUC-KR", 1);
  EXPECT_EQ(DescribedCharset(), HANGUL_CHARSET);
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(DescribedCharset(), ANSI_CHARSET);
}

TEST(LocaleCharsetFont, OnlyTheSystemFontIsAStockObject) {
  EXPECT_EQ(kx::platform::Charset().GetStockObject(0), nullptr);
  LOGFONTW font{};
  EXPECT_EQ(kx::platform::Charset().GetObjectW(nullptr, sizeof(font), &font), 0);
  HGDIOBJ system_font = kx::platform::Charset().GetStockObject(SYSTEM_FONT);
  EXPECT_EQ(kx::platform::Charset().GetObjectW(system_font, 0, nullptr), int(sizeof(LOGFONTW)));
  EXPECT_EQ(kx::platform::Charset().GetObjectW(system_font, 4, &font), 4) << "as much as fits";
}

}  // namespace
