// The settings reads over a real registry: Windows' own (under Wine), or the library's
// store on POSIX, written the way a host writes them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "kestrix.h"
#include "text/settings_store.h"

namespace {

class Settings : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share these values and must not change them.
  static void SetUpTestSuite() {
    store_ = new kx::test::SettingsStore;
    ASSERT_TRUE(store_->SetDword("Ints", "Seven", 7));
    // Stored in the machine's byte order; the expected results below suppose the low byte comes
    // first.
    const uint16_t one = 1;
    ASSERT_TRUE(store_->SetValue("Ints", "Short", REG_BINARY, &one, sizeof(one)));
    const uint8_t byte = 0x7F;
    ASSERT_TRUE(store_->SetValue("Ints", "Byte", REG_BINARY, &byte, sizeof(byte)));
    const uint64_t wide = 0x1122334455667788u;
    ASSERT_TRUE(store_->SetValue("Ints", "Wide", REG_QWORD, &wide, sizeof(wide)));
    // A value that exists with no data, which is a different case from a missing value.
    ASSERT_TRUE(store_->SetValue("Ints", "Empty", REG_BINARY, nullptr, 0));
    ASSERT_TRUE(store_->SetString("Ints", "OneLetter", u"a"));  // 4 bytes: 'a', 0
    ASSERT_TRUE(store_->SetString("Strings", "Abc", u"abc"));
    ASSERT_TRUE(store_->SetString("Strings", "Abcd", u"abcd"));
    ASSERT_TRUE(store_->SetString("Strings", "Blank", u""));
    ASSERT_TRUE(store_->SetValue("Strings", "NoData", REG_SZ, nullptr, 0));
    // A key without values, so that a missing value can be told from a missing key.
    ASSERT_TRUE(store_->CreateSection("Nothing"));
    ASSERT_TRUE(store_->SetDword("Deep\\Er", "Nine", 9));
  }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
  }
  static kx::test::SettingsStore* store_;
};

kx::test::SettingsStore* Settings::store_ = nullptr;

// The stored bytes are laid over the default from its low end. With -1, FFFFFFFF, the 2-byte 1
// gives FFFF0001; with 0x12345600 the byte 7F gives 0x1234567F. The string "a" is the bytes 61 00
// 00 00, which read as 'a'. Eight bytes don't fit, so the default stays whole.
TEST_F(Settings, IntegersLayTheirBytesOverTheDefault) {
  struct Case {
    const char* what;
    const char* section;
    const char* name;
    int32_t fallback;
    int32_t expected;
  };
  const Case cases[] = {
      {"no settings key", "Missing", "Seven", -5, -5},
      {"no settings key, lowest default", "Missing", "Seven", INT32_MIN, INT32_MIN},
      {"value missing in the key", "Nothing", "Seven", 42, 42},
      {"4-byte value over a negative default", "Ints", "Seven", -1, 7},
      {"4-byte value over another default", "Ints", "Seven", 12345, 7},
      {"2-byte value replaces the low 16 bits only", "Ints", "Short", -1, int32_t(0xFFFF0001u)},
      {"1-byte value replaces the low byte only", "Ints", "Byte", 0x12345600, 0x1234567F},
      {"8-byte value does not fit", "Ints", "Wide", -3, -3},
      {"empty value leaves the default", "Ints", "Empty", -4, -4},
      {"any type is read: a 4-byte string", "Ints", "OneLetter", -1, 'a'},
      {"value names ignore case", "Ints", "SEVEN", 0, 7},
      {"section names a path of keys", "Deep\\Er", "Nine", 0, 9},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KelGetPrivateProfileInt(c.section, c.name, c.fallback), c.expected) << c.what;
}

// Stored text is delivered whole or not at all: "abcd" needs 5 bytes, so with 4 the default comes
// instead of a cut text. Stored text writes only itself and its zero, while a default is padded
// with zeros up to the size. The result counts the stored characters without the zero and is 0
// whenever the default is used.
TEST_F(Settings, StringsFitFillOrFallBack) {
  constexpr char kUntouched = 'x';
  struct Case {
    const char* what;
    const char* section;
    const char* name;
    const char* fallback;
    uint32_t size;
    uint32_t expected_result;
    // Built with explicit lengths in the cases, because the zeros inside would end an ordinary
    // literal early.
    std::string expected_bytes;  // the first bytes of the buffer; the rest stay untouched
  };
  const Case cases[] = {
      {"stored text that fits", "Strings", "Abc", "def", 100, 3, std::string("abc\0", 4)},
      {"stored text filling the buffer exactly", "Strings", "Abcd", "zz", 5, 4, std::string("abcd\0", 5)},
      {"stored text one byte too long", "Strings", "Abcd", "zz", 4, 0, std::string("zz\0\0", 4)},
      {"stored text far too long", "Strings", "Abcd", "q", 2, 0, std::string("q\0", 2)},
      {"value missing: default and zeros up to size", "Strings", "Missing", "hi", 5, 0,
       std::string("hi\0\0\0", 5)},
      {"key missing", "Missing", "Abc", "hi", 3, 0, std::string("hi\0", 3)},
      {"default as long as the buffer: no terminator", "Missing", "Abc", "longer", 3, 0, "lon"},
      {"null default reads as empty", "Missing", "Abc", nullptr, 2, 0, std::string("\0\0", 2)},
      {"size 0 writes nothing", "Strings", "Abc", "def", 0, 0, ""},
      {"stored empty text", "Strings", "Blank", "def", 10, 0, std::string("\0", 1)},
      {"stored value without data", "Strings", "NoData", "def", 10, 0, std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    // Larger than the largest size passed, 100, so there is always a byte left to check behind the
    // expected ones.
    char buffer[128];
    std::memset(buffer, kUntouched, sizeof(buffer));
    EXPECT_EQ(KelGetPrivateProfileString(c.section, c.name, c.fallback, buffer, c.size), c.expected_result)
        << c.what;
    EXPECT_EQ(std::string(buffer, c.expected_bytes.size()), c.expected_bytes) << c.what;
    // The byte right after the expected ones must still be the filler, which catches a zero or
    // padding written too far.
    EXPECT_EQ(buffer[c.expected_bytes.size()], kUntouched) << c.what;
  }
}

TEST_F(Settings, NullBufferGetsNothing) {
  // The size claims 100 bytes although there is no buffer; the call has to go by the null pointer
  // and report 0.
  EXPECT_EQ(KelGetPrivateProfileString("Strings", "Abc", "def", nullptr, 100), 0u);
}

TEST_F(Settings, ValuesChangedAfterwardsAreReadAfresh) {
  // Uses a section of its own, so the values the other tests read stay as they were.
  ASSERT_TRUE(store_->SetDword("Fresh", "N", 1));
  EXPECT_EQ(KelGetPrivateProfileInt("Fresh", "N", 0), 1);
  ASSERT_TRUE(store_->SetDword("Fresh", "N", 2));
  // The first read gave the library a chance to keep the 1; this one must return the 2 written
  // since.
  EXPECT_EQ(KelGetPrivateProfileInt("Fresh", "N", 0), 2);
}

}  // namespace
