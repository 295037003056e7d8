// Rectangle and point operations, empty, inverted and one-pixel rectangles included.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "kestrix.h"

// Holds the rectangle and point functions against tables of expected edges worked out by hand,
// including values at the limits of 32 bits. The inset, offset and mapping functions change their
// argument in place, so the table loops copy the case's value first and keep the original for the
// failure message. The comparison and the printer stand outside the unnamed namespace because
// gtest finds them through the namespace of Rect itself; without the printer a failure would show
// raw bytes.
bool operator==(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace {

// Left and top gain dh and dv while right and bottom lose them, so 10 x 10 inset by 2, 3 has right
// 10 - 2 = 8 and bottom 10 - 3 = 7. Negative amounts grow the rectangle. Edges are not clamped or
// reordered when they cross.
TEST(kelInsetRect, MovesOppositeEdgesTowardEachOther) {
  struct Case {
    Rect r;
    int32_t dh, dv;
    Rect expected;
  } cases[] = {
      {{0, 0, 10, 10}, 2, 3, {2, 3, 8, 7}},
      {{0, 0, 10, 10}, -1, -1, {-1, -1, 11, 11}},
      {{0, 0, 10, 10}, 6, 0, {6, 0, 4, 10}},  // past the middle: left crosses right, kept so
      {{5, 5, 1, 1}, 1, 1, {6, 6, 0, 0}},     // an inverted rectangle stays inverted
      {{INT32_MAX, 0, INT32_MIN, 0}, 1, 0, {INT32_MIN, 0, INT32_MAX, 0}},  // wraps in 32 bits
  };
  for (const Case& c : cases) {
    Rect r = c.r;
    kelInsetRect(&r, c.dh, c.dv);
    EXPECT_EQ(r, c.expected) << c.r << " by " << c.dh << ", " << c.dv;
  }
}

// Both edges of an axis get the same amount, so the size and any inversion survive: the width is 3
// - 1 = 2 before and -2 - (-4) = 2 after.
TEST(kelOffsetRect, MovesEveryEdge) {
  Rect r{1, 2, 3, 4};
  kelOffsetRect(&r, -5, 10);
  EXPECT_EQ(r, (Rect{-4, 12, -2, 14}));
  Rect inverted{3, 3, 1, 1};
  kelOffsetRect(&inverted, 1, 1);
  EXPECT_EQ(inverted, (Rect{4, 4, 2, 2}));
}

// The result takes the larger left and top and the smaller right and bottom, and the call returns
// 1 only if some area is left. For the first case that is max(0, 5) = 5 and min(10, 20) = 10 on
// both axes. The edges are written even when the answer is 0.
TEST(kelIntersectRect, EdgesAndResult) {
  struct Case {
    Rect a, b, expected;
    int32_t result;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}, 1},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {10, 0, 10, 10}, 0},  // touching edges share nothing
      {{0, 0, 5, 5}, {8, 8, 9, 9}, {8, 8, 5, 5}, 0},          // crossed edges are kept
      {{0, 0, 10, 10}, {3, 4, 4, 5}, {3, 4, 4, 5}, 1},         // one pixel
      {{0, 0, 10, 10}, {2, 2, 2, 8}, {2, 2, 2, 8}, 0},         // an empty rectangle
      {{5, 5, 0, 0}, {0, 0, 10, 10}, {5, 5, 0, 0}, 0},         // an inverted one
      {{-10, -10, -1, -1}, {-5, -20, 0, -2}, {-5, -10, -1, -2}, 1},
  };
  for (const Case& c : cases) {
    // No case expects 99, so an edge the call fails to write shows up.
    Rect out{99, 99, 99, 99};
    EXPECT_EQ(kelIntersectRect(&out, &c.a, &c.b), c.result) << c.a << " and " << c.b;
    EXPECT_EQ(out, c.expected) << c.a << " and " << c.b;
    // A result edge depends only on the same edge of a and b, so the output may be either input.
    Rect in_a = c.a;
    EXPECT_EQ(kelIntersectRect(&in_a, &in_a, &c.b), c.result);
    EXPECT_EQ(in_a, c.expected) << "into a";
    Rect in_b = c.b;
    EXPECT_EQ(kelIntersectRect(&in_b, &c.a, &in_b), c.result);
    EXPECT_EQ(in_b, c.expected) << "into b";
  }
}

// Empty means right <= left or bottom <= top, compared directly. Testing the sign of a 32-bit
// width would fail on the full-range case: INT32_MAX - INT32_MIN wraps to -1 and would look empty.
TEST(xEmptyRect, SignedComparisons) {
  struct Case {
    Rect r;
    int32_t empty;
  } cases[] = {
      {{0, 0, 0, 5}, 1}, {{3, 3, 4, 4}, 0},      {{5, 0, 1, 9}, 1},
      {{0, 5, 9, 5}, 1}, {{0, 9, 9, 5}, 1},      {{-3, -3, -2, -2}, 0},
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0}, {{0, 0, INT32_MIN, 5}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(xEmptyRect(&c.r), c.empty) << c.r;
}

// Each axis computes offset * destination size / source size, keeps the low 16 bits of the
// quotient as a signed number and adds the destination's left or top. In the first case x is 5 *
// 20 / 10 + 100 = 110. An offset of 32768 turns into -32768, and 65543 into 7. For the inverted
// source, (4 - 10) * 10 / -10 gives 6.
TEST(MapPoint, ScalesEachAxisWithTruncationAnd16BitOffsets) {
  struct Case {
    Point p;
    Rect source, destination;
    Point expected;
  } cases[] = {
      {{5, 5}, {0, 0, 10, 10}, {100, 200, 120, 240}, {110, 220}},
      {{3, 0}, {0, 0, 10, 10}, {0, 0, 5, 5}, {1, 0}},   // 1.5 truncated
      {{-3, 0}, {0, 0, 10, 10}, {0, 0, 5, 5}, {-1, 0}},  // -1.5 truncated toward zero
      {{32768, 0}, {0, 0, 1, 1}, {100, 0, 101, 1}, {100 - 32768, 0}},
      {{32767, 0}, {0, 0, 1, 1}, {100, 0, 101, 1}, {100 + 32767, 0}},
      {{65536 + 7, 0}, {0, 0, 1, 1}, {0, 0, 1, 1}, {7, 0}},
      {{4, 4}, {10, 10, 0, 0}, {0, 0, 10, 10}, {6, 6}},  // inverted source: negative scale
      // The product wraps in 32 bits: 65536 * 65536 is 0.
      {{65536, 0}, {0, 0, 1, 1}, {0, 0, 65536, 1}, {0, 0}},
  };
  for (const Case& c : cases) {
    Point p = c.p;
    MapPoint(&p, &c.source, &c.destination);
    EXPECT_EQ(p.x, c.expected.x) << "(" << c.p.x << ", " << c.p.y << ") from " << c.source;
    EXPECT_EQ(p.y, c.expected.y) << "(" << c.p.x << ", " << c.p.y << ") from " << c.source;
  }
}

// An axis with no source extent cannot be divided by, so it lands on the destination's left or top
// while the other axis still scales: with no width, y is 5 * 40 / 10 + 200 = 220. With neither
// extent, both corners of a rectangle collapse onto the same point.
TEST(MapPoint, SourceWithoutWidthOrHeightLandsOnTheDestinationEdge) {
  const Rect destination{100, 200, 120, 240};
  const Rect no_width{4, 0, 4, 10}, no_height{0, 4, 10, 4}, nothing{0, 0, 0, 0};
  Point p{5, 5};
  MapPoint(&p, &no_width, &destination);
  EXPECT_EQ(p.x, 100);
  EXPECT_EQ(p.y, 220);
  p = {5, 5};
  MapPoint(&p, &no_height, &destination);
  EXPECT_EQ(p.x, 110);
  EXPECT_EQ(p.y, 200);
  Rect r{1, 2, 3, 4};
  MapRect(&r, &nothing, &destination);
  EXPECT_EQ(r, (Rect{100, 200, 100, 200}));
}

// This quotient does not fit in 32 bits. The division is undefined in C++ and faults on x86, which
// would end the whole test run instead of failing one expectation.
TEST(MapPoint, MostNegativeOffsetOverMinusOneDoesNotTrap) {
  const Rect source{0, 0, -1, 1}, destination{0, 0, 1, 1};
  Point p{INT32_MIN, 0};  // 1 * INT32_MIN / -1 is 2^31, whose low 16 bits are 0
  MapPoint(&p, &source, &destination);
  EXPECT_EQ(p.x, 0);
}

TEST(MapRect, MapsEveryEdgeInOrder) {
  Rect r{0, 0, 10, 10};
  const Rect source{0, 0, 10, 10}, destination{0, 0, 20, 30};
  MapRect(&r, &source, &destination);
  EXPECT_EQ(r, (Rect{0, 0, 20, 30}));

  // Left is 2 * 20 / 10 - 10 = -6 and right 7 * 20 / 10 - 10 = 4; top is 5 * 20 / 10 + 100 = 110.
  Rect part{2, 5, 7, 10};
  const Rect from{0, 0, 10, 10}, to{-10, 100, 10, 120};
  MapRect(&part, &from, &to);
  EXPECT_EQ(part, (Rect{-6, 110, 4, 120}));

  // r as its own destination: right is mapped into the frame whose left edge was
  // mapped a moment before, edge by edge as callers have always had it.
  Rect self{10, 0, 20, 1};
  // Left becomes 10 * (20 - 10) / 10 + 10 = 20. The frame is now 20 to 20, so right becomes 20 * 0
  // / 10 + 20 = 20. With a separate copy of the destination, right would be 20 * 10 / 10 + 10 =
  // 30.
  const Rect unit{0, 0, 10, 1};
  MapRect(&self, &unit, &self);
  EXPECT_EQ(self, (Rect{20, 0, 20, 1}));
}

}  // namespace
