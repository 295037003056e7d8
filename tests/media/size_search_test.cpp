// The size search against trials made up to shrink with the lossy level, the colours and
// without dithering, each at a cost in error: it takes the setting nearest the source of
// those it measured to fit, and names the smallest size reached when nothing fits.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <tuple>

#include "gif/size_search.h"

namespace {

using kestrix::media::Error;
using kestrix::media::GifDither;
using kestrix::media::GifSizeChoice;
using kestrix::media::gif::BlockError;
using kestrix::media::gif::ChooseForSize;
using kestrix::media::gif::Trial;

// A GIF of 1,000,000 bytes at lossy 0 and 256 colours, a third smaller at level 100; with
// fewer colours, smaller in proportion to their bits; undithered, a quarter smaller. The
// error grows with the level and with the colours given up, at the costs given, and
// undithered by a fixed amount.
struct MadeUp {
  double per_level = 1, per_colour_bit = 10, undithered = 25;

  Trial operator()(int lossy, int colours, GifDither dither) const {
    const double bits = std::log2(double(colours));
    const double shrink = dither == GifDither::kNone ? 0.75 : 1.0;
    const auto bytes = uint64_t(1000000.0 * shrink * (1 - lossy / 300.0) * (0.2 + 0.8 * bits / 8.0) + colours);
    const double error = per_level * lossy + per_colour_bit * (8 - bits) + (dither == GifDither::kNone ? undithered : 0);
    return {bytes, error};
  }
};

struct Chosen {
  GifSizeChoice choice;
  size_t trials;
};

Chosen Choose(uint64_t most, int colours, const MadeUp& made_up) {
  std::set<std::tuple<int, int, GifDither>> tried;
  const GifSizeChoice choice = ChooseForSize(most, colours, GifDither::kDiffusion, [&](int lossy, int count, GifDither dither) {
    EXPECT_TRUE(tried.emplace(lossy, count, dither).second) << "tried twice";
    EXPECT_TRUE(lossy >= 0 && lossy <= 100 && count >= 2 && count <= colours) << lossy << " " << count;
    return made_up(lossy, count, dither);
  });
  EXPECT_EQ(choice.bytes, made_up(choice.lossy, choice.colours, choice.dither).bytes);
  EXPECT_LE(choice.bytes, most);
  return {choice, tried.size()};
}

TEST(SizeSearch, TakesTheNearestSettingThatFits) {
  const MadeUp costly_colours{1, 40, 100}, costly_levels{1, 2, 100}, cheap_undithered{1, 40, 1};
  struct Case {
    const char* name;
    uint64_t most;
    MadeUp made_up;
    int lossy, colours;
    GifDither dither;
  };
  const Case cases[] = {
      {"lossless fits", 2000000, costly_colours, 0, 256, GifDither::kDiffusion},
      {"exactly the lossless size", 1000256, costly_colours, 0, 256, GifDither::kDiffusion},
      {"colours kept, the lowest level that fits", 900000, costly_colours, 31, 256, GifDither::kDiffusion},
      {"colours given up before levels", 900000, costly_levels, 0, 108, GifDither::kDiffusion},
      {"undithered where that costs least", 900000, cheap_undithered, 0, 256, GifDither::kNone},
      {"few colours, undithered, at the smallest", 190000, costly_colours, 47, 2, GifDither::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Chosen chosen = Choose(c.most, 256, c.made_up);
    EXPECT_EQ(chosen.choice.lossy, c.lossy);
    EXPECT_EQ(chosen.choice.colours, c.colours);
    EXPECT_EQ(chosen.choice.dither, c.dither);
    EXPECT_LE(chosen.trials, 80u);
  }
}

// A size that does not fall everywhere: the choice is still one measured to fit.
TEST(SizeSearch, NeverChoosesASettingItDidNotMeasureToFit) {
  const auto bumpy = [](int lossy, int colours, GifDither dither) {
    Trial t = MadeUp{}(lossy, colours, dither);
    t.bytes += uint64_t(lossy % 10) * 40000;
    return t;
  };
  for (uint64_t most = 200000; most <= 1100000; most += 50000) {
    SCOPED_TRACE(most);
    const GifSizeChoice chosen = ChooseForSize(most, 256, GifDither::kDiffusion, bumpy);
    EXPECT_LE(chosen.bytes, most);
    EXPECT_EQ(chosen.bytes, bumpy(chosen.lossy, chosen.colours, chosen.dither).bytes);
  }
}

TEST(SizeSearch, NamesTheSmallestSizeWhenNothingFits) {
  try {
    ChooseForSize(1000, 256, GifDither::kDiffusion, MadeUp{});
    FAIL() << "a size of 1000 bytes was met";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "no setting makes the GIF fit in 1000 bytes: the smallest, 2 colours at lossy "
                                     "level 100 undithered, is " +
                                         std::to_string(MadeUp{}(100, 2, GifDither::kNone).bytes) + " bytes");
  }
}

// What a blur sees: a grey dithered as black and white is near it, a grey one level off
// everywhere further, and a wrong colour in a few blocks further still.
TEST(SizeSearch, BlockErrorWeighsWhatABlurShows) {
  constexpr int kWidth = 16, kHeight = 8;
  const std::vector<kestrix::media::gif::Rgb> palette = {{0, 0, 0}, {255, 255, 255}, {127, 127, 127}, {128, 128, 128}};
  std::vector<uint8_t> grey(kWidth * kHeight * 4);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = i % 4 == 3 ? 255 : 128;
  const auto error_of = [&](auto index_at) {
    std::vector<uint8_t> indices(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) indices[size_t(y * kWidth + x)] = uint8_t(index_at(x, y));
    BlockError error(palette, kWidth, kHeight);
    error.Add(grey.data(), indices.data());
    return error.Total();
  };
  const double exact = error_of([](int, int) { return 3; });
  const double dithered = error_of([](int x, int y) { return (x + y) % 2; });
  const double level_off = error_of([](int, int) { return 2; });
  const double blocks_off = error_of([](int x, int y) { return x < 4 && y < 4 ? 0 : 3; });
  EXPECT_EQ(exact, 0);
  EXPECT_LT(dithered, level_off);
  EXPECT_LT(level_off, blocks_off);
}

}  // namespace
