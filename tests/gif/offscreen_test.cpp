/*
 * Checks how the library's 8-bit offscreens are allocated, cleared, copied and compared, and how
 * the smallest rectangle of drawn or changed pixels is found. The NewOffscreen tests let the
 * library allocate the block and release it with free; the others lay an Offscreen over a Frame's
 * vector, change chosen pixels and check the result. Rectangles have exclusive right and bottom
 * edges, and a search that finds nothing returns 0 with {0, 0, 1, 1}. Rows are rowBytes apart,
 * which can be more than the width.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kestrix.h"

// Found by argument lookup: Rect is a C record in the global namespace.
static bool operator==(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Lets a failed EXPECT_EQ print the four edges instead of the raw bytes of the record.
static std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace {

// An offscreen over a vector the test owns, rows without gaps unless rowBytes says so.
struct Frame {
  // Must stay declared before o, whose initialiser takes pixels.data(). A copied Frame would still
  // point at the first one's pixels.
  std::vector<uint8_t> pixels;
  Offscreen o;
  // The extra byte gives an empty frame some storage and leaves a place to see an overrun: for 7 x
  // 3 it is pixels[21].
  Frame(int width, int height, uint8_t fill = 0, int rowBytes = -1)
      : pixels(size_t(rowBytes < 0 ? width : rowBytes) * height + 1, fill),
        o{pixels.data(), width, height, rowBytes < 0 ? width : rowBytes} {}
  uint8_t& At(int column, int row) { return pixels[size_t(row) * o.rowBytes + column]; }
};

// The block is width x height bytes, zeroed by compZeroPixels; an empty frame still
// gets one.
TEST(NewOffscreen, SizesFromTheRectangle) {
  struct Case {
    const char* what;
    Rect r;
    int width, height;
  };
  const Case cases[] = {
      {"a frame", {10, 20, 110, 70}, 100, 50},
      {"no columns", {5, 5, 5, 9}, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Offscreen o;
    ASSERT_EQ(newOffscreen(&o, &c.r), 0);
    EXPECT_EQ(o.width, c.width);
    EXPECT_EQ(o.height, c.height);
    EXPECT_EQ(o.rowBytes, c.width);
    ASSERT_NE(o.bits, nullptr);
    const size_t bytes = size_t(c.width) * size_t(c.height);
    std::memset(o.bits, 0x5A, bytes);  // the whole block is ours (ASan checks the size)
    compZeroPixels(&o);
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(o.bits[i], 0) << i;
    std::free(o.bits);
  }
}

TEST(NewOffscreen, RefusesSizesWithoutABlock) {
  struct Case {
    const char* what;
    Rect r;
  };
  // 70000 x 70000 is 4,900,000,000, more than 32 bits hold, and 65536 x 32768 is 2^31, one more
  // than INT_MAX. From INT_MIN to INT_MAX the width is 4,294,967,295, which would wrap to -1.
  const Case cases[] = {
      {"negative width", {10, 0, 0, 10}},
      {"negative height", {0, 10, 10, 0}},
      {"both negative: the product is positive", {10, 10, 0, 0}},
      {"byte count past 32 bits", {0, 0, 70000, 70000}},
      {"width that does not fit in 32 bits", {INT_MIN, 0, INT_MAX, 1}},
      {"byte count past 31 bits", {0, 0, 65536, 32768}},
  };
  for (const Case& c : cases) {
    // The fields start with a non-null pointer, so the checks below show that a refusal clears it.
    Offscreen o = {reinterpret_cast<uint8_t*>(&o), 1, 1, 1};
    EXPECT_EQ(newOffscreen(&o, &c.r), 1) << c.what;
    EXPECT_EQ(o.bits, nullptr) << c.what;
    EXPECT_EQ(o.rowBytes, o.width) << c.what;
  }
  Offscreen o;
  // A null rectangle is refused like a bad size, and bits is cleared here too.
  EXPECT_EQ(newOffscreen(&o, nullptr), 1);
  EXPECT_EQ(o.bits, nullptr);
}

TEST(CopyOffscreens, CopiesWidthTimesHeightOnly) {
  Frame from(7, 3, 0);
  // Bytes 1 to 22; the last lies past the 21 pixels and must not reach the other frame.
  for (size_t i = 0; i < from.pixels.size(); ++i) from.pixels[i] = uint8_t(i + 1);
  Frame to(7, 3, 0xEE);
  to.o.width = 1;  // the destination's fields are not read
  CopyOffscreens(&from.o, &to.o);
  EXPECT_EQ(std::memcmp(from.pixels.data(), to.pixels.data(), 21), 0);
  EXPECT_EQ(to.pixels[21], 0xEE) << "nothing past width x height";
  EXPECT_EQ(to.o.width, 1);
}

TEST(CompareOffscreens, EqualOnlyWhenEveryByteIs) {
  struct Case {
    const char* what;
    int differ;  // byte index that differs, -1 none
    int height;
    bool same;
  };
  const Case cases[] = {
      {"identical", -1, 9, true},     {"first byte differs", 0, 9, false},
      {"last byte differs", 98, 9, false}, {"a byte in the middle", 45, 9, false},
      {"zero height", 0, 0, true},
  };
  for (const Case& c : cases) {
    Frame a(11, 9, 3), b(11, 9, 3);
    // With height 0 nothing is compared, so the difference in byte 0 does not count. At the full
    // 11 x 9 the last byte is 98.
    a.o.height = b.o.height = c.height;
    if (c.differ >= 0) b.pixels[size_t(c.differ)] = 4;
    EXPECT_EQ(CompareOffscreens(&a.o, &b.o) != 0, c.same) << c.what;
  }
  // Only a's fields give the count: b's last row is not looked at.
  Frame a(4, 2, 1), b(4, 3, 1);
  b.At(3, 2) = 9;
  EXPECT_NE(CompareOffscreens(&a.o, &b.o), 0);
}

TEST(SmallestDrawnRect, BoundsEverythingOffTheBackground) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> drawn;  // column, row
    // Passed as 16 bits, so 256 and -1 are possible; no 8-bit pixel equals either, and the whole
    // frame counts as drawn.
    int background;
    Rect rect;
    int result;
    uint8_t fill = 0, ink = 200;  // of the frame, and of the pixels drawn
  };
  const Case cases[] = {
      {"all background", {}, 0, {0, 0, 1, 1}, 0},
      {"one pixel", {{5, 7}}, 0, {5, 7, 6, 8}, 1},
      {"two pixels", {{2, 9}, {40, 3}}, 0, {2, 3, 41, 10}, 1},
      {"first pixel", {{0, 0}}, 0, {0, 0, 1, 1}, 1},
      {"last pixel", {{59, 29}}, 0, {59, 29, 60, 30}, 1},
      {"background 256 counts everything", {}, 256, {0, 0, 60, 30}, 1},
      {"background -1 counts everything", {}, -1, {0, 0, 60, 30}, 1},
      {"a background other than 0", {{3, 4}}, 7, {3, 4, 4, 5}, 1, 7, 0},
  };
  for (const Case& c : cases) {
    // Rows are 64 bytes apart for 60 columns, so column 62, written below, is padding.
    Frame f(60, 30, c.fill, 64);
    for (auto [column, row] : c.drawn) f.At(column, row) = c.ink;
    // Padding past the width never counts.
    for (int r = 0; r < 30; ++r) f.At(62, r) = uint8_t(c.fill + 1);
    // No case expects these values, so a rectangle left unwritten fails even when nothing is
    // drawn.
    Rect out = {-5, -5, -5, -5};
    EXPECT_EQ(SmallestDrawnRect(&f.o, int16_t(c.background), &out), c.result) << c.what;
    EXPECT_EQ(out, c.rect) << c.what;
  }
}

TEST(SmallestRects, NoRowsOrColumns) {
  for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-3, 5}}) {
    // The storage is at least 1 x 1, as -3 turned into a size_t would ask for a huge vector; the
    // real sizes are set afterwards. The fills differ from each other and from background 0, so
    // any pixel looked at would be found.
    Frame a(std::max(w, 1), std::max(h, 1), 1), b(std::max(w, 1), std::max(h, 1), 2);
    a.o.width = b.o.width = w;
    a.o.height = b.o.height = h;
    Rect out = {9, 9, 9, 9};
    EXPECT_EQ(SmallestDrawnRect(&a.o, 0, &out), 0);
    EXPECT_EQ(out, (Rect{0, 0, 1, 1}));
    out = {9, 9, 9, 9};
    EXPECT_EQ(SmallestDifferentRect(&a.o, &b.o, &out), 0);
    EXPECT_EQ(out, (Rect{0, 0, 1, 1}));
  }
}

TEST(SmallestDifferentRect, BoundsEveryChange) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> changed;
    Rect rect;
    int result;
  };
  const Case cases[] = {
      {"equal frames", {}, {0, 0, 1, 1}, 0},
      {"only the first pixel", {{0, 0}}, {0, 0, 1, 1}, 1},
      {"only the last pixel", {{59, 49}}, {59, 49, 60, 50}, 1},
      {"two corners", {{59, 0}, {0, 49}}, {0, 0, 60, 50}, 1},
      {"a block", {{10, 20}, {11, 21}, {30, 22}}, {10, 20, 31, 23}, 1},
  };
  for (const Case& c : cases) {
    Frame a(60, 50, 4), b(60, 50, 4);
    // The edges may come from different pixels: (10, 20), (11, 21) and (30, 22) give left 10, top
    // 20, right 30 + 1 and bottom 22 + 1.
    for (auto [column, row] : c.changed) b.At(column, row) = 5;
    Rect out;
    EXPECT_EQ(SmallestDifferentRect(&a.o, &b.o, &out), c.result) << c.what;
    EXPECT_EQ(out, c.rect) << c.what;
  }
}

TEST(SmallestDifferentRect, ComparesOnlyTheCommonArea) {
  Frame a(100, 50, 0), b(60, 80, 0);
  for (int r = 0; r < 50; ++r) a.At(60, r) = 1;  // column 60 is past b's width
  for (int c = 0; c < 60; ++c) b.At(c, 50) = 1;  // row 50 is past a's height
  Rect out;
  EXPECT_EQ(SmallestDifferentRect(&a.o, &b.o, &out), 0);
  // The last pixel of the 60 x 50 common area, so a bound one too small would miss it.
  b.At(59, 49) = 3;
  EXPECT_EQ(SmallestDifferentRect(&a.o, &b.o, &out), 1);
  EXPECT_EQ(out, (Rect{59, 49, 60, 50}));
}

TEST(SmallestDifferentRect, ExactBeyondTenThousandPixels) {
  Frame a(12000, 2, 0), b(12000, 2, 0);
  // Column 11000 gives an edge beyond 10,000 within a single row.
  b.At(11000, 1) = 1;
  Rect out;
  EXPECT_EQ(SmallestDifferentRect(&a.o, &b.o, &out), 1);
  EXPECT_EQ(out, (Rect{11000, 1, 11001, 2}));
  // Since a is all 0, searching b against background 0 must find the same rectangle as comparing
  // the two.
  EXPECT_EQ(SmallestDrawnRect(&b.o, 0, &out), 1);
  EXPECT_EQ(out, (Rect{11000, 1, 11001, 2}));
}

}  // namespace
