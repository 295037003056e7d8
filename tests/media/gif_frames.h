// Small BGRA frames built for the palette and mapping tests, and the measures they are
// judged by.
#ifndef KESTRIX_TESTS_MEDIA_GIF_FRAMES_H
#define KESTRIX_TESTS_MEDIA_GIF_FRAMES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gif/frame_mapper.h"
#include "gif/palette.h"

namespace kxtest {

using kestrix::media::gif::Rgb;

// Straight BGRA, 4 bytes a pixel, rows packed.
struct Frame {
  int width, height;
  std::vector<uint8_t> bgra;
  Frame(int w, int h) : width(w), height(h), bgra(size_t(w) * h * 4, 0) {}
  size_t Pixels() const { return size_t(width) * height; }
  void Set(int x, int y, Rgb c, uint8_t alpha = 255) {
    uint8_t* p = &bgra[(size_t(y) * width + x) * 4];
    p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = alpha;
  }
  Rgb At(size_t i) const { return Rgb{bgra[i * 4 + 2], bgra[i * 4 + 1], bgra[i * 4]}; }
  uint8_t Alpha(size_t i) const { return bgra[i * 4 + 3]; }
};

inline Frame Filled(int w, int h, Rgb c, uint8_t alpha = 255) {
  Frame f(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f.Set(x, y, c, alpha);
  return f;
}

// Colour bars as test signals lay them out: seven 75 % bars, a strip of their reverse,
// and a bottom strip of pluge steps and a fine ramp between the bars' colours, scaled so
// that the frame holds exactly 190 distinct colours.
inline Frame SmpteBars(int w = 380, int h = 60) {
  static const Rgb kBars[7] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                               {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
  static const Rgb kReverse[7] = {{0, 0, 191},   {19, 19, 19}, {191, 0, 191},  {19, 19, 19},
                                  {0, 191, 191}, {19, 19, 19}, {191, 191, 191}};
  Frame f(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int bar = x * 7 / w;
      if (y < h * 2 / 3) {
        f.Set(x, y, kBars[bar]);
      } else if (y < h * 3 / 4) {
        f.Set(x, y, kReverse[bar]);
      } else {
        // 182 steps up from near black, two pixels each, the last one to the edge.
        const int step = std::min(x / 2, 181);
        f.Set(x, y, Rgb{uint8_t(7 + step), uint8_t(3 + step), uint8_t(20 + step / 2)});
      }
    }
  return f;
}

// Every grey level once along x, the same on every row.
inline Frame GreyRamp(int h = 8) {
  Frame f(256, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 256; ++x) f.Set(x, y, Rgb{uint8_t(x), uint8_t(x), uint8_t(x)});
  return f;
}

// A smooth two-dimensional colour gradient.
inline Frame Gradient(int w, int h) {
  Frame f(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      f.Set(x, y,
            Rgb{uint8_t(x * 255 / (w - 1)), uint8_t(y * 255 / (h - 1)), uint8_t(255 - (x + y) * 255 / (w + h - 2))});
  return f;
}

// The colours the indices show.
inline std::vector<Rgb> Shown(const std::vector<uint8_t>& indices, const std::vector<Rgb>& palette) {
  std::vector<Rgb> out;
  for (uint8_t i : indices) out.push_back(palette.at(i));
  return out;
}

// The mean absolute difference per channel between two images after a 5 x 5 box blur,
// which is roughly how dithering is seen from a normal distance.
inline double BlurredError(const Frame& source, const std::vector<Rgb>& shown) {
  constexpr int kRadius = 2;
  double total = 0;
  size_t count = 0;
  for (int y = kRadius; y < source.height - kRadius; ++y)
    for (int x = kRadius; x < source.width - kRadius; ++x) {
      double a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
      for (int dy = -kRadius; dy <= kRadius; ++dy)
        for (int dx = -kRadius; dx <= kRadius; ++dx) {
          const size_t i = size_t(y + dy) * source.width + (x + dx);
          const Rgb s = source.At(i), m = shown[i];
          a[0] += s.r, a[1] += s.g, a[2] += s.b;
          b[0] += m.r, b[1] += m.g, b[2] += m.b;
        }
      for (int c = 0; c < 3; ++c) total += std::abs(a[c] - b[c]) / ((2 * kRadius + 1) * (2 * kRadius + 1));
      count += 3;
    }
  return total / double(count);
}

// A frame of width x height mapped whole on the calling thread, as the writer maps it:
// its bands, then the pixels the source left as they were given the frame before's
// indices. previous and previousIndices: both, or null for a first frame.
inline void MapWholeFrame(const kestrix::media::gif::FrameMapper& mapper, int width, int height, const uint8_t* bgra,
                          const uint8_t* previous, const uint8_t* previousIndices, uint8_t* indices) {
  using kestrix::media::gif::FrameMapper;
  if (!previousIndices) previous = nullptr;
  std::vector<uint8_t> rows_left(size_t(height), 0);
  const FrameMapper::Job job{bgra, previous, indices, rows_left.data()};
  mapper.MapTogether(&job, 1);
  if (previous) FrameMapper::KeepUnchanged(bgra, previous, previousIndices, indices, width, height, rows_left.data());
}

}  // namespace kxtest

#endif
