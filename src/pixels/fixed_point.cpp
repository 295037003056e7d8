#include "pixels/fixed_point.h"

#include "kestrix.h"

namespace kx::pixels {
namespace {

constexpr int64_t kHalf = 0x8000;
constexpr int64_t kHalfLess = 0x7FFF;
constexpr int64_t kInt32Top = int64_t(1) << 31;

uint32_t Magnitude(int32_t v) noexcept {
  // The unsigned negation keeps |0x80000000| = 2^31 without overflow.
  return v < 0 ? 0u - uint32_t(v) : uint32_t(v);
}

}  // namespace

int32_t FixedMul(int32_t a, int32_t b) noexcept {
  const int64_t p = int64_t(a) * int64_t(b);  // unit 2^-32, exact
  if (p >= 0) {
    const int64_t q = (p + kHalf) >> kFixedShift;
    return q >= kInt32Top ? kFixedMulOverflow : int32_t(q);
  }
  // Adding one less than a half before the flooring shift rounds halves away from
  // zero, the mirror image of the positive side.
  const int64_t q = (p + kHalfLess) >> kFixedShift;
  return q < -kInt32Top ? 0 : int32_t(q);
}

int32_t FixedDiv(int32_t a, int32_t b) noexcept {
  if (a == 0 || b == 0) return 0;
  const uint32_t n = Magnitude(a);
  const uint32_t d = Magnitude(b);
  if ((n >> kFixedShift) >= d) return 0;  // the quotient needs more than 32 bits
  uint32_t q = uint32_t((uint64_t(n) << kFixedShift) / d);
  if (a < 0) q = 0u - q;
  if (b < 0) q = 0u - q;
  return int32_t(q);
}

}  // namespace kx::pixels

extern "C" {

KelFixed KX_CALL FixedMul(KelFixed a, KelFixed b) { return kx::pixels::FixedMul(a, b); }

KelFixed KX_CALL FixedDiv(KelFixed a, KelFixed b) { return kx::pixels::FixedDiv(a, b); }

}  // extern "C"
