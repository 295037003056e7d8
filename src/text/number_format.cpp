#include "text/number_format.h"

#include <cmath>

#include "kestrix.h"

namespace kx::text {
namespace {

constexpr char kDecimalPoint = '.';
constexpr uint64_t kMaxWholePart = 9999999999u;  // ten digits
constexpr uint64_t kPowersOfTen[kMaxFloatDecimals + 1] = {1,      10,      100,      1000,      10000,
                                                           100000, 1000000, 10000000, 100000000, 1000000000};

struct SizeUnit {
  int shift;  // the divisor is 2 to this power
  char letter;
  int most_decimals;
};

// Largest first: the first unit whose divisor the count reaches is the one shown.
constexpr SizeUnit kSizeUnits[] = {{40, 'T', 12}, {30, 'G', 9}, {20, 'M', 6}, {10, 'K', 3}};
constexpr uint64_t kSmallestUnit = uint64_t(1) << 10;

int Refuse(char* out) {
  out[0] = '\0';
  return 0;
}

int ClampDecimals(int32_t decimals, int most) { return decimals < 0 ? 0 : decimals > most ? most : decimals; }

// Writes value in decimal, with leading zeros up to width digits; returns the end.
char* PutDigits(char* p, uint64_t value, int width) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (width-- > n) *p++ = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

int Finish(char* out, char* end) {
  *end = '\0';
  return int(end - out);
}

}  // namespace

int FormatFloat(double value, char* out, int32_t decimals) {
  if (!std::isfinite(value)) return Refuse(out);
  const int places = ClampDecimals(decimals, kMaxFloatDecimals);
  const double magnitude = std::fabs(value);
  if (magnitude >= double(kMaxWholePart) + 1) return Refuse(out);
  uint64_t whole = uint64_t(magnitude);
  uint64_t fraction = 0;
  if (places > 0) {
    // Rounded in double precision: the fraction scaled, plus one half, truncated. A
    // fraction that rounds up to a whole one carries into the whole part. Each step is
    // stored as a double because the 32-bit build otherwise keeps x87 extended
    // precision between them, and both builds must give the same text.
    volatile double scaled = (magnitude - double(whole)) * double(kPowersOfTen[places]);
    volatile double rounded = scaled + 0.5;
    fraction = uint64_t(rounded);
    if (fraction >= kPowersOfTen[places]) {
      ++whole;
      fraction = 0;
    }
    if (whole > kMaxWholePart) return Refuse(out);
  }
  char* p = out;
  // One sign in front, and none for a value that shows as zero.
  if (value < 0 && (whole != 0 || fraction != 0)) *p++ = '-';
  p = PutDigits(p, whole, 1);
  if (places > 0) {
    *p++ = kDecimalPoint;
    p = PutDigits(p, fraction, places);
  }
  return Finish(out, p);
}

int FormatByteSize(uint64_t count, char* out, int32_t decimals) {
  if (count < kSmallestUnit) return Finish(out, PutDigits(out, count, 1));
  const SizeUnit* unit = kSizeUnits;
  while (count < uint64_t(1) << unit->shift) ++unit;
  const uint64_t rest_mask = (uint64_t(1) << unit->shift) - 1;
  char* p = PutDigits(out, count >> unit->shift, 1);
  const int places = ClampDecimals(decimals, unit->most_decimals);
  if (places > 0) {
    *p++ = kDecimalPoint;
    // Long division of the remainder, one decimal at a time: exact and truncated, and
    // no product needs more than 44 bits, where rest times 10^12 would need 80.
    uint64_t rest = count & rest_mask;
    for (int i = 0; i < places; ++i) {
      rest *= 10;
      *p++ = char('0' + (rest >> unit->shift));
      rest &= rest_mask;
    }
  }
  *p++ = unit->letter;
  return Finish(out, p);
}

int FormatByteSizeOfDouble(double count, char* out, int32_t decimals) {
  constexpr double kTwoTo64 = 18446744073709551616.0;
  const double whole = std::trunc(count);
  if (std::isnan(whole) || whole < 0 || whole >= kTwoTo64) return Refuse(out);
  return FormatByteSize(uint64_t(whole), out, decimals);
}

}  // namespace kx::text

extern "C" {

int32_t KX_CALL KelFloatToStr(double value, char* buffer, int32_t decimals) {
  return buffer ? kx::text::FormatFloat(value, buffer, decimals) : 0;
}

int32_t KX_CALL KelBytes64ToStr(uint64_t count, char* buffer, int32_t decimals) {
  return buffer ? kx::text::FormatByteSize(count, buffer, decimals) : 0;
}

int32_t KX_CALL KelBytesFToStr(double count, char* buffer, int32_t decimals) {
  return buffer ? kx::text::FormatByteSizeOfDouble(count, buffer, decimals) : 0;
}

}  // extern "C"
