// Pictures shared by the GIF benchmarks: a photograph-like scene and the 3-3-2 palette
// with the inverse table that gifCopy maps it through.
#ifndef KESTRIX_BENCH_GIF_BENCH_IMAGES_H
#define KESTRIX_BENCH_GIF_BENCH_IMAGES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace kxbench {

inline constexpr int kInverseTableSize = 32768;  // 5 bits each of red, green and blue

struct Palette332 {
  std::vector<uint8_t> palette = std::vector<uint8_t>(256 * 4, 0);
  std::vector<uint8_t> table = std::vector<uint8_t>(kInverseTableSize);
  Palette332() {
    auto level = [](int value, int levels) { return (value * (levels - 1) + 127) / 255; };
    for (int i = 0; i < 256; ++i) {
      palette[size_t(i) * 4 + 0] = uint8_t((i >> 5) * 255 / 7);
      palette[size_t(i) * 4 + 1] = uint8_t(((i >> 2) & 7) * 255 / 7);
      palette[size_t(i) * 4 + 2] = uint8_t((i & 3) * 255 / 3);
    }
    for (int i = 0; i < kInverseTableSize; ++i) {
      const int r = (i >> 10) << 3 | 4, g = ((i >> 5) & 31) << 3 | 4, b = (i & 31) << 3 | 4;
      table[size_t(i)] = uint8_t(level(r, 8) << 5 | level(g, 8) << 2 | level(b, 4));
    }
  }
};

// Sky, hills, texture and a little sensor noise, blue-green-red-alpha, drawn as on a
// 1920 x 1080 frame and scaled to width x height.
inline std::vector<uint8_t> PhotoLikeSource(int width, int height) {
  const double sx = 1920.0 / width, sy = 1080.0 / height;
  std::vector<uint8_t> source(size_t(width) * height * 4);
  std::mt19937 random(1);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      uint8_t* p = &source[(size_t(r) * width + c) * 4];
      const double x = c * sx, y = r * sy;
      const double sky = 0.5 + 0.5 * std::sin(x * 0.004 + y * 0.002);
      const double hill = y > 600 + 120 * std::sin(x * 0.01) ? 1.0 : 0.0;
      const int grain = int(random() % 9) - 4;
      p[0] = uint8_t(std::clamp(int(200 * sky * (1 - hill) + 40 * hill) + grain, 0, 255));
      p[1] = uint8_t(std::clamp(int(120 * sky + 110 * hill + 30 * std::sin(x * 0.05) * hill) + grain, 0, 255));
      p[2] = uint8_t(std::clamp(int(60 + 80 * (1 - sky) + 40 * hill * std::cos(y * 0.03)) + grain, 0, 255));
      p[3] = 255;
    }
  return source;
}

}  // namespace kxbench

#endif
