#include <gtest/gtest.h>

#include <cmath>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kestrix.h"

namespace {

constexpr int kTableSize = 32768;

// True-colour frames: 4 bytes a pixel (blue, green, red, alpha), rows padded to rowBytes.
struct Source {
  int width, height, rowBytes;
  std::vector<uint8_t> bytes;
  Source(int w, int h, int padding = 8) : width(w), height(h), rowBytes(w * 4 + padding), bytes(size_t(rowBytes) * h, 0) {}
  uint8_t* At(int column, int row) { return &bytes[size_t(row) * rowBytes + column * 4]; }
  void Grey(int column, int row, int value, int alpha = 255) {
    uint8_t* p = At(column, row);
    p[0] = p[1] = p[2] = uint8_t(value);
    p[3] = uint8_t(alpha);
  }
  int Alpha(int column, int row) { return At(column, row)[3]; }
};

struct Destination {
  std::vector<uint8_t> bytes;
  Offscreen o;
  Destination(int w, int h) : bytes(size_t(w) * h, 0xCC), o{bytes.data(), w, h, w} {}
  // Row as the image shows it: source row r lands in destination row height - 1 - r.
  int OfSource(int column, int sourceRow) const { return bytes[size_t(o.height - 1 - sourceRow) * o.width + column]; }
};

// An inverse table that sends every grey level to the entry of its 8-level bucket, and a
// palette whose entries sit where the test wants them.
struct GreyPalette {
  std::vector<uint8_t> table = std::vector<uint8_t>(kTableSize);
  std::vector<uint8_t> palette = std::vector<uint8_t>(256 * 4, 0);
  GreyPalette() {
    for (int i = 0; i < kTableSize; ++i) table[i] = uint8_t(i >> 10);  // the red bucket
    for (int b = 0; b < 32; ++b) Set(b, b * 8);
  }
  void Set(int index, int grey) {
    palette[size_t(index) * 4 + 0] = palette[size_t(index) * 4 + 1] = palette[size_t(index) * 4 + 2] = uint8_t(grey);
  }
};

void Map(Source& s, Destination& d, const GreyPalette& p, bool dither, int mode = 0, int16_t transparent = 0,
         int32_t* flag = nullptr) {
  gifCopy(s.bytes.data(), s.rowBytes, &d.o, p.palette.data(), 0, flag, mode, transparent, p.table.data(),
          dither ? 1 : 0);
}

TEST(GifCopy, LooksUpFiveBitsOfEachChannel) {
  std::vector<uint8_t> table(kTableSize, 0);
  table[10 * 1024 + 6 * 32 + 2] = 77;
  std::vector<uint8_t> palette(256 * 4, 0);
  Source s(1, 1);
  uint8_t* p = s.At(0, 0);
  p[0] = 0x12, p[1] = 0x34, p[2] = 0x56, p[3] = 0xFF;
  Destination d(1, 1);
  gifCopy(s.bytes.data(), s.rowBytes, &d.o, palette.data(), 0, nullptr, 0, 0, table.data(), 0);
  EXPECT_EQ(d.bytes[0], 77);
}

TEST(GifCopy, TurnsTheFrameUpsideDown) {
  GreyPalette p;
  Source s(2, 3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) s.Grey(c, r, (r * 2 + c) * 8);
  Destination d(2, 3);
  Map(s, d, p, false);
  EXPECT_EQ(d.bytes, (std::vector<uint8_t>{4, 5, 2, 3, 0, 1}));
}

// Pixel (0, 1) of a 3 x 2 frame carries the error; its four neighbours start on values
// whose bucket tells the share they received, and they map exactly (or with an error
// too small to pass anything on), so no other pixel disturbs them.
TEST(GifCopy, ErrorSharesRoundTowardMinusInfinity) {
  struct Case {
    const char* what;
    int source, base;
    int right, below, belowRight, belowLeft;  // the indices they end on
  };
  const Case cases[] = {
      // error +4: shares 1, 1, 0, 0 take 7 to 8
      {"error 4", 12, 7, 1, 1, 0, 0},
      // error -4: shares -2, -2, -1, -1 take 9 to 7 or 8
      {"error -4", 16, 9, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    GreyPalette p;
    p.Set(0, 7);
    p.Set(1, 8);
    p.Set(2, 20);
    Source s(3, 2);
    for (int r = 0; r < 2; ++r)
      for (int col = 0; col < 3; ++col) s.Grey(col, r, c.base);
    s.Grey(1, 0, c.source);
    const std::vector<uint8_t> before = s.bytes;
    Destination d(3, 2);
    Map(s, d, p, true);
    EXPECT_EQ(d.OfSource(2, 0), c.right) << c.what;
    EXPECT_EQ(d.OfSource(1, 1), c.below) << c.what;
    EXPECT_EQ(d.OfSource(2, 1), c.belowRight) << c.what;
    EXPECT_EQ(d.OfSource(0, 1), c.belowLeft) << c.what;
    EXPECT_EQ(s.bytes, before) << "the caller's pixels are not changed by the colour pass";

    Destination plain(3, 2);
    Map(s, plain, p, false);
    EXPECT_EQ(plain.OfSource(2, 0), c.base >> 3) << "without diffusion every neighbour keeps its own bucket";
  }
}

TEST(GifCopy, ChannelsClampInsteadOfWrapping) {
  struct Case {
    const char* what;
    int source, entry, neighbour, expected;
  };
  const Case cases[] = {
      {"above 255", 255, 0, 250, 31},  // wrapping would land in bucket 13
      {"below 0", 0, 255, 5, 0},       // wrapping would land in bucket 18
  };
  for (const Case& c : cases) {
    GreyPalette p;
    p.Set(c.source >> 3, c.entry);
    Source s(2, 2);
    s.Grey(0, 0, c.source);
    s.Grey(1, 0, c.neighbour);
    s.Grey(0, 1, c.neighbour);
    s.Grey(1, 1, c.neighbour);
    Destination d(2, 2);
    Map(s, d, p, true);
    EXPECT_EQ(d.OfSource(1, 0), c.expected) << c.what;
    EXPECT_EQ(d.OfSource(0, 1), c.expected) << c.what;
  }
}

TEST(GifCopy, ThresholdTransparency) {
  GreyPalette p;
  Source s(4, 2);
  const int alphas[2][4] = {{127, 128, 0, 255}, {255, 255, 255, 1}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) s.Grey(c, r, 16, alphas[r][c]);
  for (bool dither : {false, true}) {
    Destination d(4, 2);
    int32_t flag = -5;
    Map(s, d, p, dither, 1, 0x1F9, &flag);  // the low 8 bits of the index are stored
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(d.OfSource(0, 0), 0xF9) << "127 is transparent";
    EXPECT_EQ(d.OfSource(1, 0), 2) << "128 is opaque";
    EXPECT_EQ(d.OfSource(2, 0), 0xF9);
    EXPECT_EQ(d.OfSource(3, 0), 2);
    EXPECT_EQ(d.OfSource(3, 1), 0xF9) << "source row 1 is destination row 0";
    EXPECT_EQ(d.bytes[3], 0xF9);
  }
}

// A frame with no opaque pixel: the transparency modes (1, threshold; 2, dithered) make
// every pixel transparent and set the flag to 0; the others map colours only and leave
// the flag as it was.
TEST(GifCopy, TransparencyModesAndTheFlag) {
  struct Case {
    int mode;
    int32_t flag;  // after, from 42
    uint8_t index;  // of every pixel: 9 is the transparent one, 5 grey 40's bucket
  };
  const Case cases[] = {{1, 0, 9}, {2, 0, 9}, {0, 42, 5}, {3, 42, 5}, {-1, 42, 5}};
  GreyPalette p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Source s(3, 2);
    for (int r = 0; r < 2; ++r)
      for (int col = 0; col < 3; ++col) s.Grey(col, r, 40, 0);
    Destination d(3, 2);
    int32_t flag = 42;
    Map(s, d, p, false, c.mode, 9, &flag);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(d.bytes, std::vector<uint8_t>(6, c.index));
  }
}

// The alpha error spreads in place in the caller's source, truncating toward zero; the
// expected alphas are worked out by hand, cascade included.
TEST(GifCopy, DitheredTransparencySpreadsTheAlphaInPlace) {
  struct Case {
    const char* what;
    int centre, others;
    int after[2][3];
    bool transparent;
  };
  const Case cases[] = {
      {"alpha 100 pushes up by 43, 18, 31, 6", 100, 0, {{0, 100, 43}, {18, 46, 39}}, true},
      {"alpha 200 pulls down by 24, 10, 17, 3", 200, 255, {{255, 200, 231}, {245, 230, 235}}, false},
  };
  GreyPalette p;
  for (const Case& c : cases) {
    Source s(3, 2);
    for (int r = 0; r < 2; ++r)
      for (int col = 0; col < 3; ++col) s.Grey(col, r, 16, c.others);
    s.Grey(1, 0, 16, c.centre);
    Destination d(3, 2);
    int32_t flag = 0;
    Map(s, d, p, false, 2, 200, &flag);
    EXPECT_EQ(flag, 1);
    for (int r = 0; r < 2; ++r)
      for (int col = 0; col < 3; ++col) {
        EXPECT_EQ(s.Alpha(col, r), c.after[r][col]) << c.what << " at " << col << ", " << r;
        EXPECT_EQ(d.OfSource(col, r), s.Alpha(col, r) < 128 ? 200 : 2) << c.what;
      }
    EXPECT_EQ(d.OfSource(1, 0), c.transparent ? 200 : 2) << c.what;
  }
}

TEST(GifCopy, SinglePixelAndSingleRowFrames) {
  GreyPalette p;
  p.Set(1, 0);  // a large error with nowhere (or only to the right) to go
  for (auto [w, h] : {std::pair{1, 1}, {5, 1}, {1, 5}}) {
    Source s(w, h, 0);  // no padding: ASan sees any read past the frame
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) s.Grey(c, r, 12, 100);
    Destination d(w, h);
    int32_t flag = 0;
    Map(s, d, p, true, 2, 3, &flag);
    EXPECT_EQ(d.OfSource(0, 0), 3);
  }
}

// A photograph-like frame on a 3-3-2 palette: diffusion keeps the local average colour,
// plain mapping bands it.
TEST(GifCopy, DiffusionLowersTheMeanErrorOfAPhotographicFrame) {
  constexpr int kW = 96, kH = 64;
  std::vector<uint8_t> palette(256 * 4, 0), table(kTableSize);
  auto level = [](int value, int levels) { return (value * (levels - 1) + 127) / 255; };
  for (int i = 0; i < 256; ++i) {
    palette[size_t(i) * 4 + 0] = uint8_t((i >> 5) * 255 / 7);
    palette[size_t(i) * 4 + 1] = uint8_t(((i >> 2) & 7) * 255 / 7);
    palette[size_t(i) * 4 + 2] = uint8_t((i & 3) * 255 / 3);
  }
  for (int i = 0; i < kTableSize; ++i) {
    const int r = (i >> 10) << 3 | 4, g = ((i >> 5) & 31) << 3 | 4, b = (i & 31) << 3 | 4;
    table[i] = uint8_t(level(r, 8) << 5 | level(g, 8) << 2 | level(b, 4));
  }
  Source s(kW, kH);
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) {
      uint8_t* p = s.At(c, r);
      const double shade = 0.5 + 0.5 * std::sin(c * 0.05) * std::cos(r * 0.07);
      p[0] = uint8_t(40 + 150 * shade);
      p[1] = uint8_t(30 + c * 2 + (r * c) % 5);
      p[2] = uint8_t(60 + r * 2);
      p[3] = 255;
    }
  auto blockError = [&](const Destination& d) {
    double total = 0;
    for (int by = 0; by < kH; by += 8)
      for (int bx = 0; bx < kW; bx += 8)
        for (int channel = 0; channel < 3; ++channel) {
          double source = 0, mapped = 0;
          for (int r = by; r < by + 8; ++r)
            for (int c = bx; c < bx + 8; ++c) {
              source += s.At(c, r)[channel];
              const int entry = d.OfSource(c, r);
              mapped += palette[size_t(entry) * 4 + 2 - channel];
            }
          total += std::abs(source - mapped) / 64;
        }
    return total / (kW / 8 * kH / 8 * 3);
  };
  Destination plain(kW, kH), dithered(kW, kH);
  gifCopy(s.bytes.data(), s.rowBytes, &plain.o, palette.data(), 0, nullptr, 0, 0, table.data(), 0);
  gifCopy(s.bytes.data(), s.rowBytes, &dithered.o, palette.data(), 0, nullptr, 0, 0, table.data(), 1);
  const double plainError = blockError(plain), ditheredError = blockError(dithered);
  EXPECT_LT(ditheredError, plainError * 0.5) << plainError << " vs " << ditheredError;
}

// Memory the machine has free for a test, in bytes, as the kernel estimates it; 0
// where it cannot be told.
uint64_t AvailableMemory() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[256];
  uint64_t kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "MemAvailable: %" SCNu64 " kB", &kib) == 1) break;
  std::fclose(f);
  return kib * 1024;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A row of 536,870,976 pixels, a frame the frame store accepts, is more than 2^31 bytes
// of true colour: every byte offset must be computed past 32 bits. The source is all
// zero pages but its last pixel (white, half transparent), so it costs little real
// memory; the diffusion rows cost about 7 GB, so that case runs only where it fits
// twice over. Not under a sanitizer, which takes long over half a billion pixels.
TEST(GifCopy, RowsPastThirtyTwoBitByteOffsets) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit process cannot hold the frame";
  if (kSanitized) GTEST_SKIP() << "too slow under a sanitizer";
  constexpr int32_t kWidth = (1 << 29) + 64;
  constexpr uint64_t kGiB = uint64_t(1) << 30;
  const uint64_t available = AvailableMemory();
  if (available < 4 * kGiB) GTEST_SKIP() << "needs 4 GiB of free memory";
  const size_t sourceBytes = size_t(kWidth) * 4;
  uint8_t* source = static_cast<uint8_t*>(std::calloc(sourceBytes, 1));
  ASSERT_NE(source, nullptr);
  const GreyPalette p;
  Offscreen o{};
  const Rect size = {0, 0, kWidth, 1};
  ASSERT_EQ(newOffscreen(&o, &size), 0);
  uint8_t* last = source + sourceBytes - 4;
  last[0] = last[1] = last[2] = 255;
  last[3] = 100;
  for (const bool dither : {false, true}) {
    if (dither && available < 16 * kGiB) continue;
    o.bits[0] = o.bits[kWidth - 1] = 0xCC;
    int32_t flag = -1;
    gifCopy(source, int32_t(sourceBytes), &o, p.palette.data(), 0, &flag, 1, 200, p.table.data(), dither);
    EXPECT_EQ(o.bits[0], 200) << "alpha 0 is transparent; dither " << dither;
    EXPECT_EQ(o.bits[kWidth - 1], 200) << "alpha 100 is transparent; dither " << dither;
    EXPECT_EQ(flag, 1);
    // Without transparency the last pixel keeps its colour's entry.
    gifCopy(source, int32_t(sourceBytes), &o, p.palette.data(), 0, nullptr, 0, 0, p.table.data(), dither);
    EXPECT_EQ(o.bits[kWidth - 1], 31) << "white is the last grey bucket; dither " << dither;
    EXPECT_EQ(o.bits[kWidth - 2], 0);
  }
  std::free(o.bits);
  std::free(source);
}

}  // namespace
