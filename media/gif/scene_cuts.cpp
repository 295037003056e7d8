#include "scene_cuts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrix::media::gif {

namespace {

// At most about this many pixels a frame are sampled, on a square grid: the share
// changed and the coarse cells' shares are then known to well within the thresholds
// below.
constexpr size_t kSamples = size_t(1) << 14;
// A cut: at least this share of the sampled pixels changed, and at least kCutMoved of
// them lie in coarse cells the scene so far does not account for.
constexpr double kCutChanged = 0.5;
constexpr double kCutMoved = 0.2;
// A drift: this share moved, whatever changed at once.
constexpr double kDriftMoved = 0.4;
// Of these, about this many a frame add their exact colours to the scene's sample, which
// stops taking new colours at kMostSampledColours (a long scene, or one of noise): the
// colours counted by then tell a palette's error well enough.
constexpr size_t kColourSamples = size_t(1) << 10;
constexpr size_t kMostSampledColours = size_t(1) << 14;
constexpr uint32_t kMostCount = UINT32_MAX;
constexpr uint8_t kLeastSampledAlpha = 128;

size_t SampleStep(size_t width, size_t height, size_t samples) {
  const double step = std::ceil(std::sqrt(double(width) * double(height) / double(samples)));
  return std::max<size_t>(1, size_t(step));
}

uint32_t WordAt(const uint8_t* bgra) {
  return uint32_t(bgra[0]) | uint32_t(bgra[1]) << 8 | uint32_t(bgra[2]) << 16 | uint32_t(bgra[3]) << 24;
}

}  // namespace

double SceneSample::ErrorWith(const std::vector<Rgb>& palette) const {
  // Whole numbers, so that the sum does not depend on the colours' order.
  uint64_t error = 0;
  for (const Colour& c : colours_) {
    const int r = int(c.rgb >> 16), g = int(c.rgb >> 8 & 0xFF), b = int(c.rgb & 0xFF);
    int nearest = std::numeric_limits<int>::max();
    for (const Rgb& p : palette) {
      const int dr = r - p.r, dg = g - p.g, db = b - p.b;
      nearest = std::min(nearest, dr * dr + dg * dg + db * db);
    }
    error += c.count * uint64_t(nearest);
  }
  return double(error);
}

SceneCuts::SceneCuts(int width, int height)
    : width_(size_t(width)),
      height_(size_t(height)),
      step_(SampleStep(width_, height_, kSamples)),
      colour_step_(SampleStep(width_, height_, kColourSamples)),
      frame_coarse_(kCoarseCells),
      scene_coarse_(kCoarseCells) {}

template <typename Visit>
void SceneCuts::ForEachSampled(const uint8_t* bgra, size_t step, Visit visit) const {
  for (size_t y = step / 2; y < height_; y += step)
    for (size_t x = step / 2; x < width_; x += step) visit((y * width_ + x) * 4);
}

bool SceneCuts::Add(const uint8_t* bgra, const uint8_t* previous) {
  std::fill(frame_coarse_.begin(), frame_coarse_.end(), 0.0);
  size_t changed = 0;
  frame_samples_ = 0;
  constexpr int drop = 8 - kCoarseBits;
  ForEachSampled(bgra, step_, [&](size_t at) {
    const uint8_t* p = bgra + at;
    ++frame_coarse_[size_t(p[2] >> drop) << (2 * kCoarseBits) | size_t(p[1] >> drop) << kCoarseBits |
                    size_t(p[0] >> drop)];
    if (previous) changed += WordAt(p) != WordAt(previous + at);
    ++frame_samples_;
  });
  bool begins = false;
  if (previous && frame_samples_ > 0) {
    double moved = 0;
    for (size_t i = 0; i < kCoarseCells; ++i)
      moved += std::abs(frame_coarse_[i] / frame_samples_ - scene_coarse_[i] / scene_samples_);
    moved /= 2;
    begins = (double(changed) >= kCutChanged * frame_samples_ && moved >= kCutMoved) || moved >= kDriftMoved;
  }
  if (begins) {
    ended_ = Current();
    Restart();
  }
  for (size_t i = 0; i < kCoarseCells; ++i) scene_coarse_[i] += frame_coarse_[i];
  scene_samples_ += frame_samples_;
  // Pixels that are mostly transparent take no palette entry: left out.
  ForEachSampled(bgra, colour_step_, [&](size_t at) {
    if (bgra[at + 3] < kLeastSampledAlpha) return;
    const uint32_t rgb = WordAt(bgra + at) & 0xFFFFFFu;
    auto known = colours_.find(rgb);
    if (known == colours_.end() && colours_.size() < kMostSampledColours) known = colours_.emplace(rgb, 0).first;
    if (known != colours_.end() && known->second < kMostCount) ++known->second;
  });
  return begins;
}

void SceneCuts::Restart() {
  std::fill(scene_coarse_.begin(), scene_coarse_.end(), 0.0);
  colours_.clear();
  scene_samples_ = 0;
}

SceneSample SceneCuts::Current() const {
  SceneSample s;
  s.colours_.reserve(colours_.size());
  for (const auto& [rgb, count] : colours_) s.colours_.push_back({rgb, count});
  return s;
}

}  // namespace kestrix::media::gif
