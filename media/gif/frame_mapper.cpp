#include "frame_mapper.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "bayer_matrix.h"
#include "kestrix/media/error.h"

namespace kestrix::media::gif {

namespace {

constexpr int kBandRows = 64;
constexpr size_t kPixelsPerThread = size_t(1) << 16;  // below this a thread costs more than it saves
constexpr unsigned kMaxThreads = 16;
constexpr int kErrorScale = 16;  // errors are kept in sixteenths of a level
constexpr int kMaxLevel = 255 * kErrorScale;
// Floyd-Steinberg's shares, in sixteenths: ahead, then below behind, below, below ahead.
constexpr int kAhead = 7, kBelowBehind = 3, kBelow = 5;
// Ordered dithering's reach: offsets span 16 levels, about the gap between neighbouring
// entries of a full palette.
constexpr int kOrderedSpan = 16;

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// v * share / 16 rounded to nearest (halves up), for negative v as for positive.
int Share(int v, int share) { return (v * share + kErrorScale / 2) >> 4; }

uint32_t PixelAt(const uint8_t* bgra, size_t i) {
  uint32_t v;
  std::memcpy(&v, bgra + i * 4, 4);
  return v;
}

}  // namespace

struct FrameMapper::Frame {
  const uint8_t* bgra;
  const uint8_t* previous;
  const uint8_t* previous_indices;
  uint8_t* indices;
};

// What one thread keeps between bands: two rows of errors, with a spare pixel each side
// that takes the edges' shares, and its own look-up cache.
struct FrameMapper::Worker {
  std::vector<int> errors;
  NearestCache cache;
  Worker(int width, const PaletteSearch& search) : errors(size_t(width + 2) * 3 * 2), cache(search) {}
};

FrameMapper::FrameMapper(std::vector<Rgb> palette, int width, int height, Dither dither, AlphaRule alpha,
                         int transparentIndex)
    : palette_(std::move(palette)), search_(palette_), width_(width), height_(height), dither_(dither),
      alpha_(alpha), transparent_(0) {
  if (width < 1 || height < 1)
    throw Error(ErrorKind::kArgument,
                "a frame is at least 1 x 1 pixels, not " + std::to_string(width) + " x " + std::to_string(height));
  const bool unused = transparentIndex == -1 && alpha.mode == AlphaMode::kOpaque;
  if (!unused && (transparentIndex < int(palette_.size()) || transparentIndex > 255))
    throw Error(ErrorKind::kArgument, "the transparent index must follow the palette's " +
                                          std::to_string(palette_.size()) + " colours, not be " +
                                          std::to_string(transparentIndex));
  if (!unused) transparent_ = uint8_t(transparentIndex);
}

bool FrameMapper::Opaque(uint8_t alpha, int x, int y) const {
  switch (alpha_.mode) {
    case AlphaMode::kOpaque: return true;
    case AlphaMode::kThreshold: return alpha >= alpha_.threshold;
    case AlphaMode::kDithered: return DitheredOpaque(alpha, x, y);
  }
  return true;
}

uint8_t FrameMapper::MapOrdered(int r, int g, int b, int x, int y, NearestCache& cache) const {
  const uint8_t exact = cache.Nearest(r, g, b);
  const Rgb& e = palette_[exact];
  if (e.r == r && e.g == g && e.b == b) return exact;
  // (level + 1/2) / 64 - 1/2 of the span, in 128ths to stay in integers.
  const int offset = (2 * BayerAt(x, y) + 1 - kBayerLevels) * kOrderedSpan / (2 * kBayerLevels);
  return cache.Nearest(Clamp(r + offset, 0, 255), Clamp(g + offset, 0, 255), Clamp(b + offset, 0, 255));
}

void FrameMapper::MapBand(const Frame& f, int top, int bottom, Worker& worker) const {
  const size_t row_words = size_t(width_ + 2) * 3;
  NearestCache& cache = worker.cache;
  int* here = worker.errors.data();
  int* below = here + row_words;
  std::fill(here, here + row_words, 0);
  for (int y = top; y < bottom; ++y) {
    const bool rightwards = y % 2 == 0;
    const int step = rightwards ? 1 : -1;
    if (dither_ == Dither::kDiffusion) std::fill(below, below + row_words, 0);
    for (int i = 0; i < width_; ++i) {
      const int x = rightwards ? i : width_ - 1 - i;
      const size_t p = size_t(y) * width_ + x;
      if (f.previous && PixelAt(f.bgra, p) == PixelAt(f.previous, p)) {
        f.indices[p] = f.previous_indices[p];
        continue;
      }
      const uint8_t* px = f.bgra + p * 4;
      if (!Opaque(px[3], x, y)) {
        f.indices[p] = transparent_;
        continue;
      }
      const int r = px[2], g = px[1], b = px[0];
      if (dither_ == Dither::kNone) {
        f.indices[p] = cache.Nearest(r, g, b);
        continue;
      }
      if (dither_ == Dither::kOrdered) {
        f.indices[p] = MapOrdered(r, g, b, x, y, cache);
        continue;
      }
      int* e = here + size_t(x + 1) * 3;
      const int v[3] = {Clamp(r * kErrorScale + e[0], 0, kMaxLevel), Clamp(g * kErrorScale + e[1], 0, kMaxLevel),
                        Clamp(b * kErrorScale + e[2], 0, kMaxLevel)};
      const uint8_t index = cache.Nearest((v[0] + kErrorScale / 2) / kErrorScale,
                                            (v[1] + kErrorScale / 2) / kErrorScale,
                                            (v[2] + kErrorScale / 2) / kErrorScale);
      f.indices[p] = index;
      const Rgb& chosen = palette_[index];
      const int got[3] = {chosen.r, chosen.g, chosen.b};
      int* ahead = e + step * 3;
      int* under = below + size_t(x + 1) * 3;
      for (int c = 0; c < 3; ++c) {
        const int error = v[c] - got[c] * kErrorScale;
        const int a = Share(error, kAhead), bb = Share(error, kBelowBehind), u = Share(error, kBelow);
        ahead[c] += a;
        under[c - step * 3] += bb;
        under[c] += u;
        under[c + step * 3] += error - a - bb - u;
      }
    }
    std::swap(here, below);
  }
}

void FrameMapper::Map(const uint8_t* bgra, const uint8_t* previousSource, const uint8_t* previousIndices,
                      uint8_t* indices) const {
  if (!previousIndices) previousSource = nullptr;
  const Frame frame{bgra, previousSource, previousIndices, indices};
  const int bands = (height_ + kBandRows - 1) / kBandRows;
  const size_t pixels = size_t(width_) * size_t(height_);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads =
      std::clamp<size_t>(std::min<size_t>({cores, kMaxThreads, pixels / kPixelsPerThread}), 1, size_t(bands));
  std::vector<Worker> workers;
  workers.reserve(threads);
  for (size_t t = 0; t < threads; ++t) workers.emplace_back(width_, search_);

  std::atomic<int> next{0};
  auto run = [&](size_t worker) {
    for (int band = next++; band < bands; band = next++)
      MapBand(frame, band * kBandRows, std::min(height_, (band + 1) * kBandRows), workers[worker]);
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(run, t);
    } catch (const std::system_error&) {
      break;  // fewer threads than hoped: the rest run here
    }
  }
  run(0);
  for (std::thread& t : pool) t.join();
}

}  // namespace kestrix::media::gif
