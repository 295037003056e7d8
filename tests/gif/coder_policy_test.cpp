// The writer's coder policy, read back by the tests' own decoder: every pixel as sent
// (or as its alternative), at the code size asked for, and the bytes of the fixed
// policy those of EncodeGIF.
#include <gtest/gtest.h>

#include "gif/coder_policy_cases.h"
#include "gif/gif_reader.h"

namespace {

using kx::test::PolicyCase;
using kx::test::PolicyCases;
using kx::test::PolicyGif;

TEST(CoderPolicy, EveryPixelReadsBack) {
  for (const PolicyCase& c : PolicyCases()) {
    SCOPED_TRACE(c.name);
    const kx::test::ReadGif gif = kx::test::GifReader(PolicyGif(c, c.policy)).Read();
    ASSERT_EQ(gif.error, "");
    ASSERT_EQ(gif.frames.size(), 1u);
    EXPECT_EQ(gif.frames[0].minCodeSize, c.Root());
    EXPECT_TRUE(c.Accepts(gif.frames[0].pixels));
  }
}

TEST(CoderPolicy, FixedPolicyGivesTheExportsBytes) {
  for (const PolicyCase& c : PolicyCases()) {
    if (!c.alternative.empty()) continue;
    kx::test::FrameOptions o;
    o.depth = c.depth;
    o.interlaced = c.interlaced;
    EXPECT_EQ(PolicyGif(c, kx::gif::kFixedPolicy), kx::test::SingleFrameGif(c.image, o)) << c.name;
  }
}

// Rows seen before the table filled are what a kept table is for: a fresh one would
// have to learn them again.
TEST(CoderPolicy, KeptTableCodesRowsSeenBeforeShorter) {
  const PolicyCase c = PolicyCases()[1];
  ASSERT_EQ(c.name, "rows-again-keep-the-full-table");
  const kx::gif::CoderPolicy clearing = {kx::gif::FullTable::kClearWhenFull, 0};
  EXPECT_LT(double(PolicyGif(c, c.policy).size()), 0.99 * double(PolicyGif(c, clearing).size()));
}

// Sending a pixel as its alternative is a choice the coder makes only to go on with a
// string: scrolled text, whose unchanged pixels may go either way, codes shorter so.
TEST(CoderPolicy, AlternativesShortenTheCoding) {
  for (const PolicyCase& c : PolicyCases()) {
    if (c.alternative.empty()) continue;
    PolicyCase own = c;
    own.alternative.clear();
    EXPECT_LT(PolicyGif(c, c.policy).size(), PolicyGif(own, c.policy).size()) << c.name;
  }
}

}  // namespace
