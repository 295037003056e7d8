// The lossy mapper's model of the LZW coder held to the coder itself: on every frame of
// clips that fill the code table, at every depth the writer uses, with and without
// masking and alpha, the bytes it predicts are the bytes EncodeGIF writes. And what it
// re-picks stays where the source changed, within its budget.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gif/frame_coder.h"
#include "gif/frame_mapper.h"
#include "gif/gif_pieces.h"
#include "gif/lossy_mapper.h"
#include "gif/palette.h"
#include "gif_frames.h"

namespace {

using kestrix::media::gif::AlphaMode;
using kestrix::media::gif::AlphaRule;
using kestrix::media::gif::CodingPlan;
using kestrix::media::gif::DepthForColours;
using kestrix::media::gif::Dither;
using kestrix::media::gif::FrameCoder;
using kestrix::media::gif::FrameMapper;
using kestrix::media::gif::kNoTransparency;
using kestrix::media::gif::LossyMapper;
using kxtest::Frame;
using kxtest::Rgb;

constexpr size_t kFramePieces = 8 + 10;  // the graphic control extension and the descriptor

// A small generator of its own, so the clips are the same on every build.
struct Noise {
  uint32_t state;
  uint8_t Next() {
    state = state * 1664525u + 1013904223u;
    return uint8_t(state >> 24);
  }
};

// The clip's own palette of n colours, as the writer makes it (the spare index after it).
std::vector<Rgb> PaletteOf(const std::vector<Frame>& clip, size_t n) {
  kestrix::media::gif::ColourCounter counter;
  for (const Frame& f : clip) counter.Add(f.bgra.data(), f.Pixels(), AlphaRule{AlphaMode::kThreshold, 128});
  return counter.MakePalette(n);
}

// Noise over a gradient, a band of it moving: many short strings, so the table fills
// and clears several times in a frame, and much of each frame left as it was.
std::vector<Frame> NoisyClip(int frames, bool holes, int width = 200, int height = 120) {
  std::vector<Frame> clip;
  Noise noise{7};
  const Frame base = kxtest::Gradient(width, height);
  Frame f = base;
  for (int k = 0; k < frames; ++k) {
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        if (k > 0 && (x + 3 * k) % 50 >= 20) continue;
        const size_t i = size_t(y) * f.width + x;
        const Rgb c = base.At(i);
        const auto jitter = [&](uint8_t v) { return uint8_t(std::clamp(int(v) + noise.Next() / 4 - 32, 0, 255)); };
        const bool hole = holes && (x / 16 + y / 16 + k) % 5 == 0;
        f.Set(x, y, Rgb{jitter(c.r), jitter(c.g), jitter(c.b)}, hole ? 0 : 255);
      }
    clip.push_back(f);
  }
  return clip;
}

struct Case {
  std::string name;
  std::vector<Frame> clip;
  std::vector<Rgb> palette;
  bool alpha;
};

// Palettes one short of each depth's table, for the spare index.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (size_t colours : {255, 31, 15, 3}) {
    std::vector<Frame> clip = NoisyClip(colours > 15 ? 6 : 3, false);
    std::vector<Rgb> palette = PaletteOf(clip, colours);
    cases.push_back({"noise, " + std::to_string(colours) + " colours", std::move(clip), std::move(palette), false});
  }
  // Rows longer than the coder's pieces, which a kept table is judged between.
  std::vector<Frame> wide = NoisyClip(3, false, 1100, 40);
  std::vector<Rgb> wide_palette = PaletteOf(wide, 255);
  cases.push_back({"wide noise, 255 colours", std::move(wide), std::move(wide_palette), false});
  std::vector<Frame> holes = NoisyClip(4, true);
  std::vector<Rgb> palette = PaletteOf(holes, 255);
  cases.push_back({"noise with transparent holes", std::move(holes), std::move(palette), true});
  return cases;
}

// Maps and codes a clip as the writer does, at level, and calls check(k, source,
// before, after) with each frame's indices before and after the lossy mapper.
template <typename Check>
void WriteClip(const Case& c, int level, Check check) {
  const int w = c.clip[0].width, h = c.clip[0].height;
  const int spare = int(c.palette.size());
  const int depth = DepthForColours(c.palette.size() + 1);
  const AlphaRule rule = c.alpha ? AlphaRule{AlphaMode::kThreshold, 128} : AlphaRule{};
  const FrameMapper mapper(c.palette, w, h, Dither::kDiffusion, rule, c.alpha ? spare : kNoTransparency);
  const FrameCoder coder(w, h, depth, true, c.alpha, spare);
  const LossyMapper lossy(c.palette, w, h, level, spare);
  std::vector<uint8_t> previous;
  for (size_t k = 0; k < c.clip.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    std::vector<uint8_t> indices(c.clip[k].Pixels());
    const uint8_t* before_source = k ? c.clip[k - 1].bgra.data() : nullptr;
    kxtest::MapWholeFrame(mapper, w, h, c.clip[k].bgra.data(), before_source, k ? previous.data() : nullptr,
                          indices.data());
    const std::vector<uint8_t> mapped = indices;
    const uint8_t* before = k ? previous.data() : nullptr;
    const CodingPlan plan = coder.Plan(indices.data(), before);
    if (plan.repeat) continue;  // the frame before is shown longer
    const uint64_t predicted = lossy.Map(c.clip[k].bgra.data(), before_source, indices.data(), before, plan);
    const std::vector<uint8_t> coded = coder.CodePlanned(indices.data(), before, plan).bytes;
    ASSERT_GT(coded.size(), kFramePieces);
    EXPECT_EQ(predicted, coded.size() - kFramePieces);
    check(k, c, mapped, indices, plan);
    previous = indices;
  }
}

TEST(LossyMapper, PredictsTheBytesTheCoderWrites) {
  for (const Case& c : Cases())
    for (int level : {0, 30, 100}) {
      SCOPED_TRACE(c.name + " at " + std::to_string(level));
      size_t masked = 0;
      WriteClip(c, level, [&](size_t, const Case&, const std::vector<uint8_t>&, const std::vector<uint8_t>&,
                              const CodingPlan& plan) { masked += plan.masked; });
      if (!c.alpha && c.palette.size() > 3) {
        EXPECT_GT(masked, 0u) << "no frame was coded masked";
      }
    }
}

// Only pixels the source changed move, and not outside the coded area; transparent ones
// stay so; what moves stays within the level's deviation of the mapper's entry. In the
// smaller palettes no entry lies within a budget of another.
TEST(LossyMapper, MovesOnlyChangedPixelsWithinTheBudget) {
  for (const Case& c : Cases())
    for (int level : {30, 100}) {
      if (c.palette.size() < 255) continue;
      SCOPED_TRACE(c.name + " at " + std::to_string(level));
      const int most = LossyMapper::MostDeviation(level);
      size_t moved = 0;
      WriteClip(c, level, [&](size_t k, const Case& c, const std::vector<uint8_t>& mapped,
                              const std::vector<uint8_t>& now, const CodingPlan& plan) {
        const Frame& f = c.clip[k];
        for (size_t i = 0; i < f.Pixels(); ++i) {
          if (now[i] == mapped[i]) continue;
          ++moved;
          const int x = int(i % size_t(f.width)), y = int(i / size_t(f.width));
          ASSERT_TRUE(x >= plan.area.left && x < plan.area.right && y >= plan.area.top && y < plan.area.bottom);
          ASSERT_TRUE(k == 0 || std::memcmp(&f.bgra[i * 4], &c.clip[k - 1].bgra[i * 4], 4) != 0);
          ASSERT_LT(mapped[i], c.palette.size()) << "a transparent pixel moved";
          ASSERT_LT(now[i], c.palette.size());
          const Rgb a = c.palette[mapped[i]], b = c.palette[now[i]];
          ASSERT_LE(std::abs(a.r - b.r), most);
          ASSERT_LE(std::abs(a.g - b.g), most);
          ASSERT_LE(std::abs(a.b - b.b), most);
        }
      });
      EXPECT_GT(moved, 0u);
    }
}

}  // namespace
