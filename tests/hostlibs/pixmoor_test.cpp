// Pixmoor: depth conversions, pixmap copying and addressing, premultiplied alpha, the
// inverse colour table, BI_RLE8 playback and DIB conversion.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Pixmoor.h"

namespace {

// A 32-bit pixel from its bytes in memory order.
uint32_t Px(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  // Copying bytes instead of shifting fixes the layout in memory whatever the byte order of the
  // machine. On a little-endian one Px(1, 2, 3, 4) is 0x04030201.
  const uint8_t bytes[4] = {b, g, r, a};
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

// Reads back what Px stored: byte 0 is blue, 1 green, 2 red and 3 alpha.
uint8_t Channel(uint32_t px, int byte) {
  uint8_t bytes[4];
  std::memcpy(bytes, &px, 4);
  return bytes[byte];
}

// Levels run from 0 to 31 and are not masked, so a larger one would spill into the next field.
// Rgb555(1, 16, 30) is 1024 + 512 + 30 = 0x061E.
uint16_t Rgb555(unsigned r, unsigned g, unsigned b) { return uint16_t(r << 10 | g << 5 | b); }

// Filler for 32-bit destinations. A stray write shows up as long as the value written differs from
// it.
constexpr uint32_t kUntouched32 = 0xDEADBEEF;
// The byte filler. The RLE streams below do not use 0xEE as a pixel value, so a pixel holding it
// was not written.
constexpr uint8_t kUntouched8 = 0xEE;

// A palette whose every entry is distinct and has its own alpha.
std::vector<uint32_t> TestPalette() {
  // Alpha varies from entry to entry, so a conversion that forced it to 255 would fail. Entry 7,
  // for example, is blue 7, green 248, red 49, alpha 0x5D.
  std::vector<uint32_t> pal(256);
  for (int i = 0; i < 256; ++i) pal[i] = Px(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), uint8_t(i ^ 0x5A));
  return pal;
}

// ---- CalcRowBytes ----

TEST(PixmoorRowBytes, PadsEachRowToFourBytes) {
  // A result of 0 stands both for a refused argument and for a row of width 0, so the value alone
  // does not tell them apart.
  struct Case { int32_t width, depth, bytes; };
  // The bit count is rounded up to a multiple of 32 and divided by 8: 33 pixels of 1 bit take 64
  // bits, or 8 bytes. The widest 1-bit row needs care, because 0x7FFFFFFF + 31 already overflows
  // an int32_t although the result, 0x10000000, fits. At 32 bits the limit is width 0x1FFFFFFF,
  // whose 0x7FFFFFFC bytes still fit; one pixel more makes 0x80000000.
  const std::vector<Case> cases = {
      {320, 24, 960}, {1, 24, 4},   {2, 24, 8},   {3, 24, 12},  {5, 24, 16},
      {1, 1, 4},      {32, 1, 4},   {33, 1, 8},   {7, 4, 4},    {8, 4, 4},   {9, 4, 8},
      {3, 8, 4},      {4, 8, 4},    {5, 8, 8},    {1, 16, 4},   {2, 16, 4},  {3, 16, 8},
      {5, 32, 20},    {0, 24, 0},   {0x7FFFFFFF, 1, 0x10000000},
      // Bad widths and depths.
      {-1, 24, 0},    {10, 0, 0},   {10, 2, 0},   {10, 15, 0},  {10, 64, 0}, {10, -8, 0},
      // A row that does not fit an int32_t.
      {0x7FFFFFFF, 32, 0}, {0x20000000, 32, 0}, {0x1FFFFFFF, 32, 0x7FFFFFFC},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CalcRowBytes(c.width, c.depth), c.bytes) << c.width << " x " << c.depth << " bits";
}

// ---- Depth conversions ----

TEST(PixmoorDepthCon, EightBitGoesThroughThePalette) {
  const std::vector<uint32_t> pal = TestPalette();
  const std::vector<uint8_t> src = {0, 1, 255, 7, 128, 7};
  // The extra element past the count catches a conversion that writes one pixel too many. The
  // tests below use the same device.
  std::vector<uint32_t> dst(src.size() + 1, kUntouched32);
  DepthCon8To32(src.data(), dst.data(), int32_t(src.size()), pal.data());
  for (size_t i = 0; i < src.size(); ++i) EXPECT_EQ(dst[i], pal[src[i]]) << i;
  EXPECT_EQ(dst.back(), kUntouched32);
}

TEST(PixmoorDepthCon, SixteenToThirtyTwoReplicatesTopBits) {
  struct Case { uint16_t in; uint32_t out; };
  // A 5-bit level v widens to v << 3 | v >> 2, so 0 stays 0 and 31 reaches 255. In the mixed case
  // 1 becomes 8, 16 becomes 132 and 30 becomes 247. Alpha is set to 255 whatever bit 15 holds.
  const std::vector<Case> cases = {
      {0x0000, Px(0, 0, 0, 255)},
      {0x7FFF, Px(255, 255, 255, 255)},
      {Rgb555(0, 0, 31), Px(255, 0, 0, 255)},
      {Rgb555(0, 31, 0), Px(0, 255, 0, 255)},
      {Rgb555(31, 0, 0), Px(0, 0, 255, 255)},
      {Rgb555(1, 16, 30), Px(247, 132, 8, 255)},
      {0x8000, Px(0, 0, 0, 255)},  // the unused top bit is ignored
      {uint16_t(0x8000 | Rgb555(4, 5, 6)), Px(49, 41, 33, 255)},
  };
  std::vector<uint16_t> src;
  for (const Case& c : cases) src.push_back(c.in);
  std::vector<uint32_t> dst(cases.size() + 1, kUntouched32);
  DepthCon16To32(src.data(), dst.data(), int32_t(src.size()));
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(dst[i], cases[i].out) << "word " << std::hex << cases[i].in;
  EXPECT_EQ(dst.back(), kUntouched32);
}

TEST(PixmoorDepthCon, ThirtyTwoToSixteenKeepsTopFiveBits) {
  struct Case { uint32_t in; uint16_t out; };
  // Channels are cut, not rounded, and alpha is dropped: blue 8, green 16, red 24 shift down to 1,
  // 2, 3. The last case gives red 10, green 6, blue 2, which is 0x28C2.
  const std::vector<Case> cases = {
      {Px(0, 0, 0, 0), 0},
      {Px(255, 255, 255, 255), 0x7FFF},  // bit 15 stays clear
      {Px(7, 7, 7, 255), 0},             // the low three bits go
      {Px(8, 16, 24, 0), Rgb555(3, 2, 1)},
      {Px(0xF8, 0, 0, 0), Rgb555(0, 0, 31)},
      {Px(0, 0xF8, 0, 0), Rgb555(0, 31, 0)},
      {Px(0, 0, 0xF8, 0), Rgb555(31, 0, 0)},
      {Px(0x12, 0x34, 0x56, 0x78), Rgb555(0x56 >> 3, 0x34 >> 3, 0x12 >> 3)},
  };
  std::vector<uint32_t> src;
  for (const Case& c : cases) src.push_back(c.in);
  // The guard value has bit 15 set and converted words have it clear, so a stray result written
  // here cannot equal it.
  std::vector<uint16_t> dst(cases.size() + 1, 0xABCD);
  DepthCon32To16(src.data(), dst.data(), int32_t(src.size()));
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(dst[i], cases[i].out) << i;
  EXPECT_EQ(dst.back(), 0xABCD);
}

TEST(PixmoorDepthCon, TwentyFourAndThirtyTwoSwapBytesAndAlpha) {
  struct Case { uint8_t b, g, r, a; };
  // The alphas 0, 4 and 0xFE must be replaced by 255 when widening from 24 bits and must vanish
  // when narrowing to them.
  const std::vector<Case> cases = {{0, 0, 0, 0}, {255, 255, 255, 255}, {1, 2, 3, 4}, {0x80, 0x7F, 0x01, 0xFE}};
  std::vector<uint8_t> bgr;
  std::vector<uint32_t> bgra;
  for (const Case& c : cases) {
    bgr.insert(bgr.end(), {c.b, c.g, c.r});
    bgra.push_back(Px(c.b, c.g, c.r, c.a));
  }

  std::vector<uint32_t> wide(cases.size() + 1, kUntouched32);
  DepthCon24To32(bgr.data(), wide.data(), int32_t(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(wide[i], Px(cases[i].b, cases[i].g, cases[i].r, 255)) << i;
  EXPECT_EQ(wide.back(), kUntouched32);

  // One guard byte is enough to catch a converter that stores four bytes per pixel: the last of
  // the four pixels owns bytes 9 to 11, and the fourth byte would land on byte 12.
  std::vector<uint8_t> narrow(bgr.size() + 1, kUntouched8);
  DepthCon32To24(bgra.data(), narrow.data(), int32_t(cases.size()));
  EXPECT_EQ(std::vector<uint8_t>(narrow.begin(), narrow.end() - 1), bgr);
  EXPECT_EQ(narrow.back(), kUntouched8);
}

TEST(PixmoorDepthCon, SixteenBitColoursSurviveTheRoundTrip) {
  // Covers each 15-bit colour. The trip is exact because widening leaves the original five bits on
  // top: 30 becomes 247, and 247 >> 3 is 30 again.
  std::vector<uint16_t> all(32768);
  for (int i = 0; i < 32768; ++i) all[i] = uint16_t(i);
  std::vector<uint32_t> wide(all.size());
  std::vector<uint16_t> back(all.size());
  DepthCon16To32(all.data(), wide.data(), int32_t(all.size()));
  DepthCon32To16(wide.data(), back.data(), int32_t(wide.size()));
  EXPECT_EQ(back, all);
}

TEST(PixmoorDepthCon, TwentyFourBitColoursSurviveTheRoundTrip) {
  std::vector<uint8_t> bgr(3 * 1000);
  // i * 37 alone repeats after 256 bytes. Adding i >> 8 shifts each following block, so pixels
  // taken from the wrong block do not match by chance.
  for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = uint8_t(i * 37 + (i >> 8));
  std::vector<uint32_t> wide(1000);
  std::vector<uint8_t> back(bgr.size());
  DepthCon24To32(bgr.data(), wide.data(), 1000);
  DepthCon32To24(wide.data(), back.data(), 1000);
  EXPECT_EQ(back, bgr);
}

// A buffer converted where it lies: the narrower pixels start at the same address as
// the wider ones.
TEST(PixmoorDepthCon, ConversionsWorkInPlace) {
  const std::vector<uint32_t> pal = TestPalette();
  const int n = 9;
  // Sized for the wide form; the narrow pixels fill just its front. Widening in place must not
  // overwrite input it has yet to read: storing pixel 0 as four bytes covers the 8-bit indices 1
  // to 3, so a plain front-to-back loop would fail here. Narrowing has the opposite need, since
  // its output trails behind its input when it runs from the front.
  std::vector<uint32_t> buf(n);

  std::vector<uint8_t> idx(n);
  for (int i = 0; i < n; ++i) idx[i] = uint8_t(i * 29);
  std::memcpy(buf.data(), idx.data(), n);
  DepthCon8To32(reinterpret_cast<uint8_t*>(buf.data()), buf.data(), n, pal.data());
  for (int i = 0; i < n; ++i) EXPECT_EQ(buf[i], pal[idx[i]]) << "8 to 32, pixel " << i;

  std::vector<uint16_t> words(n);
  std::vector<uint32_t> expect(n);
  // The largest word is 8 * 3641 = 29128, below 32768. Bit 15 is therefore clear in all of them,
  // which the way back to 16 bits needs to reproduce the words exactly.
  for (int i = 0; i < n; ++i) words[i] = uint16_t(i * 3641);
  // The conversion between separate buffers supplies the expected pixels, so this test compares
  // the two ways of calling and leaves the values themselves to the tests above.
  DepthCon16To32(words.data(), expect.data(), n);
  std::memcpy(buf.data(), words.data(), n * 2);
  DepthCon16To32(reinterpret_cast<uint16_t*>(buf.data()), buf.data(), n);
  EXPECT_EQ(buf, expect) << "16 to 32";
  // Narrowing fills just the first 18 bytes, and the comparison stops there; what the rest of the
  // buffer holds is left open.
  DepthCon32To16(buf.data(), reinterpret_cast<uint16_t*>(buf.data()), n);
  EXPECT_EQ(0, std::memcmp(buf.data(), words.data(), n * 2)) << "32 to 16";

  std::vector<uint8_t> bgr(3 * n);
  // Runs from 200 down to 70 over the 27 bytes, so the subtraction stays positive and no two bytes
  // are equal.
  for (int i = 0; i < 3 * n; ++i) bgr[i] = uint8_t(200 - i * 5);
  DepthCon24To32(bgr.data(), expect.data(), n);
  std::memcpy(buf.data(), bgr.data(), bgr.size());
  DepthCon24To32(reinterpret_cast<uint8_t*>(buf.data()), buf.data(), n);
  EXPECT_EQ(buf, expect) << "24 to 32";
  DepthCon32To24(buf.data(), reinterpret_cast<uint8_t*>(buf.data()), n);
  EXPECT_EQ(0, std::memcmp(buf.data(), bgr.data(), bgr.size())) << "32 to 24";
}

TEST(PixmoorDepthCon, BadArgumentsTouchNothing) {
  const std::vector<uint32_t> pal = TestPalette();
  const std::vector<uint8_t> bytes(64, 0x11);
  const std::vector<uint16_t> words(16, 0x1111);
  const std::vector<uint32_t> pixels(16, 0x11111111);
  // The destination is passed as void* so that one table can hold functions with different pixel
  // types; each lambda casts it back. The name is what identifies the failing call.
  struct Case { std::string name; std::function<void(void* dst)> call; };
  const std::vector<Case> cases = {
      {"8: null src", [&](void* d) { DepthCon8To32(nullptr, static_cast<uint32_t*>(d), 4, pal.data()); }},
      {"8: null palette", [&](void* d) { DepthCon8To32(bytes.data(), static_cast<uint32_t*>(d), 4, nullptr); }},
      {"8: negative count", [&](void* d) { DepthCon8To32(bytes.data(), static_cast<uint32_t*>(d), -4, pal.data()); }},
      {"8: zero count", [&](void* d) { DepthCon8To32(bytes.data(), static_cast<uint32_t*>(d), 0, pal.data()); }},
      {"16: null src", [&](void* d) { DepthCon16To32(nullptr, static_cast<uint32_t*>(d), 4); }},
      {"16: negative count", [&](void* d) { DepthCon16To32(words.data(), static_cast<uint32_t*>(d), -1); }},
      {"24: null src", [&](void* d) { DepthCon24To32(nullptr, static_cast<uint32_t*>(d), 4); }},
      {"24: negative count", [&](void* d) { DepthCon24To32(bytes.data(), static_cast<uint32_t*>(d), -1); }},
      {"32 to 16: null src", [&](void* d) { DepthCon32To16(nullptr, static_cast<uint16_t*>(d), 4); }},
      {"32 to 16: negative count", [&](void* d) { DepthCon32To16(pixels.data(), static_cast<uint16_t*>(d), -1); }},
      {"32 to 24: null src", [&](void* d) { DepthCon32To24(nullptr, static_cast<uint8_t*>(d), 4); }},
      {"32 to 24: negative count", [&](void* d) { DepthCon32To24(pixels.data(), static_cast<uint8_t*>(d), -1); }},
      {"premultiply: null src", [&](void* d) { Con32ToQ32(nullptr, static_cast<uint32_t*>(d), 4); }},
      {"premultiply: negative count", [&](void* d) { Con32ToQ32(pixels.data(), static_cast<uint32_t*>(d), -1); }},
  };
  for (const Case& c : cases) {
    // A fresh destination per case keeps a stray write from one call out of the next comparison.
    // At 64 bytes it is also larger than any of the calls would fill with a count of 4.
    std::vector<uint32_t> dst(16, kUntouched32);
    c.call(dst.data());
    EXPECT_EQ(dst, std::vector<uint32_t>(16, kUntouched32)) << c.name;
  }
  // A null destination is refused rather than written through.
  DepthCon8To32(bytes.data(), nullptr, 4, pal.data());
  DepthCon16To32(words.data(), nullptr, 4);
  DepthCon24To32(bytes.data(), nullptr, 4);
  DepthCon32To16(pixels.data(), nullptr, 4);
  DepthCon32To24(pixels.data(), nullptr, 4);
  Con32ToQ32(pixels.data(), nullptr, 4);
}

// ---- Premultiplied alpha ----

TEST(PixmoorPremultiply, KnownPixels) {
  struct Case { uint32_t in, out; };
  // Each colour becomes v * a / 255 rounded to the nearest whole number, and alpha stays as it is.
  // With alpha 51, a fifth of 255, the values 100, 200 and 50 give 20, 40 and 10.
  const std::vector<Case> cases = {
      {Px(10, 20, 30, 255), Px(10, 20, 30, 255)},
      {Px(10, 20, 30, 0), Px(0, 0, 0, 0)},
      {Px(255, 255, 255, 128), Px(128, 128, 128, 128)},
      {Px(1, 1, 1, 128), Px(1, 1, 1, 128)},   // 0.502 rounds up
      {Px(1, 1, 1, 127), Px(0, 0, 0, 127)},   // 0.498 rounds down
      {Px(100, 200, 50, 51), Px(20, 40, 10, 51)},
      {Px(3, 2, 1, 85), Px(1, 1, 0, 85)},     // 1.0, 0.667, 0.333
  };
  std::vector<uint32_t> buf;
  for (const Case& c : cases) buf.push_back(c.in);
  Con32ToQ32(buf.data(), buf.data(), int32_t(buf.size()));  // in place
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(buf[i], cases[i].out) << i;
}

TEST(PixmoorPremultiply, EveryChannelAndAlphaRoundsToNearest) {
  // One pixel for each pair of colour and alpha, 65536 in all, at index a * 256 + c. Green carries
  // 255 - c, so mixing it up with blue or red is noticed.
  std::vector<uint32_t> src, dst(256 * 256, kUntouched32);
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) src.push_back(Px(uint8_t(c), uint8_t(255 - c), uint8_t(c), uint8_t(a)));
  Con32ToQ32(src.data(), dst.data(), int32_t(src.size()));
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) {
      const uint32_t px = dst[a * 256 + c];
      // v * a / 255 cannot end in exactly one half, because 2 * v * a is even while an odd
      // multiple of 255 is odd. The direction in which lround takes ties therefore has no
      // influence on the expected value.
      const auto want = [&](int v) { return int(std::lround(v * a / 255.0)); };
      // Fatal checks, so that a wrong formula stops at its first bad pixel instead of printing
      // thousands of failures.
      ASSERT_EQ(Channel(px, 0), want(c)) << "c " << c << " a " << a;
      ASSERT_EQ(Channel(px, 1), want(255 - c)) << "c " << 255 - c << " a " << a;
      ASSERT_EQ(Channel(px, 2), want(c));
      ASSERT_EQ(Channel(px, 3), a);
    }
}

// ---- Copy32 ----

TEST(PixmoorCopy32, CopiesTheRectangleOnly) {
  // A 3 x 2 rectangle from a pixmap 5 pixels wide into one 4 pixels wide.
  const int32_t srcStride = 5 * 4, dstStride = 4 * 4;
  std::vector<uint32_t> src(5 * 3);
  // Each source word is its position plus one, repeated in all four bytes, so a wrong start or
  // stride brings in a recognisably different value.
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint32_t(0x01010101u * (i + 1));
  std::vector<uint32_t> dst(4 * 3, kUntouched32);
  // Strides count bytes while width counts pixels. Starting at src + 1, the second row begins five
  // pixels further on, at src[6]. The last destination column and the third row lie outside the
  // rectangle and must keep their filler.
  ASSERT_EQ(Copy32(src.data() + 1, srcStride, dst.data(), dstStride, 3, 2), 0);
  const std::vector<uint32_t> want = {
      src[1], src[2], src[3], kUntouched32,
      src[6], src[7], src[8], kUntouched32,
      kUntouched32, kUntouched32, kUntouched32, kUntouched32,
  };
  EXPECT_EQ(dst, want);
}

TEST(PixmoorCopy32, BadArgumentsTouchNothing) {
  std::vector<uint32_t> src(16, 1);
  struct Case { const char* name; bool nullSrc, nullDst; int32_t srcStride, dstStride, width, height, result; };
  // Two pixels need 8 bytes, so a stride of 7 is the nearest one that must be refused. An empty
  // rectangle is no error: it returns 0 and copies nothing.
  const std::vector<Case> cases = {
      {"null src", true, false, 16, 16, 2, 2, -1},
      {"null dst", false, true, 16, 16, 2, 2, -1},
      {"negative width", false, false, 16, 16, -1, 2, -1},
      {"negative height", false, false, 16, 16, 2, -1, -1},
      {"src stride short", false, false, 7, 16, 2, 2, -1},
      {"dst stride short", false, false, 16, 7, 2, 2, -1},
      {"negative stride", false, false, -16, 16, 2, 2, -1},
      {"zero width", false, false, 16, 16, 0, 2, 0},
      {"zero height", false, false, 16, 16, 2, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> dst(16, kUntouched32);
    // With a null destination the local vector is not passed at all, so in that case the result
    // code is what matters.
    EXPECT_EQ(Copy32(c.nullSrc ? nullptr : src.data(), c.srcStride, c.nullDst ? nullptr : dst.data(),
                     c.dstStride, c.width, c.height),
              c.result)
        << c.name;
    EXPECT_EQ(dst, std::vector<uint32_t>(16, kUntouched32)) << c.name;
  }
}

// ---- GetPixFieldbase ----

TEST(PixmoorPixFieldbase, AddressesPixelsAndRefusesBadOnes) {
  alignas(4) static uint8_t pixmap[4096];
  struct Case { int32_t rowBytes, depth, x, y; std::ptrdiff_t offset; };  // offset -1: null
  // The offset is y * rowBytes plus x * depth / 8 rounded down, so pixels that share a byte share
  // an address: at 4 bits, x 3 starts at bit 12 and lies in byte 1. The row end is tested too: 960
  // bytes hold 24-bit pixels 0 to 319, the last at byte 957. There is no height argument, so a
  // large y cannot be refused.
  const std::vector<Case> cases = {
      {960, 24, 0, 0, 0},     {960, 24, 1, 2, 2 * 960 + 3}, {960, 24, 319, 0, 957},
      {16, 32, 3, 1, 16 + 12}, {16, 16, 7, 3, 48 + 14},     {8, 8, 7, 1, 15},
      {4, 1, 0, 0, 0},        {4, 1, 7, 0, 0},              {4, 1, 8, 0, 1},   {4, 1, 31, 2, 8 + 3},
      {8, 4, 1, 0, 0},        {8, 4, 3, 1, 8 + 1},          {8, 4, 15, 0, 7},
      // Past the end of the row.
      {4, 1, 32, 0, -1},      {8, 8, 8, 0, -1},             {16, 32, 4, 0, -1}, {960, 24, 320, 0, -1},
      // Bad arguments.
      {0, 8, 0, 0, -1},       {-16, 8, 0, 1, -1},           {16, 2, 0, 0, -1}, {16, 0, 0, 0, -1},
      {16, 8, -1, 0, -1},     {16, 8, 0, -1, -1},
  };
  for (const Case& c : cases) {
    void* got = GetPixFieldbase(pixmap, c.rowBytes, c.depth, c.x, c.y);
    void* want = c.offset < 0 ? nullptr : pixmap + c.offset;
    EXPECT_EQ(got, want) << c.rowBytes << " bytes/row, " << c.depth << " bits, (" << c.x << ", " << c.y << ")";
  }
  EXPECT_EQ(GetPixFieldbase(nullptr, 16, 8, 0, 0), nullptr);
}

// ---- MakePalLookup ----

int Widen(int v) { return (v << 3) | (v >> 2); }

// The nearest entry the long way round: every colour against every entry.
uint8_t NearestByHand(const std::vector<uint32_t>& pal, int r5, int g5, int b5) {
  // Palette channels have 8 bits and the colour has 5, so the colour is widened first, the same
  // way DepthCon16To32 does it. Comparing at any other scale would move the boundaries between
  // entries.
  const int r = Widen(r5), g = Widen(g5), b = Widen(b5);
  int best = 0;
  // A negative value means that nothing has been compared yet, so the first entry is taken
  // whatever its distance.
  long bestDistance = -1;
  for (size_t i = 0; i < pal.size(); ++i) {
    const long dr = Channel(pal[i], 2) - r, dg = Channel(pal[i], 1) - g, db = Channel(pal[i], 0) - b;
    const long d = dr * dr + dg * dg + db * db;
    // The strict comparison keeps the earlier entry on a tie. MakePalLookup must do the same to
    // match, and the palette of repeated pairs depends on it.
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = int(i);
    }
  }
  // The cast loses nothing for up to 256 entries, the most that MakePalLookup accepts.
  return uint8_t(best);
}

TEST(PixmoorPalLookup, MatchesAFullSearchForEveryColour) {
  std::vector<uint32_t> random(256);
  // A fixed seed gives the same palette on each run, so a failure can be repeated. The unsigned
  // arithmetic wraps by definition, and the alpha byte comes out random as well, although it must
  // not affect the choice.
  uint32_t seed = 12345;
  for (uint32_t& px : random) {
    seed = seed * 1103515245u + 12345u;
    px = seed;
  }
  std::vector<uint32_t> grey(256), repeats;
  for (int i = 0; i < 256; ++i) grey[i] = Px(uint8_t(i), uint8_t(i), uint8_t(i), 0);
  // Every entry twice: the first of each pair must always win.
  for (int i = 0; i < 40; ++i) repeats.insert(repeats.end(), 2, Px(uint8_t(i * 6), uint8_t(255 - i * 6), uint8_t(i * 3), 255));

  struct Case { const char* name; std::vector<uint32_t> palette; };
  const std::vector<Case> cases = {
      {"one colour", {Px(9, 9, 9, 9)}},
      {"black and white", {Px(0, 0, 0, 255), Px(255, 255, 255, 255)}},
      {"256 random", random},
      {"256 greys", grey},
      {"pairs of repeats", repeats},
  };
  for (const Case& c : cases) {
    // One byte for each of the 32 * 32 * 32 colours, indexed like a 16-bit pixel with bit 15
    // clear.
    std::vector<uint8_t> lookup(32768, kUntouched8);
    ASSERT_EQ(MakePalLookup(c.palette.data(), int32_t(c.palette.size()), lookup.data()), 0) << c.name;
    int mismatches = 0;
    for (int r = 0; r < 32; ++r)
      for (int g = 0; g < 32; ++g)
        for (int b = 0; b < 32; ++b) {
          const uint8_t want = NearestByHand(c.palette, r, g, b);
          // The counter is raised on each mismatch, but a message is printed for the first five
          // alone. The order of the two conditions matters: swapped, the counter would also count
          // matches.
          if (lookup[r << 10 | g << 5 | b] != want && mismatches++ < 5)
            ADD_FAILURE() << c.name << ": colour " << r << "," << g << "," << b << " gave "
                          << int(lookup[r << 10 | g << 5 | b]) << ", nearest is " << int(want);
        }
    EXPECT_EQ(mismatches, 0) << c.name;
  }
}

TEST(PixmoorPalLookup, KnownColours) {
  struct Case { std::vector<uint32_t> palette; uint16_t colour; uint8_t index; };
  // In the last case green 16 widens to 132 and meets entry 2 at distance 0. Black is 132 away and
  // full green 123, so neither a first nor a brightest entry is preferred.
  const std::vector<Case> cases = {
      // 15 widens to 123, nearer black; 16 widens to 132, nearer white.
      {{Px(0, 0, 0, 0), Px(255, 255, 255, 0)}, Rgb555(15, 15, 15), 0},
      {{Px(0, 0, 0, 0), Px(255, 255, 255, 0)}, Rgb555(16, 16, 16), 1},
      // Level 1 widens to 8, exactly between 0 and 16: the lower index wins either way.
      {{Px(0, 0, 0, 0), Px(0, 0, 16, 0)}, Rgb555(1, 0, 0), 0},
      {{Px(0, 0, 16, 0), Px(0, 0, 0, 0)}, Rgb555(1, 0, 0), 0},
      // Red is byte 2 and blue byte 0 of an entry; alpha does not count.
      {{Px(255, 0, 0, 255), Px(0, 0, 255, 0)}, Rgb555(31, 0, 0), 1},
      {{Px(255, 0, 0, 0), Px(0, 0, 255, 255)}, Rgb555(0, 0, 31), 0},
      {{Px(0, 0, 0, 0), Px(0, 255, 0, 0), Px(0, 132, 0, 0)}, Rgb555(0, 16, 0), 2},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<uint8_t> lookup(32768);
    ASSERT_EQ(MakePalLookup(cases[i].palette.data(), int32_t(cases[i].palette.size()), lookup.data()), 0);
    EXPECT_EQ(lookup[cases[i].colour], cases[i].index) << "case " << i;
  }
}

TEST(PixmoorPalLookup, BadArgumentsTouchNothing) {
  const std::vector<uint32_t> pal = TestPalette();
  // Indices are stored as bytes, which is why 256 is the largest count. The palette here has
  // exactly 256 entries, so 257 must be turned down before the entries are read.
  struct Case { const char* name; const uint32_t* palette; int32_t count; bool nullLookup; };
  const std::vector<Case> cases = {
      {"null palette", nullptr, 16, false}, {"null lookup", pal.data(), 16, true},
      {"zero count", pal.data(), 0, false}, {"negative count", pal.data(), -3, false},
      {"count above 256", pal.data(), 257, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> lookup(32768, kUntouched8);
    EXPECT_EQ(MakePalLookup(c.palette, c.count, c.nullLookup ? nullptr : lookup.data()), -1) << c.name;
    EXPECT_EQ(lookup, std::vector<uint8_t>(32768, kUntouched8)) << c.name;
  }
}

// ---- PlayRle ----

// A pixmap with a margin after each row and a guard after the last, all filled with
// kUntouched8, so a write outside width x height shows up.
struct Pixmap8 {
  // Declared before bytes because members are initialised in this order and the size of bytes is
  // computed from stride and height.
  int32_t width, height, stride;
  std::vector<uint8_t> bytes;
  // The stride is three more than the width, so a player that used the width to step from row to
  // row would put pixels in the wrong place.
  Pixmap8(int32_t w, int32_t h) : width(w), height(h), stride(w + 3), bytes(size_t(stride * h + 16), kUntouched8) {}
  uint8_t* data() { return bytes.data(); }
  // Rows top-down, width bytes each; margins and guard must be untouched.
  std::vector<std::vector<uint8_t>> Rows() const {
    std::vector<std::vector<uint8_t>> rows;
    // Copies the first width bytes of each row and leaves the margin out. OnlyInsideWritten is the
    // one that checks margin and guard, so callers use both.
    for (int y = 0; y < height; ++y) rows.emplace_back(bytes.begin() + y * stride, bytes.begin() + y * stride + width);
    return rows;
  }
  bool OnlyInsideWritten() const {
    for (size_t i = 0; i < bytes.size(); ++i) {
      // For a 4 x 2 pixmap the stride is 7 and the block has 30 bytes: columns 4 to 6 of both rows
      // are margin, and bytes 14 to 29 are the guard.
      const bool inside = int(i) < stride * height && int(i) % stride < width;
      if (!inside && bytes[i] != kUntouched8) return false;
    }
    return true;
  }
};

// Plays from a heap block of exactly the stream's size, so reading past it is caught
// by the sanitizer build.
int32_t Play(const std::vector<uint8_t>& stream, Pixmap8& pm) {
  // An empty stream still gets one byte, so the pointer is not null and PlayRle has to judge the
  // size of 0. That byte is left unset, since reading it would already be past the stream.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[stream.size() ? stream.size() : 1]);
  if (!stream.empty()) std::memcpy(exact.get(), stream.data(), stream.size());
  return PlayRle(exact.get(), int32_t(stream.size()), pm.data(), pm.stride, pm.width, pm.height);
}

// Short name that keeps the expected rows below readable: a pixel the stream leaves alone.
constexpr uint8_t E = kUntouched8;

TEST(PixmoorPlayRle, PlaysStreams) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    int32_t width, height, result;
    std::vector<std::vector<uint8_t>> rows;  // top-down
  };
  // A pair is a count and a value. After a count of 0 the next byte is a code: 0 ends the line, 1
  // ends the bitmap, 2 moves by the next two bytes, and 3 or more copies that many bytes, padded
  // to an even number. In the delta case the first pixel leaves the position at column 1; moving
  // by 2 and 1 leads to column 3 one row higher.
  const std::vector<Case> cases = {
      {"runs fill from the bottom row up", {3, 0x11, 0, 0, 2, 0x22, 0, 1}, 4, 2, 0,
       {{0x22, 0x22, E, E}, {0x11, 0x11, 0x11, E}}},
      {"delta moves right and up", {1, 0xAA, 0, 2, 2, 1, 1, 0xBB, 0, 1}, 4, 2, 0,
       {{E, E, E, 0xBB}, {0xAA, E, E, E}}},
      {"odd literal skips its pad byte", {0, 3, 1, 2, 3, 0x99, 1, 4, 0, 1}, 5, 1, 0, {{1, 2, 3, 4, E}}},
      {"even literal has no pad", {0, 4, 1, 2, 3, 4, 1, 5, 0, 1}, 5, 1, 0, {{1, 2, 3, 4, 5}}},
      {"run past the row is clipped", {6, 0x55, 0, 1}, 4, 1, 0, {{0x55, 0x55, 0x55, 0x55}}},
      {"pixels after the clip stay off the row", {5, 1, 1, 2, 0, 0, 1, 3, 0, 1}, 4, 2, 0,
       {{3, E, E, E}, {1, 1, 1, 1}}},
      {"literal past the row is clipped", {0, 5, 1, 2, 3, 4, 5, 0, 0, 1}, 3, 1, 0, {{1, 2, 3}}},
      {"lines past the top are dropped", {1, 1, 0, 0, 1, 2, 0, 0, 1, 3, 0, 1}, 2, 2, 0, {{2, E}, {1, E}}},
      {"delta off the pixmap is clipped", {0, 2, 200, 200, 1, 9, 0, 0, 1, 8, 0, 1}, 2, 2, 0,
       {{E, E}, {E, E}}},
      {"bytes after the end are ignored", {1, 7, 0, 1, 9, 9}, 2, 1, 0, {{7, E}}},
      {"no end of bitmap", {2, 7}, 3, 1, -1, {{7, 7, E}}},
      {"empty stream", {}, 2, 1, -1, {{E, E}}},
      {"truncated delta", {1, 4, 0, 2, 1}, 2, 1, -1, {{4, E}}},
      {"truncated literal keeps what it has", {0, 4, 1, 2}, 4, 1, -1, {{1, 2, E, E}}},
      {"literal missing its pad", {0, 3, 1, 2, 3}, 4, 1, -1, {{1, 2, 3, E}}},
  };
  for (const Case& c : cases) {
    Pixmap8 pm(c.width, c.height);
    // Clipping is no error, and the position still advances past the edge. A run of 5 in a row of
    // 4 ends at column 5, so the next pixel is dropped until an end of line goes back to column 0.
    // A stream that stops before its end code returns -1, yet pixels already played stay in place.
    EXPECT_EQ(Play(c.stream, pm), c.result) << c.name;
    EXPECT_EQ(pm.Rows(), c.rows) << c.name;
    EXPECT_TRUE(pm.OnlyInsideWritten()) << c.name;
  }
}

// Cut a stream that uses every code at each length: it must report the missing end and
// have written only what the full stream writes, never outside the pixmap.
TEST(PixmoorPlayRle, TruncatedAtEveryLength) {
  // On a pixmap 6 wide, the run and the first literal fill the bottom row. The end of line and the
  // delta lead to column 1 of the third row from the bottom, where 5 of the 9 pixels fit. The last
  // literal goes into the top row, and the second row from the bottom is left out.
  const std::vector<uint8_t> stream = {
      3, 0x10,                 // run
      0, 3, 0x21, 0x22, 0x23, 0,  // odd literal and pad
      0, 0,                    // end of line
      0, 2, 1, 1,              // delta
      9, 0x30,                 // run off the row
      0, 0,                    // end of line
      0, 4, 0x41, 0x42, 0x43, 0x44,  // even literal
      0, 1,                    // end of bitmap
  };
  Pixmap8 full(6, 4);
  ASSERT_EQ(Play(stream, full), 0);
  ASSERT_EQ(full.Rows(), (std::vector<std::vector<uint8_t>>{
                             {0x41, 0x42, 0x43, 0x44, E, E},
                             {E, 0x30, 0x30, 0x30, 0x30, 0x30},
                             {E, E, E, E, E, E},
                             {0x10, 0x10, 0x10, 0x21, 0x22, 0x23},
                         }));
  // Covers the lengths 0 to 25 of the 26 bytes. Even a cut inside the final pair must give -1,
  // because the end code is then incomplete.
  for (size_t len = 0; len < stream.size(); ++len) {
    Pixmap8 pm(6, 4);
    EXPECT_EQ(Play(std::vector<uint8_t>(stream.begin(), stream.begin() + len), pm), -1) << len;
    EXPECT_TRUE(pm.OnlyInsideWritten()) << len;
    // A shortened stream may leave pixels out but must not put a different value anywhere. Bytes
    // that still hold the filler are skipped, and the others must agree with the full picture.
    for (size_t i = 0; i < pm.bytes.size(); ++i) {
      if (pm.bytes[i] != kUntouched8) {
        EXPECT_EQ(pm.bytes[i], full.bytes[i]) << "length " << len << ", byte " << i;
      }
    }
  }
}

TEST(PixmoorPlayRle, BadArgumentsTouchNothing) {
  // A valid stream, so the refusals below come from the one bad argument in each case and not from
  // the data.
  const std::vector<uint8_t> stream = {2, 5, 0, 1};
  struct Case { const char* name; bool nullRle, nullDst; int32_t size, stride, width, height; };
  const std::vector<Case> cases = {
      {"null data", true, false, 4, 8, 4, 2},   {"null pixmap", false, true, 4, 8, 4, 2},
      {"negative size", false, false, -1, 8, 4, 2}, {"stride below width", false, false, 4, 3, 4, 2},
      {"negative width", false, false, 4, 8, -4, 2}, {"negative height", false, false, 4, 8, 4, -2},
  };
  for (const Case& c : cases) {
    // 16 bytes are two rows at the stride of 8 that most cases use.
    std::vector<uint8_t> dst(16, kUntouched8);
    EXPECT_EQ(PlayRle(c.nullRle ? nullptr : stream.data(), c.size, c.nullDst ? nullptr : dst.data(), c.stride,
                      c.width, c.height),
              -1)
        << c.name;
    EXPECT_EQ(dst, std::vector<uint8_t>(16, kUntouched8)) << c.name;
  }
}

// ---- Bmp2PPix ----

TEST(PixmoorBmp2PPix, ConvertsEachDepthAndFlipsRows) {
  std::vector<uint32_t> pal = TestPalette();
  // The four entries used by the 8-bit case get alphas of 4, 8, 12 and 16, which must arrive
  // unchanged. Only the direct colours of 16 and 24 bits are given alpha 255.
  pal[1] = Px(1, 2, 3, 4);
  pal[2] = Px(5, 6, 7, 8);
  pal[3] = Px(9, 10, 11, 12);
  pal[4] = Px(13, 14, 15, 16);
  const uint8_t P = 0xCC;  // row padding, which must be ignored
  struct Case {
    const char* name;
    int32_t width, height, depth;
    std::vector<uint8_t> bits;     // bottom-up, rows padded
    std::vector<uint32_t> pixels;  // top-down
  };
  // The bits list the bottom row first and the pixels the top row first, so the second half of the
  // bits appears as the first half of the pixels. Words of 16 bits are stored low byte first:
  // 0x00, 0x7C is 0x7C00, pure red. White with bit 15 set comes out like plain white.
  const std::vector<Case> cases = {
      {"8-bit", 2, 2, 8, {3, 4, P, P, 1, 2, P, P}, {pal[1], pal[2], pal[3], pal[4]}},
      {"16-bit", 2, 2, 16,
       {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0xFF},  // red, green / blue, white with bit 15
       {Px(255, 0, 0, 255), Px(255, 255, 255, 255), Px(0, 0, 255, 255), Px(0, 255, 0, 255)}},
      {"24-bit", 2, 2, 24,
       {1, 2, 3, 4, 5, 6, P, P, 7, 8, 9, 10, 11, 12, P, P},
       {Px(7, 8, 9, 255), Px(10, 11, 12, 255), Px(1, 2, 3, 255), Px(4, 5, 6, 255)}},
      {"32-bit keeps alpha", 2, 2, 32,
       {1, 2, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255},
       {Px(8, 9, 10, 11), Px(12, 13, 14, 255), Px(1, 2, 3, 0), Px(4, 5, 6, 7)}},
      {"16-bit with padding", 3, 1, 16, {0x1F, 0x00, 0x00, 0x00, 0xE0, 0x03, P, P},
       {Px(255, 0, 0, 255), Px(0, 0, 0, 255), Px(0, 255, 0, 255)}},
  };
  for (const Case& c : cases) {
    // Checks the table itself. With too few bytes in a case, the conversion would read past the
    // end of bits. Three pixels of 16 bits, for example, take 6 bytes and 2 of padding.
    ASSERT_EQ(int32_t(c.bits.size()), CalcRowBytes(c.width, c.depth) * c.height) << c.name;
    // One spare pixel after each row of the pixmap, which must stay untouched.
    const int32_t stride = (c.width + 1) * 4;
    std::vector<uint32_t> dst(size_t(c.width + 1) * c.height, kUntouched32);
    ASSERT_EQ(Bmp2PPix(c.bits.data(), c.width, c.height, c.depth, pal.data(), dst.data(), stride), 0) << c.name;
    // Rebuilds the whole destination, spare pixels included, so that a single comparison covers
    // both the colours and the gaps between rows.
    std::vector<uint32_t> want;
    for (int y = 0; y < c.height; ++y) {
      want.insert(want.end(), c.pixels.begin() + y * c.width, c.pixels.begin() + (y + 1) * c.width);
      want.push_back(kUntouched32);
    }
    EXPECT_EQ(dst, want) << c.name;
  }
}

TEST(PixmoorBmp2PPix, BadArgumentsTouchNothing) {
  const std::vector<uint32_t> pal = TestPalette();
  const std::vector<uint8_t> bits(64, 1);
  struct Case { const char* name; bool nullBits, nullPalette, nullDst; int32_t width, height, depth, stride, result; };
  // The palette is required at 8 bits, and depths 1 and 4 are refused although CalcRowBytes
  // accepts them. The stride must hold the 32-bit output, 8 bytes for 2 pixels, and not the
  // narrower source row. Empty pictures return 0, with width 0 even at a stride of 0.
  const std::vector<Case> cases = {
      {"null bits", true, false, false, 2, 2, 24, 8, -1},
      {"null pixmap", false, false, true, 2, 2, 24, 8, -1},
      {"8-bit without palette", false, true, false, 2, 2, 8, 8, -1},
      {"4-bit", false, false, false, 2, 2, 4, 8, -1},
      {"1-bit", false, false, false, 2, 2, 1, 8, -1},
      {"depth 0", false, false, false, 2, 2, 0, 8, -1},
      {"negative width", false, false, false, -2, 2, 24, 8, -1},
      {"negative height", false, false, false, 2, -2, 24, 8, -1},
      {"stride short", false, false, false, 2, 2, 24, 7, -1},
      {"zero height", false, false, false, 2, 0, 24, 8, 0},
      {"zero width", false, false, false, 0, 2, 24, 0, 0},
  };
  for (const Case& c : cases) {
    // Room for 16 pixels, four times what a 2 x 2 picture needs, so a wrongly accepted call would
    // leave its mark here.
    std::vector<uint32_t> dst(16, kUntouched32);
    EXPECT_EQ(Bmp2PPix(c.nullBits ? nullptr : bits.data(), c.width, c.height, c.depth,
                       c.nullPalette ? nullptr : pal.data(), c.nullDst ? nullptr : dst.data(), c.stride),
              c.result)
        << c.name;
    EXPECT_EQ(dst, std::vector<uint32_t>(16, kUntouched32)) << c.name;
  }
}

}  // namespace
