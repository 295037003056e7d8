#include "gif/palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gif/frame_mapper.h"
#include "gif_frames.h"
#include "kestrix/media/error.h"

namespace {

using namespace kestrix::media::gif;
using kestrix::media::Error;
using kestrix::media::ErrorKind;
using kxtest::Frame;

std::set<uint32_t> DistinctOf(const Frame& f) {
  std::set<uint32_t> colours;
  for (size_t i = 0; i < f.Pixels(); ++i) {
    const Rgb c = f.At(i);
    colours.insert((uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b);
  }
  return colours;
}

struct ExactCase {
  std::string name;
  Frame frame;
  size_t colours;
};

// Sources whose colours fit come back exactly, every pixel, whatever the dithering.
TEST(ColourCounter, ColoursThatFitAreKeptExactly) {
  const std::vector<ExactCase> cases = {
      {"190-colour bars", kxtest::SmpteBars(), 190},
      {"256-level grey ramp", kxtest::GreyRamp(), 256},
      {"one colour", kxtest::Filled(5, 3, Rgb{10, 20, 30}), 1},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(DistinctOf(c.frame).size(), c.colours);
    ColourCounter counter;
    counter.Add(c.frame.bgra.data(), c.frame.Pixels(), AlphaRule{});
    EXPECT_EQ(counter.Distinct(), c.colours);
    const std::vector<Rgb> palette = counter.MakePalette(256);
    ASSERT_EQ(palette.size(), c.colours);
    for (Dither dither : {Dither::kNone, Dither::kOrdered, Dither::kDiffusion}) {
      FrameMapper mapper(palette, c.frame.width, c.frame.height, dither, AlphaRule{}, -1);
      std::vector<uint8_t> indices(c.frame.Pixels());
      kxtest::MapWholeFrame(mapper, c.frame.width, c.frame.height, c.frame.bgra.data(), nullptr, nullptr,
                            indices.data());
      const std::vector<Rgb> shown = kxtest::Shown(indices, palette);
      for (size_t i = 0; i < shown.size(); ++i) ASSERT_EQ(shown[i], c.frame.At(i)) << "pixel " << i;
    }
  }
}

// Counters filled on several threads and merged give the palette one counter would.
TEST(ColourCounter, MergedCountersMatchOne) {
  const Frame frame = kxtest::Gradient(96, 64);
  ColourCounter whole;
  whole.Add(frame.bgra.data(), frame.Pixels(), AlphaRule{});
  ColourCounter merged;
  const size_t third = frame.Pixels() / 3;
  for (size_t start = 0; start < frame.Pixels(); start += third) {
    ColourCounter part;
    part.Add(frame.bgra.data() + start * 4, std::min(third, frame.Pixels() - start), AlphaRule{});
    merged.Merge(part);
  }
  EXPECT_EQ(merged.Distinct(), whole.Distinct());
  EXPECT_EQ(merged.MakePalette(64), whole.MakePalette(64));
  // A counter merged into itself counts everything twice: the same colours, in the same
  // proportions.
  ColourCounter doubled = whole;
  doubled.Merge(doubled);
  EXPECT_EQ(doubled.Distinct(), whole.Distinct());
  EXPECT_EQ(doubled.MakePalette(64), whole.MakePalette(64));
}

// Pixels the rule makes transparent are not counted.
TEST(ColourCounter, CountsOnlyPixelsTheRuleKeeps) {
  struct Case {
    std::string name;
    AlphaRule rule;
    size_t colours;
  };
  // Alpha 0, 1, 100, 200, 255, each with a colour of its own.
  Frame frame(5, 1);
  const uint8_t alphas[5] = {0, 1, 100, 200, 255};
  for (int x = 0; x < 5; ++x) frame.Set(x, 0, Rgb{uint8_t(x * 40), 0, 0}, alphas[x]);
  const std::vector<Case> cases = {
      {"opaque counts all", AlphaRule{AlphaMode::kOpaque, 128}, 5},
      {"threshold 128", AlphaRule{AlphaMode::kThreshold, 128}, 2},
      {"threshold 100 keeps 100", AlphaRule{AlphaMode::kThreshold, 100}, 3},
      {"dithered counts what the pattern can keep", AlphaRule{AlphaMode::kDithered, 128}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColourCounter counter;
    counter.Add(frame.bgra.data(), frame.Pixels(), c.rule);
    EXPECT_EQ(counter.Distinct(), c.colours);
  }
}

// Pixels of random colours, each channel below levels: a dark, noisy clip.
Frame DarkNoise(int levels) {
  Frame f(128, 128);
  std::mt19937 random(3);
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x)
      f.Set(x, y, Rgb{uint8_t(random() % levels), uint8_t(random() % levels), uint8_t(random() % levels)});
  return f;
}

// Two tight clusters of noisy colours, dark and light: far more colours than cells.
Frame TwoClusters() {
  Frame f(128, 128);
  std::mt19937 random(5);
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const int base = x < 64 ? 10 : 240;
      auto level = [&] { return uint8_t(base - 3 + int(random() % 7)); };
      f.Set(x, y, Rgb{level(), level(), level()});
    }
  return f;
}

// More colours than fit: as many entries as asked, each the mean of real colours, and a
// mapping close to the source, however narrow the range of levels the colours use.
TEST(ColourCounter, QuantisesWhatDoesNotFit) {
  struct Case {
    std::string name;
    Frame frame;
    size_t colours;
    double max_error;  // mean absolute error per channel, no dithering
  };
  const std::vector<Case> cases = {
      {"gradient, 1 colour", kxtest::Gradient(128, 128), 1, 80},
      {"gradient, 16 colours", kxtest::Gradient(128, 128), 16, 16},
      {"gradient, 256 colours", kxtest::Gradient(128, 128), 256, 4},
      {"dark noise of 16 levels, 256 colours", DarkNoise(16), 256, 1},
      {"two clusters of noise, 256 colours", TwoClusters(), 256, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColourCounter counter;
    counter.Add(c.frame.bgra.data(), c.frame.Pixels(), AlphaRule{});
    ASSERT_GT(counter.Distinct(), 256u);
    const std::vector<Rgb> palette = counter.MakePalette(c.colours);
    EXPECT_EQ(palette.size(), c.colours);
    FrameMapper mapper(palette, c.frame.width, c.frame.height, Dither::kNone, AlphaRule{}, -1);
    std::vector<uint8_t> indices(c.frame.Pixels());
    kxtest::MapWholeFrame(mapper, c.frame.width, c.frame.height, c.frame.bgra.data(), nullptr, nullptr,
                          indices.data());
    const std::vector<Rgb> shown = kxtest::Shown(indices, palette);
    double error = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
      const Rgb s = c.frame.At(i);
      error += std::abs(s.r - shown[i].r) + std::abs(s.g - shown[i].g) + std::abs(s.b - shown[i].b);
    }
    EXPECT_LT(error / double(shown.size() * 3), c.max_error);
  }
}

// Opaque pixels, each of a colour of its own.
std::vector<uint8_t> DistinctColours(size_t pixels) {
  std::vector<uint8_t> bgra(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t c = uint32_t(i * 2654435761u) & 0xFFFFFF;  // an odd multiplier: all distinct
    bgra[i * 4] = uint8_t(c), bgra[i * 4 + 1] = uint8_t(c >> 8), bgra[i * 4 + 2] = uint8_t(c >> 16);
    bgra[i * 4 + 3] = 255;
  }
  return bgra;
}

// A counter fed more distinct colours than its hash holds folds them into cells and still
// makes a full palette; merging such a counter works both ways.
TEST(ColourCounter, ManyColoursStayBounded) {
  const size_t pixels = ColourCounter::kMaxExactColours + 4096;
  const std::vector<uint8_t> bgra = DistinctColours(pixels);
  ColourCounter counter;
  counter.Add(bgra.data(), pixels, AlphaRule{});
  EXPECT_EQ(counter.Distinct(), ColourCounter::kMaxExactColours + 1);
  EXPECT_EQ(counter.MakePalette(256).size(), 256u);
  ColourCounter small;
  small.Add(bgra.data(), 1000, AlphaRule{});
  ColourCounter into_small = small;
  into_small.Merge(counter);
  counter.Merge(small);
  EXPECT_EQ(into_small.MakePalette(256), counter.MakePalette(256));
}

// Many exact colours merged into a counter of few, as the counter of a plain first frame
// takes those of the others, count as one counter would (and at once: read in slot
// order, a larger hash's colours must not pile up in one run of a smaller one).
TEST(ColourCounter, MergesManyColoursIntoFew) {
  const size_t pixels = ColourCounter::kMaxExactColours / 2;
  const std::vector<uint8_t> bgra = DistinctColours(pixels);
  ColourCounter many, few;
  many.Add(bgra.data(), pixels, AlphaRule{});
  few.Add(bgra.data(), 1000, AlphaRule{});
  few.Merge(many);
  many.Add(bgra.data(), 1000, AlphaRule{});
  EXPECT_EQ(few.Distinct(), pixels);
  EXPECT_EQ(few.MakePalette(256), many.MakePalette(256));
}

// Runs of one colour of any length, across the sixteen pixels the counter compares at
// once and across the hash's growth, count as their pixels one by one do; a run the
// alpha rule drops counts nothing.
TEST(ColourCounter, CountsRunsAsTheirPixels) {
  std::vector<uint8_t> bgra;
  for (uint32_t run = 0; run < 3000; ++run) {
    const uint32_t c = run * 2654435761u;
    const uint8_t px[4] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(run % 5 == 0 ? 0 : 255)};
    for (uint32_t n = 0; n < run % 37 + 1; ++n) bgra.insert(bgra.end(), px, px + 4);
  }
  const size_t pixels = bgra.size() / 4;
  const AlphaRule rule{AlphaMode::kThreshold, 128};
  ColourCounter runs, one_by_one;
  runs.Add(bgra.data(), pixels, rule);
  for (size_t i = 0; i < pixels; ++i) one_by_one.Add(&bgra[i * 4], 1, rule);
  EXPECT_EQ(runs.Distinct(), 2400u);
  EXPECT_EQ(runs.MakePalette(256), one_by_one.MakePalette(256));
}

// A counter done with gives the palette MakePalette would, whether its colours fit, are
// quantised from its hash, or were folded into cells, and is left empty.
TEST(ColourCounter, TakePaletteMakesTheSamePalette) {
  const struct {
    const char* name;
    size_t pixels;
    size_t colours;
  } cases[] = {
      {"colours that fit", 200, 256},
      {"quantised from the hash", 5000, 64},
      {"folded into cells", ColourCounter::kMaxExactColours + 4096, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bgra = DistinctColours(c.pixels);
    ColourCounter counter;
    counter.Add(bgra.data(), c.pixels, AlphaRule{});
    const std::vector<Rgb> made = counter.MakePalette(c.colours);
    EXPECT_EQ(counter.TakePalette(c.colours), made);
    EXPECT_EQ(counter.Distinct(), 0u);
  }
}

TEST(ColourCounter, EmptyAndOutOfRange) {
  ColourCounter counter;
  EXPECT_EQ(counter.MakePalette(256), (std::vector<Rgb>{Rgb{0, 0, 0}}));
  for (size_t bad : {size_t(0), size_t(257)}) {
    for (bool take : {false, true}) {
      try {
        take ? counter.TakePalette(bad) : counter.MakePalette(bad);
        ADD_FAILURE() << bad << " colours accepted";
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::kArgument);
      }
    }
  }
}

}  // namespace
