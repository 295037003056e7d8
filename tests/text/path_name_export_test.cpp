// CodeXPPathName as a host calls it. The paths are ASCII, so they code alike whatever
// character set the system has.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kestrix.h"

namespace {

TEST(CodeXPPathNameExport, CodesAndDecodes) {
  char path[] = "C:\\dir/file";
  // The path is 11 characters plus its zero, 12 bytes; the coded name is one longer, for the tag
  // in front.
  char coded[sizeof(path) + 1];
  ASSERT_EQ(CodeXPPathName(coded, path, 1), 0);
  // All 13 bytes are compared, the zero too. The literal is split after each 7 because d and f are
  // hex digits and would otherwise join the escape.
  EXPECT_EQ(std::string(coded, sizeof(coded)), std::string("WC\x07\x07" "dir\x07" "file\0", sizeof(coded)));
  char plain[sizeof(path)];
  ASSERT_EQ(CodeXPPathName(coded, plain, 0), 0);
  // Slash and backslash both code to 7, so the slash comes back as a backslash.
  EXPECT_STREQ(plain, "C:\\dir\\file");
  // Any direction other than 0 codes.
  ASSERT_EQ(CodeXPPathName(coded, path, -7), 0);
  EXPECT_EQ(coded[0], 'W');
}

TEST(CodeXPPathNameExport, FailuresLeaveTheTagOrNothing) {
  // One byte over the longest path that codes, 257.
  std::string long_path(258, 'a');
  char coded[300];
  std::memset(coded, '#', sizeof(coded));
  EXPECT_EQ(CodeXPPathName(coded, long_path.data(), 1), -1);
  EXPECT_STREQ(coded, "W");

  char empty[] = "";
  char plain[8];
  std::memset(plain, '#', sizeof(plain));
  EXPECT_EQ(CodeXPPathName(empty, plain, 0), -1);
  EXPECT_STREQ(plain, "");
}

TEST(CodeXPPathNameExport, NullBuffersFail) {
  char coded[4] = "###";
  char plain[4] = "###";
  // The direction decides which argument is read, so the null one here is the source, and only the
  // other buffer is written.
  EXPECT_EQ(CodeXPPathName(coded, nullptr, 1), -1);
  EXPECT_STREQ(coded, "W");
  EXPECT_EQ(CodeXPPathName(nullptr, plain, 0), -1);
  EXPECT_STREQ(plain, "");
  EXPECT_EQ(CodeXPPathName(nullptr, plain, 1), -1);
  EXPECT_EQ(CodeXPPathName(coded, nullptr, 0), -1);
}

TEST(CharByteExport, AsciiIsSingleInEverySet) {
  const char text[] = "plain text";
  for (int32_t offset = 0; offset < int32_t(sizeof(text)); ++offset) EXPECT_EQ(CharByte(text, offset), KEL_CHAR_SINGLE);
  EXPECT_EQ(CharByte(nullptr, 5), KEL_CHAR_SINGLE);
}

}  // namespace
