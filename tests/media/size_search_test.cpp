// The size search against sizes made up to fall with the lossy level and the colours:
// it takes the highest quality that fits, only a setting it measured, and names the
// smallest size reached when nothing fits.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "gif/size_search.h"

namespace {

using kestrix::media::Error;
using kestrix::media::GifSizeChoice;
using kestrix::media::gif::ChooseForSize;

// A GIF of 1,000,000 bytes at lossy 0 and 256 colours, a third smaller at level 100;
// with fewer colours, smaller in proportion to their bits.
uint64_t MadeUpSize(int lossy, int colours) {
  int bits = 1;
  while ((1 << bits) < colours) ++bits;
  return uint64_t(1000000.0 * (1 - lossy / 300.0) * (0.2 + 0.8 * bits / 8.0) + colours);
}

TEST(SizeSearch, TakesTheHighestQualityThatFits) {
  struct Case {
    const char* name;
    uint64_t most;
    int colours;
    int lossy;
    int chosen_colours;
  };
  const Case cases[] = {
      {"lossless fits", 2000000, 256, 0, 256},
      {"exactly the lossless size", MadeUpSize(0, 256), 256, 0, 256},
      {"a lossy level fits", 900000, 256, 35, 256},
      {"the highest level only", MadeUpSize(100, 256), 256, 100, 256},
      {"fewer colours", 600000, 256, 80, 64},
      {"fewer colours from fewer asked", 400000, 64, 65, 8},
      {"the fewest colours", MadeUpSize(100, 2), 256, 100, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::pair<int, int>> tried;
    const GifSizeChoice chosen = ChooseForSize(c.most, c.colours, [&](int lossy, int colours) {
      EXPECT_TRUE(tried.emplace(lossy, colours).second) << "tried twice";
      EXPECT_GE(lossy, 0);
      EXPECT_LE(lossy, 100);
      EXPECT_GE(colours, 2);
      EXPECT_LE(colours, c.colours);
      return MadeUpSize(lossy, colours);
    });
    EXPECT_EQ(chosen.lossy, c.lossy);
    EXPECT_EQ(chosen.colours, c.chosen_colours);
    EXPECT_EQ(chosen.bytes, MadeUpSize(chosen.lossy, chosen.colours));
    EXPECT_LE(chosen.bytes, c.most);
    EXPECT_LE(tried.size(), 20u);
  }
}

// A size that does not fall everywhere: the choice is still one measured to fit.
TEST(SizeSearch, NeverChoosesASettingItDidNotMeasureToFit) {
  const auto bumpy = [](int lossy, int colours) { return MadeUpSize(lossy, colours) + uint64_t(lossy % 10) * 40000; };
  for (uint64_t most = 300000; most <= 1100000; most += 50000) {
    SCOPED_TRACE(most);
    const GifSizeChoice chosen = ChooseForSize(most, 256, bumpy);
    EXPECT_LE(chosen.bytes, most);
    EXPECT_EQ(chosen.bytes, bumpy(chosen.lossy, chosen.colours));
  }
}

TEST(SizeSearch, NamesTheSmallestSizeWhenNothingFits) {
  try {
    ChooseForSize(1000, 256, MadeUpSize);
    FAIL() << "a size of 1000 bytes was met";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "no setting makes the GIF fit in 1000 bytes: the smallest, 2 colours at lossy "
                                     "level 100, is " + std::to_string(MadeUpSize(100, 2)) + " bytes");
  }
}

}  // namespace
