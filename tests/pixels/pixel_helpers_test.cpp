// The single-pass helpers: alpha edges (with guard bytes around the frame), palette byte
// order, sample sign flips, bytes per pixel and pixel-aspect scaling.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestrix.h"

namespace {

// A frame of width x height pixels inside a buffer with guard pixels on every side and
// a row pitch wider than the frame, all bytes starting as fill.
struct AlphaFrame {
  static constexpr int kGuard = 2;
  static constexpr uint8_t kFill = 0x5A;
  // Rows are kGuard pixels wider on each side plus one spare, so a helper that steps by width
  // instead of by row bytes drifts out of line. A frame 4 wide gets a pitch of 9 pixels, 36 bytes.
  int width, height, pitch_pixels;
  std::vector<uint8_t> bytes;

  AlphaFrame(int w, int h)
      : width(w), height(h), pitch_pixels(w + 2 * kGuard + 1),
        bytes(size_t(pitch_pixels) * (h + 2 * kGuard) * 4, kFill) {}
  int32_t RowBytes() const { return pitch_pixels * 4; }
  // Coordinates count from the frame's corner, so guard pixels sit at negative ones and past the
  // far edges. In a 4 x 3 frame Pixel(0, 0) is byte (2 * 9 + 2) * 4 = 80. The guards also keep
  // this address inside the buffer when width or height is 0.
  uint8_t* Pixel(int x, int y) { return &bytes[(size_t(y + kGuard) * pitch_pixels + x + kGuard) * 4]; }

  // One character per pixel of the frame: 'e' alpha 127, 'o' alpha 255, '?' else.
  std::string Alphas() {
    std::string s;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // The fill 0x5A is 90, neither 127 nor 255, so a pixel that SmoothAlpha skipped shows as
        // '?'.
        const uint8_t a = Pixel(x, y)[3];
        s += a == 127 ? 'e' : a == 255 ? 'o' : '?';
      }
      s += '/';
    }
    return s;
  }

  // Every byte but the frame's alpha bytes still holds the fill.
  bool OnlyAlphaWritten() {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const size_t pixel = i / 4, row = pixel / pitch_pixels, column = pixel % pitch_pixels;
      // Alpha is the fourth byte of a pixel. The spare column and the guards fail the range tests,
      // so a write there counts as stray, as does one to a colour byte inside the frame.
      const bool alpha_in_frame = i % 4 == 3 && row >= kGuard && row < size_t(kGuard + height) &&
                                  column >= kGuard && column < size_t(kGuard + width);
      if (!alpha_in_frame && bytes[i] != kFill) return false;
    }
    return true;
  }
};

TEST(SmoothAlpha, RingOf127AroundOpaqueInsideOnly) {
  struct Case {
    int width, height;
    const char* alphas;
  } cases[] = {
      {4, 3, "eeee/eooe/eeee/"},
      {2, 2, "ee/ee/"},
      {5, 4, "eeeee/eoooe/eoooe/eeeee/"},
      {1, 1, "e/"},  // a frame of one pixel, one row or one column is all edge
      {1, 3, "e/e/e/"},
      {3, 1, "eee/"},
      {0, 3, ""},
      {3, 0, ""},
  };
  for (const Case& c : cases) {
    AlphaFrame frame(c.width, c.height);
    SmoothAlpha(frame.Pixel(0, 0), frame.RowBytes(), c.width, c.height);
    // Alphas ends every row with a slash even when it has no pixels: 0 x 3 reads "///", so the
    // table's text is not used for width 0. 3 x 0 has no rows and reads as empty.
    const std::string expected = c.width > 0 ? c.alphas : std::string(size_t(c.height), '/');
    EXPECT_EQ(frame.Alphas(), expected) << c.width << " x " << c.height;
    EXPECT_TRUE(frame.OnlyAlphaWritten()) << c.width << " x " << c.height;
  }
}

TEST(SmoothAlpha, BottomUpFrameThroughNegativeRowBytes) {
  AlphaFrame frame(3, 3);
  // Starts on the row that is last in memory and steps back 32 bytes a row. The ring looks the
  // same either way up, so the guard check is what tells the direction: stepping forward would
  // write into the two guard rows below.
  SmoothAlpha(frame.Pixel(0, 2), -frame.RowBytes(), 3, 3);
  EXPECT_EQ(frame.Alphas(), "eee/eoe/eee/");
  EXPECT_TRUE(frame.OnlyAlphaWritten());
}

TEST(PalToRGB, TradesFirstAndThirdBytesAndClearsTheFourth) {
  const uint8_t source[] = {10, 20, 30, 40, 0xFF, 0x00, 0x7F, 0x01};
  uint8_t destination[12];
  // Two entries fill 8 of the 12 bytes; the 0xEE tail shows a write past the count.
  std::fill(std::begin(destination), std::end(destination), 0xEE);
  PalToRGB(source, destination, 2);
  const uint8_t expected[] = {30, 20, 10, 0, 0x7F, 0x00, 0xFF, 0, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(std::vector<uint8_t>(destination, destination + 12), std::vector<uint8_t>(expected, expected + 12));
}

TEST(PalToRGB, InPlaceAndBackAgain) {
  uint8_t palette[] = {1, 2, 3, 4, 5, 6, 7, 8};
  PalToRGB(palette, palette, 2);
  EXPECT_EQ(std::vector<uint8_t>(palette, palette + 8), (std::vector<uint8_t>{3, 2, 1, 0, 7, 6, 5, 0}));
  // A second pass restores the byte order but not the fourth bytes: 4 and 8 were cleared by the
  // first pass and stay 0.
  PalToRGB(palette, palette, 2);
  EXPECT_EQ(std::vector<uint8_t>(palette, palette + 8), (std::vector<uint8_t>{1, 2, 3, 0, 5, 6, 7, 0}));
}

TEST(PalToRGB, NoCountWritesNothing) {
  const uint8_t source[] = {1, 2, 3, 4};
  for (int32_t count : {0, -1, INT32_MIN}) {
    uint8_t destination[4] = {9, 9, 9, 9};
    PalToRGB(source, destination, count);
    EXPECT_EQ(destination[0], 9) << count;
    EXPECT_EQ(destination[3], 9) << count;
  }
}

TEST(Negate, FlipsTheTopBitOfExactlyCountSamples) {
  uint8_t bytes[] = {0x00, 0x7F, 0x80, 0xFF, 0x12};
  // The fifth sample lies past the count and must keep its value. Flipping the top bit turns 0x7F
  // into 0xFF and 0x80 into 0x00.
  Negate(bytes, 4);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), (std::vector<uint8_t>{0x80, 0xFF, 0x00, 0x7F, 0x12}));
  Negate(bytes, 0);
  EXPECT_EQ(bytes[0], 0x80);

  uint16_t words[] = {0x0000, 0x7FFF, 0x8000, 0xFFFF, 0x1234};
  // The count is in samples, not bytes: 4 covers four 16-bit words, and 0x1234 stays.
  NegateWord(words, 4);
  EXPECT_EQ(std::vector<uint16_t>(words, words + 5),
            (std::vector<uint16_t>{0x8000, 0xFFFF, 0x0000, 0x7FFF, 0x1234}));
  NegateWord(words, 0);
  EXPECT_EQ(words[0], 0x8000);
}

TEST(DepthToPixBytes, EveryDepth) {
  // The counter is an int because an int16_t could never exceed 32767 and end the loop.
  for (int depth = -32768; depth <= 32767; ++depth) {
    const int expected = depth == 16 ? 2 : depth == 24 ? 3 : depth == 32 ? 4 : 1;
    ASSERT_EQ(DepthToPixBytes(int16_t(depth)), expected) << depth;
  }
}

TEST(PixelAspect, ScaleAndUnscale) {
  // The high half is the numerator and the low half the denominator. Scaling 720 gives 720 * 10 /
  // 11 = 654, unscaling gives 720 * 11 / 10 = 792, and both cut toward zero, so -720 gives -654. A
  // zero in either half, or equal halves, leaves the size as it is.
  constexpr uint32_t k10by11 = (10u << 16) | 11;
  struct Case {
    uint32_t aspect;
    int32_t size, scaled, unscaled;
  } cases[] = {
      {k10by11, 720, 654, 792},
      {k10by11, -720, -654, -792},
      {k10by11, 0, 0, 0},
      {(40u << 16) | 33, 704, 853, 580},
      {(0xFFFFu << 16) | 1, 0x7FFFFFFF, int32_t(0x7FFF0001), 0x7FFFFFFF / 0xFFFF},  // low 32 bits kept
      {0, 720, 720, 720},
      {1, 720, 720, 720},
      {0x10001, 720, 720, 720},
      {(5u << 16) | 5, 720, 720, 720},
      {5, 720, 720, 720},
      {5u << 16, 720, 720, 720},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KelPixelWidthScale(c.aspect, c.size), c.scaled) << std::hex << c.aspect << " " << std::dec << c.size;
    EXPECT_EQ(KelPixelWidthUnscale(c.aspect, c.size), c.unscaled) << std::hex << c.aspect << " " << std::dec << c.size;
  }
}

TEST(PixelAspect, UnscaleUndoesScaleWithinOnePixel) {
  for (uint32_t aspect : {(10u << 16) | 11, (12u << 16) | 11, (40u << 16) | 33, (8u << 16) | 9, (32u << 16) | 27}) {
    for (int32_t size = -2000; size <= 2000; size += 7) {
      const int32_t back = KelPixelWidthUnscale(aspect, KelPixelWidthScale(aspect, size));
      // The bound is den / num rounded up: 2 for 10:11, 1 for 12:11. With 10:11, size 9 scales to
      // 90 / 11 = 8 and comes back as 88 / 10 = 8, one off.
      const int32_t num = int32_t(aspect >> 16), den = int32_t(aspect & 0xFFFF);
      // Truncation loses less than one scaled pixel, which unscales to under den/num.
      EXPECT_LE(std::abs(back - size), (den + num - 1) / num) << std::hex << aspect << std::dec << " " << size;
    }
  }
}

}  // namespace
