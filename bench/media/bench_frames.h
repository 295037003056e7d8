// Frames and measures shared by the palette and mapping benchmarks.
#ifndef KESTRIX_BENCH_MEDIA_BENCH_FRAMES_H
#define KESTRIX_BENCH_MEDIA_BENCH_FRAMES_H

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <random>
#include <vector>

#include "gif/palette.h"

namespace kxbench {

using kestrix::media::gif::Rgb;

inline constexpr size_t kPaletteColours = 255;  // one index kept for transparency, as the command does

// A pan over a photograph-like scene: smooth sky, hills, texture and a little sensor noise.
inline std::vector<uint8_t> PhotoFrame(int width, int height, int shift, uint32_t seed) {
  std::vector<uint8_t> bgra(size_t(width) * height * 4);
  std::mt19937 random(seed);
  const double sx = 1920.0 / width;
  for (int r = 0; r < height; ++r)
    for (int c0 = 0; c0 < width; ++c0) {
      const double c = (c0 + shift) * sx, rr = r * sx;
      uint8_t* p = &bgra[(size_t(r) * width + c0) * 4];
      const double sky = 0.5 + 0.5 * std::sin(c * 0.004 + rr * 0.002);
      const double hill = rr > 600 + 120 * std::sin(c * 0.01) ? 1.0 : 0.0;
      const int grain = int(random() % 5) - 2;
      p[0] = uint8_t(std::clamp(int(200 * sky * (1 - hill) + 40 * hill) + grain, 0, 255));
      p[1] = uint8_t(std::clamp(int(120 * sky + 110 * hill + 30 * std::sin(c * 0.05) * hill) + grain, 0, 255));
      p[2] = uint8_t(std::clamp(int(60 + 80 * (1 - sky) + 40 * hill * std::cos(rr * 0.03)) + grain, 0, 255));
      p[3] = 255;
    }
  return bgra;
}

// gifCopy writes rows bottom up, as the library's offscreens are laid out.
inline std::vector<uint8_t> TopDown(const std::vector<uint8_t>& indices, int width, int height) {
  std::vector<uint8_t> out(indices.size());
  for (int r = 0; r < height; ++r)
    std::copy_n(&indices[size_t(height - 1 - r) * width], width, &out[size_t(r) * width]);
  return out;
}

// The colours indices show.
inline std::vector<Rgb> Shown(const std::vector<uint8_t>& indices, const std::vector<Rgb>& palette) {
  std::vector<Rgb> shown(indices.size());
  for (size_t i = 0; i < indices.size(); ++i) shown[i] = palette[indices[i]];
  return shown;
}

// Mean absolute error per channel after a 5 x 5 box blur, which is how dithering is seen,
// on a sparse grid of pixels.
inline double BlurredError(const std::vector<uint8_t>& bgra, const std::vector<Rgb>& shown, int width, int height) {
  double total = 0;
  size_t count = 0;
  for (int y = 2; y < height - 2; y += 3)
    for (int x = 2; x < width - 2; x += 3) {
      double d[3] = {0, 0, 0};
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const size_t i = size_t(y + dy) * width + x + dx;
          const Rgb& m = shown[i];
          d[0] += bgra[i * 4 + 2] - m.r, d[1] += bgra[i * 4 + 1] - m.g, d[2] += bgra[i * 4] - m.b;
        }
      total += (std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2])) / 25;
      count += 3;
    }
  return total / double(count);
}

using Clock = std::chrono::steady_clock;

// Wall and process CPU time (all threads) of what ran through Add.
struct Times {
  double wall = 0, cpu = 0;
  // Runs f, adds its times and returns its wall time.
  template <class F>
  double Add(F&& f) {
    const auto w0 = Clock::now();
    const std::clock_t c0 = std::clock();  // the process's CPU time, all threads
    f();
    cpu += double(std::clock() - c0) / CLOCKS_PER_SEC;
    const double seconds = std::chrono::duration<double>(Clock::now() - w0).count();
    wall += seconds;
    return seconds;
  }
};

}  // namespace kxbench

#endif
