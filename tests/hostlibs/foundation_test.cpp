/*
 * Exercises a recursive lock, conversions between narrow text and UTF-16, and two process-wide
 * settings: the registry base key and the application type. Valid text is converted to UTF-16 and
 * back, and broken text is checked for its replacement. The settings tests save the old value and
 * put it back, since other tests in the same process read the same state.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "Qvx.h"
#include "Vorn.h"

namespace {

TEST(CriticalSection, SerialisesThreadsAndIsRecursive) {
  Vorn::CriticalSection section;
  long counter = 0;  // deliberately not atomic: the lock is what protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // A lost update would leave the total below 160000; a lock that is not recursive would hang
      // at the second acquisition.
      for (int i = 0; i < 20000; ++i) {
        Vorn::CriticalSectionLock outer(section);
        Vorn::CriticalSectionLock inner(section);  // the holder may take it again
        ++counter;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 8 * 20000);
}

TEST(Strings, ConversionsKeepTheText) {
  struct Case {
    const char* what;
    const char* narrow;
    std::u16string wide;
  };
  const Case cases[] = {
      {"empty", "", u""},
      {"ASCII", "Settings\\Export", u"Settings\\Export"},
      {"two-byte UTF-8", "caf\xC3\xA9", u"caf\u00E9"},
      {"three-byte UTF-8", "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
      {"four-byte UTF-8", "\xF0\x9F\x8E\xA5", u"\U0001F3A5"},
  };
  for (const Case& c : cases) {
    const brenta::UTF16String s = Vorn::MakeString(c.narrow);
    EXPECT_EQ(brenta::utility::UTF16ToWstring(s), c.wide) << c.what;
    EXPECT_EQ(Vorn::MakeStdString(s), c.narrow) << c.what;
  }
}

TEST(Strings, TextThatIsNotUtf8IsKeptByteForByte) {
  // 0xE9 opens a three-byte sequence, but z cannot continue it, so the byte becomes the code unit
  // of the same value.
  EXPECT_EQ(brenta::utility::UTF16ToWstring(Vorn::MakeString("a\xE9z")), u"a\u00E9z");
  EXPECT_EQ(brenta::utility::UTF16ToWstring(Vorn::MakeString("\xC3")), u"\u00C3") << "cut sequence";
  EXPECT_EQ(Vorn::MakeString(nullptr), brenta::UTF16String());
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  // The unpaired surrogate turns into U+FFFD, three bytes in UTF-8. The literal is split because b
  // is a hex digit and would be read as part of the escape.
  EXPECT_EQ(Vorn::MakeStdString(brenta::UTF16String(lone)), "a\xEF\xBF\xBD" "b");
}

TEST(Strings, AsciiToUtf16) {
  EXPECT_EQ(brenta::utility::UTF16ToWstring(brenta::utility::AsciiToUTF16("CDEC")), u"CDEC");
  // Unlike MakeString, this conversion replaces a byte above 0x7F with U+FFFD.
  EXPECT_EQ(brenta::utility::UTF16ToWstring(brenta::utility::AsciiToUTF16("x\x80")), u"x\uFFFD");
  EXPECT_TRUE(brenta::utility::AsciiToUTF16(nullptr).empty());
}

TEST(RegistryBaseKey, SettableAndNeverEndsInABackslash) {
  const brenta::UTF16String original = Vorn::GetRegistryBaseKey();
  EXPECT_FALSE(original.empty());
  EXPECT_NE(original.back(), u'\\');
  // The text ends in two backslashes, and both must go.
  Vorn::SetRegistryBaseKey(Vorn::MakeString("Software\\Test Host\\\\"));
  EXPECT_EQ(Vorn::MakeStdString(Vorn::GetRegistryBaseKey()), "Software\\Test Host");
  Vorn::SetRegistryBaseKey(original);
  EXPECT_EQ(Vorn::GetRegistryBaseKey(), original);
}

TEST(ApplicationType, SettableByTheHost) {
  const Qvx::ApplicationType original = Qvx::GetApplicationType();
  Qvx::SetApplicationType(Qvx::ApplicationType(1));
  EXPECT_EQ(Qvx::GetApplicationType(), 1);
  Qvx::SetApplicationType(original);
  EXPECT_EQ(Qvx::GetApplicationType(), original);
}

// Run with KESTRIX_HOST_APP_TYPE=7 and KESTRIX_HOST_REGISTRY_KEY="Software\From
// Environment\" by the hostlibs_environment test; skipped when they are not set.
TEST(StartingValues, ComeFromTheEnvironment) {
  // This variable only decides whether the test runs; the expected values come from the two named
  // above.
  if (!std::getenv("KX_TEST_STARTING_VALUES")) GTEST_SKIP() << "run by hostlibs_environment";
  EXPECT_EQ(Qvx::GetApplicationType(), 7);
  EXPECT_EQ(Vorn::MakeStdString(Vorn::GetRegistryBaseKey()), "Software\\From Environment");
}

}  // namespace
