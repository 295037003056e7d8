// Fixed-point products and quotients against plain 64-bit reference arithmetic written
// from the definitions (round to nearest with halves away from zero; truncation toward
// zero), over every pair of a table that holds the extremes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kestrix.h"

namespace {

// One past the largest int32_t. Multiplication tests its rounded result against this bound, while
// division tests against 2^32 and so lets through quotients that only fit as 32-bit patterns.
constexpr int64_t kTwo31 = int64_t(1) << 31;
constexpr int64_t kTwo32 = int64_t(1) << 32;

// The limits are uneven: a positive result too large gives 0x7FFF7FFF, a negative one below -2^31
// gives 0, and exactly -2^31 is kept.
int32_t ReferenceMul(int32_t a, int32_t b) {
  const int64_t p = int64_t(a) * b;
  // Rounding works on the magnitude so that halves move away from zero on both sides. For p =
  // -32768, (32768 + 0x8000) >> 16 is 1, giving -1; adding the half to p itself would give 0.
  // Negating p cannot overflow, as |p| is at most 2^62.
  const uint64_t magnitude = p < 0 ? uint64_t(-p) : uint64_t(p);
  const int64_t rounded = int64_t((magnitude + 0x8000) >> 16);
  if (p >= 0) return rounded >= kTwo31 ? 0x7FFF7FFF : int32_t(rounded);
  return -rounded < -kTwo31 ? 0 : int32_t(-rounded);
}

int32_t ReferenceDiv(int32_t a, int32_t b) {
  // Must come before the division, which is undefined for b = 0.
  if (a == 0 || b == 0) return 0;
  const int64_t q = int64_t(a) * 65536 / b;  // exact: |a| * 65536 <= 2^47
  // 0x8000 / 1 gives q = 2^31, which passes and becomes 0x80000000; 0x20000 / 1 gives 2^33 and
  // returns 0.
  if (q >= kTwo32 || q <= -kTwo32) return 0;
  return int32_t(uint32_t(uint64_t(q)));  // quotients of 2^31 and more keep their pattern
}

std::vector<int32_t> InterestingValues() {
  std::vector<int32_t> v = {0,          1,          -1,         2,          0x7FFF,     0x8000,
                            0xFFFF,     0x10000,    -0x10000,   0x18000,    -0x18000,   0x20000,
                            -0x20000,   0x30000,    0x00FFFFFF, 0x01000000, 0x3FFFFFFF, 0x40000000,
                            -0x40000000, 0x7FFF7FFF, 0x7FFFFFFF, INT32_MIN,  INT32_MIN + 1, -0x7FFF,
                            -0x8000,    -0x8001,    0x5555,     -0x5555};
  // A fixed seed keeps the table the same from run to run, so a failing pair can be reproduced.
  std::mt19937 random(1234);
  for (int i = 0; i < 40; ++i) v.push_back(int32_t(random()));
  // Values from -3.0 to just under 3.0, whose products stay in range and so test the rounding;
  // full-range pairs mostly overflow. The cast precedes the subtraction to keep it signed.
  for (int i = 0; i < 20; ++i) v.push_back(int32_t(random() % 0x60000) - 0x30000);
  return v;
}

TEST(FixedMul, MatchesReferenceOnEveryPairIncludingExtremes) {
  const std::vector<int32_t> values = InterestingValues();
  for (int32_t a : values)
    for (int32_t b : values) ASSERT_EQ(FixedMul(a, b), ReferenceMul(a, b)) << a << " * " << b;
}

TEST(FixedDiv, MatchesReferenceOnEveryPairIncludingExtremes) {
  const std::vector<int32_t> values = InterestingValues();
  for (int32_t a : values)
    for (int32_t b : values) ASSERT_EQ(FixedDiv(a, b), ReferenceDiv(a, b)) << a << " / " << b;
}

// Operands and results are unsigned so that negative values can be written as their bit patterns.
struct Case {
  const char* what;
  uint32_t a, b, result;
};

// These results are written out by hand, independent of ReferenceMul.
TEST(FixedMul, RoundingAndLimits) {
  const Case cases[] = {
      {"half of the smallest step rounds up", 0x00008000, 0x00000001, 0x00000001},
      {"minus half rounds away from zero", 0xFFFF8000, 0x00000001, 0xFFFFFFFF},
      {"just under half rounds to zero", 0x00007FFF, 0x00000001, 0x00000000},
      {"2.0 * 16384.0 overflows to 0x7FFF7FFF", 0x00020000, 0x40000000, 0x7FFF7FFF},
      {"-2.0 * 16384.0 is exactly -32768.0", 0xFFFE0000, 0x40000000, 0x80000000},
      {"below -32768.0 gives 0", 0xFFFDFFFF, 0x40000000, 0x00000000},
      {"1.5 * -1.5", 0x00018000, 0xFFFE8000, 0xFFFDC000},
      {"-1.0 * -1.0", 0xFFFF0000, 0xFFFF0000, 0x00010000},
  };
  for (const Case& c : cases) EXPECT_EQ(uint32_t(FixedMul(int32_t(c.a), int32_t(c.b))), c.result) << c.what;
  for (int32_t x : InterestingValues()) EXPECT_EQ(FixedMul(0x00010000, x), x) << "1.0 * " << x;
}

TEST(FixedDiv, TruncationZeroAndLimits) {
  const Case cases[] = {
      {"1 / 2", 0x00010000, 0x00020000, 0x00008000},
      {"-1 / 2", 0xFFFF0000, 0x00020000, 0xFFFF8000},
      {"1 / -2", 0x00010000, 0xFFFE0000, 0xFFFF8000},
      {"-1 / -2", 0xFFFF0000, 0xFFFE0000, 0x00008000},
      {"1 / 3 truncates", 0x00010000, 0x00030000, 0x00005555},
      {"-1 / 3 truncates toward zero", 0xFFFF0000, 0x00030000, 0xFFFFAAAB},
      {"by zero", 0x00010000, 0x00000000, 0x00000000},
      {"of zero", 0x00000000, 0x00010000, 0x00000000},
      {"2.0 by the smallest step does not fit", 0x00020000, 0x00000001, 0x00000000},
      {"a quotient of 2^31 keeps its pattern", 0x00008000, 0x00000001, 0x80000000},
      {"-32768.0 by -1.0 keeps its pattern", 0x80000000, 0xFFFF0000, 0x80000000},
  };
  // Compared as unsigned, since 0x80000000 stands here for a positive quotient of 2^31.
  for (const Case& c : cases) EXPECT_EQ(uint32_t(FixedDiv(int32_t(c.a), int32_t(c.b))), c.result) << c.what;
}

}  // namespace
