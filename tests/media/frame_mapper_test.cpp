#include "gif/frame_mapper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gif/palette.h"
#include "gif/palette_search.h"
#include "gif_frames.h"
#include "kestrix/media/error.h"

namespace {

using namespace kestrix::media::gif;
using kestrix::media::Error;
using kestrix::media::ErrorKind;
using kxtest::Frame;

std::vector<uint8_t> MapFrame(const FrameMapper& mapper, const Frame& f, const Frame* previous = nullptr,
                              const std::vector<uint8_t>* previous_indices = nullptr) {
  std::vector<uint8_t> indices(f.Pixels());
  kxtest::MapWholeFrame(mapper, f.width, f.height, f.bgra.data(), previous ? previous->bgra.data() : nullptr,
                        previous_indices ? previous_indices->data() : nullptr, indices.data());
  return indices;
}

std::vector<Rgb> Greys(std::initializer_list<int> levels) {
  std::vector<Rgb> out;
  for (int v : levels) out.push_back(Rgb{uint8_t(v), uint8_t(v), uint8_t(v)});
  return out;
}

// The nearest entry by a look at every entry; the first of equally near ones.
uint8_t BruteNearest(const std::vector<Rgb>& palette, Rgb c) {
  int best = 0, best_distance = 1 << 30;
  for (size_t i = 0; i < palette.size(); ++i) {
    const int dr = c.r - palette[i].r, dg = c.g - palette[i].g, db = c.b - palette[i].b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < best_distance) best = int(i), best_distance = d;
  }
  return uint8_t(best);
}

struct PaletteCase {
  std::string name;
  std::vector<Rgb> palette;
};

// Palettes whose nearest entries are hard to find: many candidates a cell, ties.
std::vector<PaletteCase> HardPalettes(std::mt19937& random) {
  auto colour = [&] { return Rgb{uint8_t(random()), uint8_t(random()), uint8_t(random())}; };
  std::vector<Rgb> crowded;
  for (int i = 0; i < 256; ++i) crowded.push_back(colour());
  std::vector<Rgb> clustered;  // near one another, so cells have many candidates
  for (int i = 0; i < 200; ++i) clustered.push_back(Rgb{uint8_t(100 + random() % 24), uint8_t(random() % 24), 50});
  std::vector<Rgb> ramp;  // every grey: most colours tie or nearly tie between a few
  for (int v = 0; v < 256; ++v) ramp.push_back(Rgb{uint8_t(v), uint8_t(v), uint8_t(v)});
  std::vector<Rgb> twice;  // each entry twice, the copies far apart in the palette
  for (int i = 0; i < 128; ++i) twice.push_back(crowded[size_t(i)]);
  for (int i = 0; i < 128; ++i) twice.push_back(crowded[size_t(i)]);
  return {
      {"256 random entries", crowded},
      {"200 clustered entries", clustered},
      {"a ramp of 256 greys", ramp},
      {"128 entries, each twice", twice},
      {"two greys, ties between", Greys({10, 20})},
      {"one entry", Greys({128})},
      {"repeated entries", Greys({50, 50, 200, 200})},
  };
}

// Every answer is the nearest entry whether the search compares each colour with every
// entry, finds its cells at once, or finds them part way through the lookups.
TEST(PaletteSearch, ScanAndCellsGiveTheNearestEntry) {
  std::mt19937 random(30);
  const std::vector<std::pair<std::string, uint64_t>> budgets = {
      {"cells at once", 0},
      {"cells after a few thousand entries", 5000},
      {"every entry each time", std::numeric_limits<uint64_t>::max()},
  };
  std::vector<Rgb> colours;
  for (int i = 0; i < 20000; ++i) colours.push_back(Rgb{uint8_t(random()), uint8_t(random()), uint8_t(random())});
  for (int v = 0; v < 256; ++v) colours.push_back(Rgb{uint8_t(v), uint8_t(v), uint8_t(v)});
  for (const PaletteCase& c : HardPalettes(random))
    for (const auto& [budget_name, budget] : budgets) {
      SCOPED_TRACE(c.name + ", " + budget_name);
      const PaletteSearch search(c.palette, budget);
      for (const Rgb& colour : colours)
        ASSERT_EQ(search.Nearest(colour.r, colour.g, colour.b), BruteNearest(c.palette, colour));
    }
}

// Without dithering each pixel gets exactly the nearest entry, ties to the first.
TEST(FrameMapper, NoDitherFindsTheNearestEntry) {
  std::mt19937 random(14);
  auto colour = [&] { return Rgb{uint8_t(random()), uint8_t(random()), uint8_t(random())}; };
  const std::vector<PaletteCase> cases = HardPalettes(random);
  Frame frame(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      frame.Set(x, y, y < 2 ? Rgb{uint8_t(x / 4 + 7), uint8_t(x / 4 + 7), uint8_t(x / 4 + 7)} : colour());
  for (const PaletteCase& c : cases) {
    SCOPED_TRACE(c.name);
    FrameMapper mapper(c.palette, frame.width, frame.height, Dither::kNone, AlphaRule{}, -1);
    const std::vector<uint8_t> indices = MapFrame(mapper, frame);
    for (size_t i = 0; i < indices.size(); ++i) ASSERT_EQ(indices[i], BruteNearest(c.palette, frame.At(i))) << i;
  }
}

// A flat grey between two entries averages to itself over an area, whether it lies
// just above an entry (negative errors) or just below one (positive), and only the two
// entries around it appear: no specks of far entries.
TEST(FrameMapper, DiffusionAveragesBothSigns) {
  const std::vector<Rgb> palette = Greys({0, 64, 128, 255});
  for (int level : {65, 70, 90, 96, 100, 122, 127}) {
    SCOPED_TRACE(level);
    const Frame frame = kxtest::Filled(96, 96, Rgb{uint8_t(level), uint8_t(level), uint8_t(level)});
    FrameMapper mapper(palette, frame.width, frame.height, Dither::kDiffusion, AlphaRule{}, -1);
    const std::vector<uint8_t> indices = MapFrame(mapper, frame);
    double sum = 0;
    for (uint8_t i : indices) {
      ASSERT_TRUE(i == 1 || i == 2) << "entry " << int(i);
      sum += palette[i].r;
    }
    EXPECT_NEAR(sum / double(indices.size()), level, 0.5);
  }
}

// Passing on a share of each error: a grey near an entry stays flat at it, where the
// whole error mixes in the next entry; a grey between them still mixes both, about its
// level; the whole share is plain Floyd-Steinberg.
TEST(FrameMapper, ShareOfTheErrorLeavesNearGreysFlat) {
  const std::vector<Rgb> palette = Greys({0, 64, 128, 255});
  struct Case {
    int level, share;
    bool mixed;
  };
  const std::vector<Case> cases = {{70, 16, true}, {70, 8, false}, {122, 6, false},
                                   {96, 8, true},  {96, 12, true}, {80, 12, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " at a share of " + std::to_string(c.share));
    const Frame frame = kxtest::Filled(96, 96, Rgb{uint8_t(c.level), uint8_t(c.level), uint8_t(c.level)});
    const FrameMapper mapper(palette, frame.width, frame.height, Dither::kDiffusion, AlphaRule{}, -1, c.share);
    const std::vector<uint8_t> indices = MapFrame(mapper, frame);
    double sum = 0;
    size_t seen[2] = {0, 0};
    for (uint8_t i : indices) {
      ASSERT_TRUE(i == 1 || i == 2) << "entry " << int(i);
      sum += palette[i].r;
      ++seen[i - 1];
    }
    EXPECT_EQ(seen[0] > 0 && seen[1] > 0, c.mixed);
    if (c.mixed) {
      EXPECT_NEAR(sum / double(indices.size()), c.level, 4);
    }
  }
  const Frame gradient = kxtest::Gradient(80, 70);
  const FrameMapper whole(palette, gradient.width, gradient.height, Dither::kDiffusion, AlphaRule{}, -1);
  const FrameMapper all(palette, gradient.width, gradient.height, Dither::kDiffusion, AlphaRule{}, -1, kWholeError);
  EXPECT_EQ(MapFrame(whole, gradient), MapFrame(all, gradient));
}

// A colour off the line between two close entries leaves an error that no mix of them
// can pay off; it must not build up until a far entry of another hue shows as a speck.
TEST(FrameMapper, DiffusionMakesNoSpecksOfFarEntries) {
  const std::vector<Rgb> palette = {Rgb{100, 100, 0}, Rgb{110, 110, 0}, Rgb{60, 0, 120}};
  const Frame frame = kxtest::Filled(96, 96, Rgb{104, 104, 40});
  FrameMapper mapper(palette, frame.width, frame.height, Dither::kDiffusion, AlphaRule{}, -1);
  double red = 0;
  for (uint8_t i : MapFrame(mapper, frame)) {
    ASSERT_NE(i, 2) << "a speck of the far entry";
    red += palette[i].r;
  }
  EXPECT_NEAR(red / double(frame.Pixels()), 104, 0.5);
}

// Pixels the source leaves unchanged keep their index from the frame before, whatever
// the dithering, while changed pixels are mapped afresh.
TEST(FrameMapper, UnchangedPixelsKeepTheirIndex) {
  const Frame first = kxtest::Gradient(80, 70);
  Frame second = first;
  for (int y = 20; y < 40; ++y)
    for (int x = 30; x < 60; ++x) second.Set(x, y, Rgb{uint8_t(x * 3), 90, uint8_t(y * 5)});
  ColourCounter counter;
  counter.Add(first.bgra.data(), first.Pixels(), AlphaRule{});
  counter.Add(second.bgra.data(), second.Pixels(), AlphaRule{});
  const std::vector<Rgb> palette = counter.MakePalette(32);
  for (Dither dither : {Dither::kNone, Dither::kOrdered, Dither::kDiffusion}) {
    SCOPED_TRACE(int(dither));
    FrameMapper mapper(palette, first.width, first.height, dither, AlphaRule{}, -1);
    const std::vector<uint8_t> before = MapFrame(mapper, first);
    const std::vector<uint8_t> after = MapFrame(mapper, second, &first, &before);
    size_t changed_source = 0;
    for (size_t i = 0; i < first.Pixels(); ++i) {
      if (first.At(i) == second.At(i)) {
        ASSERT_EQ(after[i], before[i]) << "pixel " << i;
      } else {
        ++changed_source;
      }
    }
    EXPECT_GT(changed_source, 0u);
    // The changed area is mapped as a frame of its own would be where dithering has no
    // memory, so a still frame repeated maps to the same indices.
    EXPECT_EQ(MapFrame(mapper, first, &first, &before), before);
  }
}

// Under kDithered a translucent area shows about alpha/255 of its pixels, each in the
// pixel's own colour, not darkened toward black; the rest take the transparent index.
TEST(FrameMapper, DitheredAlphaKeepsTheColour) {
  const Rgb colour{200, 40, 90};
  const std::vector<Rgb> palette = {Rgb{0, 0, 0}, Rgb{100, 20, 45}, colour};
  constexpr int kTransparent = 3;
  for (int alpha : {0, 1, 64, 128, 200, 254, 255}) {
    SCOPED_TRACE(alpha);
    const Frame frame = kxtest::Filled(64, 64, colour, uint8_t(alpha));
    for (Dither dither : {Dither::kNone, Dither::kOrdered, Dither::kDiffusion}) {
      FrameMapper mapper(palette, frame.width, frame.height, dither, AlphaRule{AlphaMode::kDithered, 128},
                         kTransparent);
      size_t opaque = 0;
      for (uint8_t i : MapFrame(mapper, frame)) {
        ASSERT_TRUE(i == 2 || i == kTransparent) << int(i);
        opaque += i == 2;
      }
      EXPECT_NEAR(double(opaque) / double(frame.Pixels()), alpha / 255.0, 1.0 / 64);
    }
  }
}

TEST(FrameMapper, ThresholdMakesTransparent) {
  Frame frame(4, 1);
  const uint8_t alphas[4] = {0, 99, 100, 255};
  for (int x = 0; x < 4; ++x) frame.Set(x, 0, Rgb{255, 255, 255}, alphas[x]);
  FrameMapper mapper(Greys({0, 255}), 4, 1, Dither::kDiffusion, AlphaRule{AlphaMode::kThreshold, 100}, 7);
  EXPECT_EQ(MapFrame(mapper, frame), (std::vector<uint8_t>{7, 7, 1, 1}));
}

// After a light blur, which is how dithering is seen, both dithers are closer to a smooth
// gradient than plain nearest mapping, and diffusion the closest.
TEST(FrameMapper, DitheringImprovesTheBlurredPicture) {
  struct Case {
    std::string name;
    Frame frame;
    size_t colours;
  };
  const std::vector<Case> cases = {
      {"grey ramp, 8 greys", kxtest::GreyRamp(48), 8},
      {"colour gradient, 16 colours", kxtest::Gradient(128, 96), 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColourCounter counter;
    counter.Add(c.frame.bgra.data(), c.frame.Pixels(), AlphaRule{});
    const std::vector<Rgb> palette = counter.MakePalette(c.colours);
    double error[3];
    for (Dither dither : {Dither::kNone, Dither::kOrdered, Dither::kDiffusion}) {
      FrameMapper mapper(palette, c.frame.width, c.frame.height, dither, AlphaRule{}, -1);
      error[int(dither)] = kxtest::BlurredError(c.frame, kxtest::Shown(MapFrame(mapper, c.frame), palette));
    }
    EXPECT_LT(error[int(Dither::kOrdered)], error[int(Dither::kNone)]);
    EXPECT_LT(error[int(Dither::kDiffusion)], error[int(Dither::kOrdered)]);
  }
}

// A mapper made like another for another height maps as one made from the palette, for
// every dither, and refuses a height no frame can have.
TEST(FrameMapper, MadeLikeAnotherMapsTheSame) {
  const Frame frame = kxtest::Gradient(96, 40);
  ColourCounter counter;
  counter.Add(frame.bgra.data(), frame.Pixels(), AlphaRule{});
  const std::vector<Rgb> palette = counter.MakePalette(24);
  for (Dither dither : {Dither::kNone, Dither::kOrdered, Dither::kDiffusion}) {
    SCOPED_TRACE(int(dither));
    const FrameMapper taller(palette, frame.width, 64, dither, AlphaRule{AlphaMode::kThreshold, 128}, 30);
    const FrameMapper like(taller, frame.height);
    const FrameMapper made(palette, frame.width, frame.height, dither, AlphaRule{AlphaMode::kThreshold, 128}, 30);
    EXPECT_EQ(MapFrame(like, frame), MapFrame(made, frame));
    EXPECT_THROW(FrameMapper(taller, 0), Error);
  }
}

// A thread diffuses up to four runs of rows in step, and the writer maps bands of one to
// four runs: each way must give the indices of mapping every run on its own. Two frames,
// the second changed at random, so runs also keep indices of pixels left as they were.
TEST(FrameMapper, RunsMappedInStepMapAsEachAlone) {
  const int width = 150, height = 300, run = FrameMapper::kStrandRows;
  const Frame first = kxtest::Gradient(width, height);
  Frame second = first;
  std::mt19937 random(7);
  for (size_t i = 0; i < second.Pixels(); ++i)
    if (random() % 3) second.bgra[i * 4 + random() % 3] = uint8_t(random());
  ColourCounter counter;
  counter.Add(first.bgra.data(), first.Pixels(), AlphaRule{});
  counter.Add(second.bgra.data(), second.Pixels(), AlphaRule{});
  const FrameMapper whole(counter.MakePalette(40), width, height, Dither::kDiffusion, AlphaRule{}, -1);
  // Indices of the two frames, mapped in bands of band_rows rows, each by its own mapper.
  auto in_bands = [&](int band_rows) {
    std::vector<uint8_t> a(first.Pixels()), b(first.Pixels());
    for (int top = 0; top < height; top += band_rows) {
      const int rows = std::min(band_rows, height - top);
      const FrameMapper band(whole, rows);
      const size_t at = size_t(top) * width;
      kxtest::MapWholeFrame(band, width, rows, first.bgra.data() + at * 4, nullptr, nullptr, a.data() + at);
      kxtest::MapWholeFrame(band, width, rows, second.bgra.data() + at * 4, first.bgra.data() + at * 4, a.data() + at,
                            b.data() + at);
    }
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<uint8_t> alone = in_bands(run);
  for (int runs : {2, 3, 4, 5}) {
    SCOPED_TRACE(runs);
    EXPECT_EQ(in_bands(runs * run), alone);
  }
  EXPECT_EQ(in_bands(height), alone);
}

// Frames mapped side by side, their unchanged pixels given their indices afterwards in
// frame order, get the indices of frames mapped one after another. Every second pixel of
// each frame is changed, the rest kept, so both kinds meet in every row.
TEST(FrameMapper, FramesMappedTogetherMapAsEachAlone) {
  const int width = 90;
  for (int height : {40, 100, 200}) {
    SCOPED_TRACE(height);
    std::vector<Frame> frames(1, kxtest::Gradient(width, height));
    std::mt19937 random(11);
    for (int k = 1; k < 5; ++k) {
      frames.push_back(frames.back());
      for (size_t i = 0; i < frames.back().Pixels(); ++i)
        if (random() % 2) frames.back().bgra[i * 4 + random() % 3] = uint8_t(random());
    }
    ColourCounter counter;
    for (const Frame& f : frames) counter.Add(f.bgra.data(), f.Pixels(), AlphaRule{});
    const FrameMapper mapper(counter.MakePalette(30), width, height, Dither::kDiffusion, AlphaRule{}, -1);
    std::vector<std::vector<uint8_t>> alone{MapFrame(mapper, frames[0])};
    for (size_t k = 1; k < frames.size(); ++k) alone.push_back(MapFrame(mapper, frames[k], &frames[k - 1], &alone.back()));

    const size_t at_once = size_t(mapper.FramesAtOnce());
    EXPECT_EQ(at_once, height <= 64 ? 4u : height <= 128 ? 2u : 1u);
    std::vector<std::vector<uint8_t>> together(frames.size(), std::vector<uint8_t>(frames[0].Pixels(), 0));
    std::vector<std::vector<uint8_t>> rows_left(frames.size(), std::vector<uint8_t>(size_t(height), 0));
    const FrameMapper::Job first{frames[0].bgra.data(), nullptr, together[0].data(), rows_left[0].data()};
    mapper.MapTogether(&first, 1);
    for (size_t k = 1; k < frames.size(); k += at_once) {
      std::vector<FrameMapper::Job> jobs;
      for (size_t j = k; j < std::min(frames.size(), k + at_once); ++j)
        jobs.push_back({frames[j].bgra.data(), frames[j - 1].bgra.data(), together[j].data(), rows_left[j].data()});
      mapper.MapTogether(jobs.data(), int(jobs.size()));
    }
    for (size_t k = 1; k < frames.size(); ++k)
      FrameMapper::KeepUnchanged(frames[k].bgra.data(), frames[k - 1].bgra.data(), together[k - 1].data(),
                                 together[k].data(), width, height, rows_left[k].data());
    EXPECT_EQ(together, alone);
    const std::vector<FrameMapper::Job> mixed{{frames[1].bgra.data(), frames[0].bgra.data(), together[1].data(),
                                               rows_left[1].data()},
                                              first};
    if (at_once > 1) {
      EXPECT_THROW(mapper.MapTogether(mixed.data(), 2), Error);
    }
    const std::vector<FrameMapper::Job> too_many(at_once + 1, first);
    EXPECT_THROW(mapper.MapTogether(too_many.data(), int(too_many.size())), Error);
  }
}

TEST(FrameMapper, RefusesBadArguments) {
  struct Case {
    std::string name;
    std::vector<Rgb> palette;
    int width, height;
    AlphaRule alpha;
    int transparent;
    int share = kWholeError;
  };
  const std::vector<Case> cases = {
      {"empty palette", {}, 4, 4, AlphaRule{}, -1},
      {"no share of the error", Greys({0, 255}), 4, 4, AlphaRule{}, -1, 0},
      {"more than the whole error", Greys({0, 255}), 4, 4, AlphaRule{}, -1, kWholeError + 1},
      {"no width", Greys({0}), 0, 4, AlphaRule{}, -1},
      {"wider than a GIF can be", Greys({0}), 65536, 1, AlphaRule{}, -1},
      {"transparent index among the colours", Greys({0, 255}), 4, 4, AlphaRule{AlphaMode::kThreshold, 128}, 1},
      {"alpha rule without a transparent index", Greys({0, 255}), 4, 4, AlphaRule{AlphaMode::kDithered, 128}, -1},
      {"transparent index past 255", Greys({0, 255}), 4, 4, AlphaRule{AlphaMode::kThreshold, 128}, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      FrameMapper mapper(c.palette, c.width, c.height, Dither::kNone, c.alpha, c.transparent, c.share);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kArgument);
    }
  }
}

}  // namespace
