/*
 * Exercises resizable memory blocks reached through a Handle, whose first dereference gives the
 * current storage. HandleWith loads a byte string into a new block and Contents copies a block
 * back out, so the insert and packing tests compare whole strings. Packing is checked as a round
 * trip on one handle, then with hand-made packed blocks that must be refused unchanged. The tests
 * free the handles they make.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Stovan.h"

namespace {

// The explicit length keeps zero bytes inside the block. The handle must not be null, as it is
// dereferenced unchecked.
std::string Contents(Handle h) { return std::string(static_cast<const char*>(*h), GetHandleSize(h)); }

Handle HandleWith(const std::string& bytes) {
  Handle h = NewHandle(int32_t(bytes.size()));
  if (h && !bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

TEST(Handles, MakeResizeMeasureFree) {
  Handle h = NewHandleClear(16);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetHandleSize(h), 16);
  EXPECT_EQ(Contents(h), std::string(16, '\0'));
  std::memcpy(*h, "abcdefghijklmnop", 16);
  // *h is read afresh after each resize instead of being kept in a variable, so the test does not
  // depend on the storage staying put.
  ASSERT_EQ(SetHandleSize(h, 100000), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(*h), 16), "abcdefghijklmnop") << "kept on growth";
  EXPECT_EQ(static_cast<const char*>(*h)[99999], 0) << "new bytes are zero";
  ASSERT_EQ(SetHandleSize(h, 3), 0);
  EXPECT_EQ(Contents(h), "abc");
  ASSERT_EQ(SetHandleSize(h, 0), 0);
  EXPECT_EQ(GetHandleSize(h), 0);
  EXPECT_NE(*h, nullptr) << "a live handle always has storage";
  DisposeHandle(h);
}

TEST(Handles, BadArguments) {
  EXPECT_EQ(NewHandle(-1), nullptr);
  EXPECT_EQ(GetHandleSize(nullptr), -1);
  EXPECT_EQ(SetHandleSize(nullptr, 4), -1);
  DisposeHandle(nullptr);
  Handle h = NewHandle(4);
  EXPECT_EQ(SetHandleSize(h, -1), -1);
  EXPECT_EQ(GetHandleSize(h), 4);
  DisposeHandle(h);
}

TEST(Handles, InsertHandItem) {
  struct Case {
    const char* what;
    int32_t position;
    const char* insert;
    int32_t result;
    const char* after;
  };
  const Case cases[] = {
      {"at the end", -1, "XY", 0, "abcdXY"},
      {"at the start", 0, "XY", 0, "XYabcd"},
      {"in the middle", 2, "XY", 0, "abXYcd"},
      {"nothing", 1, "", 0, "abcd"},
      {"past the end", 5, "XY", -1, "abcd"},
      {"negative but not -1", -2, "XY", -1, "abcd"},
  };
  // Positions count bytes from 0 to the size, with -1 meaning append. For "abcd", 4 would still be
  // the end and 5 is the first position refused.
  for (const Case& c : cases) {
    Handle h = HandleWith("abcd");
    EXPECT_EQ(InsertHandItem(c.position, h, int32_t(std::strlen(c.insert)), c.insert), c.result) << c.what;
    EXPECT_EQ(Contents(h), c.after) << c.what;
    DisposeHandle(h);
  }
  Handle h = HandleWith("abcd");
  // Growing the block must not lose the source: the four bytes at *h are both the input and part
  // of what is resized.
  EXPECT_EQ(InsertHandItem(-1, h, 4, *h), 0) << "source inside the block itself";
  EXPECT_EQ(Contents(h), "abcdabcd");
  EXPECT_EQ(InsertHandItem(-1, nullptr, 1, "x"), -1);
  EXPECT_EQ(InsertHandItem(-1, h, -1, "x"), -1);
  DisposeHandle(h);
}

TEST(Blocks, MoveAndFill) {
  char buffer[] = "0123456789";
  EXPECT_EQ(KelBlockMove(buffer, buffer + 2, 5), 0);
  // "01234" lands at index 2. A plain forward byte copy would reread bytes it had just written and
  // give "0101010789".
  EXPECT_STREQ(buffer, "0101234789") << "overlapping ranges";
  EXPECT_EQ(FillMem(buffer + 1, 3, 'z'), 0);
  EXPECT_STREQ(buffer, "0zzz234789");
  EXPECT_EQ(KelBlockMove(nullptr, buffer, 1), -1);
  EXPECT_EQ(FillMem(buffer, -1, 0), -1);
  EXPECT_EQ(KelBlockMove(nullptr, nullptr, 0), 0);
}

TEST(Packing, RoundTripsAndShrinksRuns) {
  const std::string cases[] = {
      "", "a", "ab", "aa", std::string(1000, 'x'), "abcabcabc",
      std::string(129, 'q') + "xyz" + std::string(3, '\0') + std::string(300, 'r'),
      std::string("\x80\x81\x80\x80", 4),
  };
  for (const std::string& original : cases) {
    Handle h = HandleWith(original);
    ASSERT_EQ(PackHandle(h), 0);
    // Only the 1000-byte run reaches this check; the mixed case is 129 + 3 + 3 + 300 = 435 bytes
    // long.
    if (original.size() >= 1000) {
      EXPECT_LT(GetHandleSize(h), 40) << "runs are packed";
    }
    ASSERT_EQ(UnpackHandle(h), 0);
    EXPECT_EQ(Contents(h), original);
    DisposeHandle(h);
  }
}

TEST(Packing, MalformedBlocksAreRefusedAndLeftAlone) {
  // Lengths are explicit because the blocks contain zeros. The literals are split before "ab"
  // because a hex escape would swallow those letters as digits.
  const std::string cases[] = {
      std::string("\x01\x00", 2),                     // shorter than the size header
      std::string("\x05\x00\x00\x00\x02" "ab", 7),     // literal runs past the end
      std::string("\x05\x00\x00\x00\xFF", 5),          // repeat without its byte
      std::string("\x01\x00\x00\x00\x00" "ab", 7),     // more bytes than the header says
      std::string("\x09\x00\x00\x00\x00" "a", 6),      // fewer bytes than the header says
  };
  for (const std::string& bad : cases) {
    Handle h = HandleWith(bad);
    EXPECT_EQ(UnpackHandle(h), -1);
    EXPECT_EQ(Contents(h), bad);
    DisposeHandle(h);
  }
  EXPECT_EQ(PackHandle(nullptr), -1);
  EXPECT_EQ(UnpackHandle(nullptr), -1);
}

}  // namespace
