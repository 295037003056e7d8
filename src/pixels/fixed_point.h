// 16.16 fixed-point multiplication and division on exact 64-bit intermediates. Results
// that do not fit fold into fixed values (never an error), which the line rasteriser
// and the host both depend on.
#ifndef KX_PIXELS_FIXED_POINT_H
#define KX_PIXELS_FIXED_POINT_H

#include <cstdint>

namespace kx::pixels {

constexpr int kFixedShift = 16;
constexpr int32_t kFixedOne = 1 << kFixedShift;
// What an overflowing product folds to: a value just short of the top, chosen so that
// adding a half (0x8000) to round it still fits in 32 bits.
constexpr int32_t kFixedMulOverflow = 0x7FFF7FFF;

int32_t FixedMul(int32_t a, int32_t b) noexcept;
int32_t FixedDiv(int32_t a, int32_t b) noexcept;

}  // namespace kx::pixels

#endif
