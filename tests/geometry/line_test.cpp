// DoLine into pixel maps surrounded by guard pixels: expected pictures for every octant,
// horizontal, vertical and single-point lines and clipping at each edge; and random
// lines held against a plain reference walk and against the geometry of the segment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestrix.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;  // (x, y)

// A map over a buffer with kGuard guard pixels on every side of bounds, addressed the
// way DoLine addresses it: pixel (x, y) at pixels + (bottom - top - 1 - y) * rowBytes + 4x.
class GuardedMap {
 public:
  static constexpr int kGuard = 3;
  // Bytes 80 81 FF 40: halving gives 40 40 7F 40.
  static constexpr uint8_t kFill[4] = {0x80, 0x81, 0xFF, 0x40};

  explicit GuardedMap(Rect bounds) : bounds_(bounds) {
    columns_ = bounds.right - bounds.left + 2 * kGuard;
    rows_ = bounds.bottom - bounds.top + 2 * kGuard;
    bytes_.resize(size_t(columns_) * rows_ * 4);
    for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = kFill[i % 4];
    map_.bounds = bounds;
    map_.rowBytes = columns_ * 4;
    map_.reserved = 0;
    // Chosen so that (bounds.left, bounds.bottom - 1) is the first pixel of the first
    // row inside the guards.
    const ptrdiff_t first = ptrdiff_t(kGuard) * map_.rowBytes + 4 * kGuard;
    map_.pixels = bytes_.data() + first - ptrdiff_t(-bounds.top) * map_.rowBytes - 4 * bounds.left;
  }

  const PixelMap* Map() const { return &map_; }

  // The bytes of (x, y), guards included.
  const uint8_t* At(int x, int y) const {
    const ptrdiff_t offset = ptrdiff_t(bounds_.bottom - bounds_.top - 1 - y) * map_.rowBytes + 4 * ptrdiff_t(x);
    return map_.pixels + offset;
  }

  bool Changed(int x, int y) const { return std::memcmp(At(x, y), kFill, 4) != 0; }

  // Every changed pixel, guards included; a changed guard pixel is a write outside.
  Pixels ChangedPixels() const {
    Pixels changed;
    for (int y = bounds_.top - kGuard; y < bounds_.bottom + kGuard; ++y)
      for (int x = bounds_.left - kGuard; x < bounds_.right + kGuard; ++x)
        if (Changed(x, y)) changed.insert({x, y});
    return changed;
  }

  std::string Picture(const Pixels& set) const {
    std::string s = "\n";
    for (int y = bounds_.top - kGuard; y < bounds_.bottom + kGuard; ++y) {
      for (int x = bounds_.left - kGuard; x < bounds_.right + kGuard; ++x) {
        const bool inside = x >= bounds_.left && x < bounds_.right && y >= bounds_.top && y < bounds_.bottom;
        s += set.count({x, y}) ? '#' : inside ? '.' : ' ';
      }
      s += '\n';
    }
    return s;
  }

 private:
  Rect bounds_;
  int columns_ = 0, rows_ = 0;
  std::vector<uint8_t> bytes_;
  PixelMap map_{};
};

// The stepping rule written out on coordinates: the minor coordinate moves when the
// accumulated error passes the major length, the error growing before each pixel.
Pixels ReferenceWalk(int x0, int y0, int x1, int y1) {
  Pixels out;
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
  const bool x_major = dx > dy;
  const int major = x_major ? dx : dy, minor = x_major ? dy : dx;
  int x = x0, y = y0, error = 0;
  for (int i = 0; i <= major; ++i) {
    error += minor;
    if (error > major) {
      error -= major;
      (x_major ? y : x) += x_major ? sy : sx;
    }
    out.insert({x, y});
    (x_major ? x : y) += x_major ? sx : sy;
  }
  return out;
}

struct LineCase {
  const char* what;
  Rect bounds;
  int x0, y0, x1, y1;
  Pixels expected;
};

std::vector<LineCase> LineCases() {
  const Rect ten{0, 0, 10, 10};
  Pixels row4, column7, diagonal6;
  for (int i = 0; i < 10; ++i) row4.insert({i, 4}), column7.insert({7, i});
  for (int i = 0; i < 6; ++i) diagonal6.insert({i, i});
  return {
      {"single point", ten, 2, 3, 2, 3, {{2, 3}}},
      {"shallow, right and down", ten, 0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
      {"the same line drawn back", ten, 4, 2, 0, 0, {{4, 2}, {3, 2}, {2, 1}, {1, 1}, {0, 0}}},
      {"steep, right and down", ten, 0, 0, 2, 4, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
      {"steep, left and up", ten, 2, 4, 0, 0, {{2, 4}, {2, 3}, {1, 2}, {1, 1}, {0, 0}}},
      {"shallow, right and up", ten, 0, 5, 5, 2, {{0, 5}, {1, 4}, {2, 4}, {3, 3}, {4, 3}, {5, 2}}},
      {"shallow, left and down", ten, 5, 2, 0, 5, {{5, 2}, {4, 3}, {3, 3}, {2, 4}, {1, 4}, {0, 5}}},
      {"steep, left and down", ten, 4, 0, 2, 5, {{4, 0}, {4, 1}, {3, 2}, {3, 3}, {3, 4}, {2, 5}}},
      {"steep, right and up", ten, 2, 5, 4, 0, {{2, 5}, {2, 4}, {3, 3}, {3, 2}, {3, 1}, {4, 0}}},
      {"diagonal", ten, 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {"horizontal through both sides", ten, -5, 4, 20, 4, row4},
      {"vertical through top and bottom", ten, 7, -3, 7, 12, column7},
      {"horizontal along the last row", ten, 3, 9, 5, 9, {{3, 9}, {4, 9}, {5, 9}}},
      {"both ends left of the map", ten, -5, 1, -1, 8, {}},
      {"both ends right of the map", ten, 10, 1, 15, 8, {}},
      {"both ends above the map", ten, 1, -1, 8, -9, {}},
      {"both ends below the map", ten, 1, 10, 8, 30, {}},
      {"clipped at the left edge, slope 2", ten, -4, 1, 6, 6,
       {{0, 3}, {1, 3}, {2, 4}, {3, 4}, {4, 5}, {5, 5}, {6, 6}}},
      {"clipped at the top edge, slope 0.5", ten, 2, -6, 6, 2, {{5, 0}, {5, 1}, {6, 2}}},
      {"clipped at the top left corner", ten, -5, -5, 5, 5, diagonal6},
      {"clipped at the bottom right corner", ten, 5, 5, 15, 15, {{5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}}},
      {"clipped at the top, steep and up", ten, 1, 8, 4, -4,
       {{1, 8}, {1, 7}, {1, 6}, {1, 5}, {2, 4}, {2, 3}, {2, 2}, {2, 1}, {3, 0}}},
      {"clipped at the right edge", ten, 7, 2, 13, 5, {{7, 2}, {8, 2}, {9, 3}}},
      {"clipped at the bottom edge", ten, 2, 7, 4, 11, {{2, 7}, {2, 8}, {3, 9}}},
      {"missing the map past a corner", ten, 8, -3, 13, 2, {}},
      {"bounds away from the origin", {3, 2, 8, 6}, 0, 0, 10, 5, {{5, 2}, {6, 2}, {7, 3}}},
  };
}

TEST(DoLine, SolidLinesDrawTheExpectedPixelsAndNothingOutside) {
  constexpr uint32_t kColour = 0x11223344;
  for (const LineCase& c : LineCases()) {
    GuardedMap map(c.bounds);
    DoLine(map.Map(), c.x0, c.y0, c.x1, c.y1, kColour, 0);
    const Pixels drawn = map.ChangedPixels();
    EXPECT_EQ(map.Picture(drawn), map.Picture(c.expected)) << c.what;
    for (const auto& [x, y] : drawn) {
      uint32_t value;
      std::memcpy(&value, map.At(x, y), 4);
      EXPECT_EQ(value, kColour) << c.what << " at " << x << ", " << y;
    }
  }
}

TEST(DoLine, DarkenedLinesHalveColourAndKeepAlpha) {
  const uint8_t darkened[4] = {0x40, 0x40, 0x7F, 0x40};
  for (const LineCase& c : LineCases()) {
    GuardedMap map(c.bounds);
    DoLine(map.Map(), c.x0, c.y0, c.x1, c.y1, 0xFFFFFFFF, -1);
    const Pixels drawn = map.ChangedPixels();
    EXPECT_EQ(map.Picture(drawn), map.Picture(c.expected)) << c.what;
    for (const auto& [x, y] : drawn)
      EXPECT_EQ(std::memcmp(map.At(x, y), darkened, 4), 0) << c.what << " at " << x << ", " << y;
  }
}

TEST(DoLine, RowsAreStoredBottomFirst) {
  // bounds {0, 0, 4, 3}, rowBytes 16: (1, 0) is 36 bytes in, (1, 2) 4 bytes in.
  uint8_t bytes[48] = {};
  PixelMap map{{0, 0, 4, 3}, 16, 0, bytes};
  DoLine(&map, 1, 0, 1, 0, 0x01010101, 0);
  DoLine(&map, 1, 2, 1, 2, 0x02020202, 0);
  for (int i = 0; i < 48; ++i) {
    const uint8_t expected = i >= 36 && i < 40 ? 1 : i >= 4 && i < 8 ? 2 : 0;
    EXPECT_EQ(bytes[i], expected) << "byte " << i;
  }
}

TEST(DoLine, EmptyBoundsAndNullMapsDrawNothing) {
  GuardedMap map({5, 5, 5, 9});
  DoLine(map.Map(), 0, 0, 10, 10, 0, 0);
  DoLine(map.Map(), 5, 6, 5, 7, 0, 0);
  EXPECT_TRUE(map.ChangedPixels().empty());
  DoLine(nullptr, 0, 0, 1, 1, 0, 0);
  PixelMap no_pixels{{0, 0, 4, 4}, 16, 0, nullptr};
  DoLine(&no_pixels, 0, 0, 1, 1, 0, 0);
}

// Distance of pixel centre (x, y) from the infinite line through the two ends.
double DistanceFromLine(int x, int y, int x0, int y0, int x1, int y1) {
  const double dx = x1 - x0, dy = y1 - y0;
  const double length = std::hypot(dx, dy);
  if (length == 0) return std::hypot(x - x0, y - y0);
  return std::abs(dy * (x - x0) - dx * (y - y0)) / length;
}

TEST(DoLine, RandomLinesStayOnTheirSegmentAndInsideTheMap) {
  std::mt19937 random(20261222);
  auto between = [&](int low, int high) { return int(random() % uint32_t(high - low + 1)) + low; };
  for (int trial = 0; trial < 3000; ++trial) {
    const int left = between(-6, 3), top = between(-3, 3);
    const Rect bounds{left, top, left + between(1, 24), top + between(1, 24)};
    const int x0 = between(-40, 40), y0 = between(-40, 40), x1 = between(-40, 40), y1 = between(-40, 40);
    GuardedMap map(bounds);
    DoLine(map.Map(), x0, y0, x1, y1, 0xAABBCCDD, trial % 2);
    const Pixels drawn = map.ChangedPixels();
    const std::string line = "(" + std::to_string(x0) + ", " + std::to_string(y0) + ")-(" + std::to_string(x1) +
                             ", " + std::to_string(y1) + ") in " + map.Picture(drawn);
    auto inside = [&](int x, int y) {
      return x >= bounds.left && x < bounds.right && y >= bounds.top && y < bounds.bottom;
    };
    if (inside(x0, y0) && inside(x1, y1)) {
      ASSERT_EQ(drawn, ReferenceWalk(x0, y0, x1, y1)) << line;
      continue;
    }
    for (const auto& [x, y] : drawn) {
      ASSERT_TRUE(inside(x, y)) << line;
      // Clipped ends are rounded to whole pixels, and the walk strays less than a pixel.
      ASSERT_LE(DistanceFromLine(x, y, x0, y0, x1, y1), 1.5) << line;
      ASSERT_GE(x, std::min(x0, x1) - 1) << line;
      ASSERT_LE(x, std::max(x0, x1) + 1) << line;
      ASSERT_GE(y, std::min(y0, y1) - 1) << line;
      ASSERT_LE(y, std::max(y0, y1) + 1) << line;
    }
  }
}

}  // namespace
