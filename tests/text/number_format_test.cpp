// The number and size texts, exactly, and the room they take whatever the arguments.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "kestrix.h"

namespace {

constexpr char kUntouched = '#';
constexpr uint64_t kKi = uint64_t(1) << 10;
constexpr uint64_t kMi = uint64_t(1) << 20;
constexpr uint64_t kGi = uint64_t(1) << 30;
constexpr uint64_t kTi = uint64_t(1) << 40;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Calls format into a buffer of sentinels and checks what came back against the text's
// own length, and that nothing was written behind the allowed room.
template <class Format>
std::string Written(Format format, size_t room) {
  char buffer[64];
  std::memset(buffer, kUntouched, sizeof(buffer));
  const int32_t result = format(buffer);
  const size_t length = strnlen(buffer, sizeof(buffer));
  EXPECT_EQ(size_t(result), length) << "the result is the text's length";
  EXPECT_LT(length, room) << "the text and its zero fit the room";
  for (size_t i = room; i < sizeof(buffer); ++i) EXPECT_EQ(buffer[i], kUntouched) << "byte " << i;
  return std::string(buffer, length);
}

size_t FloatRoom(int32_t decimals) { return 13 + size_t(decimals < 0 ? 0 : decimals > 9 ? 9 : decimals); }
constexpr size_t kByteSizeRoom = 23;

std::string Float(double value, int32_t decimals) {
  return Written([&](char* b) { return KelFloatToStr(value, b, decimals); }, FloatRoom(decimals));
}
std::string Bytes64(uint64_t count, int32_t decimals) {
  return Written([&](char* b) { return KelBytes64ToStr(count, b, decimals); }, kByteSizeRoom);
}
std::string BytesF(double count, int32_t decimals) {
  return Written([&](char* b) { return KelBytesFToStr(count, b, decimals); }, kByteSizeRoom);
}

TEST(FloatToStr, RoundsTheLastDecimal) {
  struct Case {
    double value;
    int32_t decimals;
    const char* text;
  };
  const Case cases[] = {
      {7.0, 0, "7"},
      {2.9, 0, "2"},  // no decimals: truncated, not rounded
      {0.125, 2, "0.13"},
      {9.996, 2, "10.00"},
      {3.14159, 2, "3.14"},
      {0.05, 3, "0.050"},
      {2.999, 2, "3.00"},
      {0.0, 1, "0.0"},
      {123.456, 1, "123.5"},
      {1.5, 9, "1.500000000"},
      {1.5, 10, "1.500000000"},  // cut to 9 decimals
      {1.5, INT32_MAX, "1.500000000"},
      {2.5, -3, "2"},  // negative decimals behave as 0
      {2.5, INT32_MIN, "2"},
      {2147483648.5, 1, "2147483648.5"},  // whole parts past 32 bits
      {9999999999.4, 0, "9999999999"},
      {9999999999.0, 2, "9999999999.00"},
      // Negative values read with one sign in front; the magnitude is rounded.
      {-2.45, 1, "-2.5"},
      {-2.9, 0, "-2"},
      {-0.125, 2, "-0.13"},
      {-9999999999.0, 2, "-9999999999.00"},
      {-0.04, 1, "0.0"},  // shows as zero: no sign
      {-0.5, 0, "0"},
      {-0.0, 2, "0.00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Float(c.value, c.decimals), c.text) << c.value << " with " << c.decimals << " decimals";
}

TEST(FloatToStr, RefusesWhatCannotBeShownInItsRoom) {
  const double values[] = {kNaN, kInf, -kInf, 1e10, -1e10, std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max()};
  const int32_t decimals[] = {INT32_MIN, -1, 0, 1, 9, 10, INT32_MAX};
  for (double v : values)
    for (int32_t d : decimals) EXPECT_EQ(Float(v, d), "") << v << " with " << d << " decimals";
  // Rounding that carries into an eleventh digit is refused too; truncated, it fits.
  EXPECT_EQ(Float(9999999999.96, 1), "");
  EXPECT_EQ(Float(-9999999999.96, 1), "");
  EXPECT_EQ(Float(9999999999.96, 0), "9999999999");
}

TEST(FloatToStr, TinyValuesStayInTheirRoom) {
  const double values[] = {std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::epsilon(), 0.5, -0.5, 0.9999999999, -0.9999999999};
  for (double v : values)
    for (int32_t d : {INT32_MIN, 0, 1, 5, 9, INT32_MAX}) {
      const std::string text = Float(v, d);
      EXPECT_FALSE(text.empty()) << v << " with " << d;
    }
  EXPECT_EQ(Float(0.9999999999, 9), "1.000000000");
  EXPECT_EQ(Float(-0.9999999999, 9), "-1.000000000");
}

TEST(Bytes64ToStr, UnitsAndTruncatedDecimals) {
  struct Case {
    uint64_t count;
    int32_t decimals;
    const char* text;
  };
  const Case cases[] = {
      {0, 3, "0"},
      {1023, 0, "1023"},
      {1023, 5, "1023"},  // below 1024: no unit and no decimals, whatever decimals says
      {1023, INT32_MAX, "1023"},
      {1024, 0, "1K"},
      {1024, 5, "1.000K"},  // cut to the unit's most
      {1024, INT32_MAX, "1.000K"},
      {1024, -1, "1K"},
      {1024, INT32_MIN, "1K"},
      {1536, 1, "1.5K"},
      {1535, 1, "1.4K"},
      {kMi - 1, 3, "1023.999K"},
      {3 * kMi, 2, "3.00M"},
      {kGi - 1, 0, "1023M"},
      {kGi - 1, 9, "1023.999999M"},
      {kGi, 9, "1.000000000G"},
      {kTi - 1, 12, "1023.999999999G"},
      {kTi + kTi / 2, 12, "1.500000000000T"},
      {kTi + 1, 12, "1.000000000000T"},  // 1/2^40 is 0.0000000000009: truncated away
      {kTi * 1024, 1, "1024.0T"},          // T is the largest unit
      {UINT64_MAX, 0, "16777215T"},
      {UINT64_MAX, 12, "16777215.999999999999T"},  // the longest text: 22 characters
  };
  for (const Case& c : cases)
    EXPECT_EQ(Bytes64(c.count, c.decimals), c.text) << c.count << " with " << c.decimals << " decimals";
}

TEST(Bytes64ToStr, DecimalsAreExactForEveryUnit) {
  // count = whole * unit + rest: the digits must be those of rest / unit, cut.
  // 2^40 - 1 over 2^40 is 0.999999999999090505...: twelve nines, then cut.
  EXPECT_EQ(Bytes64(2 * kTi + (kTi - 1), 12), "2.999999999999T");
  // 1/1024 = 0.0009765625: three decimals show 0.000, not a rounded 0.001.
  EXPECT_EQ(Bytes64(kKi + 1, 3), "1.000K");
  // 5/8 of a G: 0.625 exactly, padded with zeros.
  EXPECT_EQ(Bytes64(kGi * 5 / 8 + kGi, 9), "1.625000000G");
}

TEST(BytesFToStr, TruncatesTheDoubleFirst) {
  struct Case {
    double count;
    int32_t decimals;
    const char* text;
  };
  const Case cases[] = {
      {1500.9, 1, "1.4K"},
      {1023.99, 2, "1023"},
      {1536.0, 1, "1.5K"},
      {-0.5, 1, "0"},  // truncates to 0
      {4294967296.0 * 1024, 0, "4T"},  // whole parts past 32 bits
      {18446744073709549568.0, 12, "16777215.999999998137T"},  // 2^64 - 2048, the largest double below 2^64
  };
  for (const Case& c : cases)
    EXPECT_EQ(BytesF(c.count, c.decimals), c.text) << c.count << " with " << c.decimals << " decimals";
}

TEST(BytesFToStr, RefusesCountsThatAreNoCounts) {
  for (double v : {-1.0, -1e300, -kInf, kInf, kNaN, 18446744073709551616.0, 1e300})
    EXPECT_EQ(BytesF(v, 3), "") << v;
}

TEST(NumberTexts, NullBufferGivesZero) {
  EXPECT_EQ(KelFloatToStr(1.5, nullptr, 1), 0);
  EXPECT_EQ(KelBytes64ToStr(1536, nullptr, 1), 0);
  EXPECT_EQ(KelBytesFToStr(1536, nullptr, 1), 0);
}

}  // namespace
