// Numbers and byte sizes as short display texts, written into the caller's buffer.
// Every text fits the documented room whatever the arguments; a value that cannot be
// shown faithfully in that room is refused: the buffer gets the empty text and the
// result is 0 (a text that was written always has at least one character).
#ifndef KX_TEXT_NUMBER_FORMAT_H
#define KX_TEXT_NUMBER_FORMAT_H

#include <cstdint>

namespace kx::text {

// The most decimals a number is written with: its fraction is a 32-bit count.
constexpr int kMaxFloatDecimals = 9;
// The longest texts, without the terminating zero.
constexpr int kMaxFloatText = 12 + kMaxFloatDecimals;  // sign, ten digits, point, decimals
constexpr int kMaxByteSizeText = 22;                   // eight digits, point, twelve decimals, unit

// value with decimals digits after the point, the last one rounded (halves away from
// zero); decimals of 0 or less give the whole part, truncated toward zero. Values whose
// whole part needs more than ten digits, NaN and infinities are refused.
int FormatFloat(double value, char* out, int32_t decimals);

// A byte count in binary units, K to T, its decimals truncated and cut to the unit's most
// (3, 6, 9, 12); counts below 1024 stand alone.
int FormatByteSize(uint64_t count, char* out, int32_t decimals);

// The same for a count held in a double, truncated toward zero first. Negative counts,
// NaN and counts of 2^64 and more are refused.
int FormatByteSizeOfDouble(double count, char* out, int32_t decimals);

}  // namespace kx::text

#endif
