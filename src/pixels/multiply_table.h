// The process-wide 8 x 8-bit multiplication table: entry (a << 8) | b holds a * b / 256,
// so a per-pixel alpha product costs one indexed load.
#ifndef KX_PIXELS_MULTIPLY_TABLE_H
#define KX_PIXELS_MULTIPLY_TABLE_H

#include <cstddef>
#include <cstdint>

namespace kx::pixels {

constexpr size_t kMultiplyTableSize = 256 * 256;

// The table, built on the first call; every caller gets the complete table.
const uint8_t* MultiplyTable() noexcept;

}  // namespace kx::pixels

#endif
