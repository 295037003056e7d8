#include "scene_cuts.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "frame_mapper.h"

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
// The diffusion's share of the error (ErrorShare): a squared error summed over the
// channels, about a level in each; the gaps of colours that fill a palette evenly, to
// their errors; the widest gap, in levels, at which the palette's steps are hardly seen.
constexpr double kDenseError = 3.5;
constexpr double kFilledRatio = 4.5;
constexpr double kDenseGap = 16;

size_t SampleStep(size_t width, size_t height, size_t samples) {
  const double step = std::ceil(std::sqrt(double(width) * double(height) / double(samples)));
  return std::max<size_t>(1, size_t(step));
}

uint32_t WordAt(const uint8_t* bgra) {
  return uint32_t(bgra[0]) | uint32_t(bgra[1]) << 8 | uint32_t(bgra[2]) << 16 | uint32_t(bgra[3]) << 24;
}

int SquaredDistance(const Rgb& a, int r, int g, int b) {
  const int dr = r - a.r, dg = g - a.g, db = b - a.b;
  return dr * dr + dg * dg + db * db;
}

// Each entry's squared distance to its nearest other (0 for a palette of one).
std::vector<int> SquaredGaps(const std::vector<Rgb>& palette) {
  std::vector<int> gaps(palette.size(), 0);
  for (size_t i = 0; i < palette.size(); ++i) {
    int nearest = std::numeric_limits<int>::max();
    for (const Rgb& other : palette) {
      const int d = SquaredDistance(other, palette[i].r, palette[i].g, palette[i].b);
      if (d > 0) nearest = std::min(nearest, d);
    }
    if (nearest != std::numeric_limits<int>::max()) gaps[i] = nearest;
  }
  return gaps;
}

}  // namespace

template <typename Visit>
void SceneSample::ForEachNearest(const std::vector<Rgb>& palette, Visit visit) const {
  for (const Colour& c : colours_) {
    const int r = int(c.rgb >> 16), g = int(c.rgb >> 8 & 0xFF), b = int(c.rgb & 0xFF);
    int nearest = std::numeric_limits<int>::max();
    size_t at = 0;
    for (size_t i = 0; i < palette.size(); ++i) {
      const int d = SquaredDistance(palette[i], r, g, b);
      if (d < nearest) nearest = d, at = i;
    }
    visit(uint64_t(c.count), uint64_t(nearest), at);
  }
}

double SceneSample::ErrorWith(const std::vector<Rgb>& palette) const {
  // Whole numbers, so that the sum does not depend on the colours' order.
  uint64_t error = 0;
  ForEachNearest(palette, [&](uint64_t count, uint64_t squared, size_t) { error += count * squared; });
  return double(error);
}

// Floyd-Steinberg passes on the whole error, and so adds noise as large as the palette's
// errors: right where its steps are seen, and far more than needed where the palette is
// dense and the colours fill it as a photograph's do. There, each error is passed on in
// the share that leaves what is passed on as large as an error of kDenseError would be:
// the noise of a palette nearer the colours, and still an average that follows them.
// The colours fill the palette like a photograph's where the squared gap to the nearest
// entry's nearest other is under kFilledRatio times their squared error (a cube of
// colours filled evenly around its centre gives 4); drawn content sits on or near few
// colours, with gaps far wider than its errors (testsrc2, mandelbrot), and keeps the
// whole error, as does a palette whose gaps are wider than kDenseGap, whose steps show.
int SceneSample::ErrorShare(const std::vector<Rgb>& palette) const {
  const std::vector<int> gaps = SquaredGaps(palette);
  uint64_t count = 0, error = 0, gap = 0;
  ForEachNearest(palette, [&](uint64_t n, uint64_t squared, size_t at) {
    count += n;
    error += n * squared;
    gap += n * uint64_t(gaps[at]);
  });
  if (count == 0) return kWholeError;
  const double mean_error = double(error) / double(count), mean_gap = double(gap) / double(count);
  if (mean_error <= kDenseError || mean_gap >= kFilledRatio * mean_error || mean_gap > kDenseGap * kDenseGap)
    return kWholeError;
  return std::clamp(int(std::lround(kWholeError * std::sqrt(kDenseError / mean_error))), 1, kWholeError);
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
