// Where a byte of narrow text stands in the system's double-byte character set.
#ifndef KX_TEXT_DOUBLE_BYTE_H
#define KX_TEXT_DOUBLE_BYTE_H

#include <cstdint>

#include "kestrix.h"
#include "text/charset.h"

namespace kx::text {

// The classes of CharByte.
constexpr int32_t kSingleByteChar = KEL_CHAR_SINGLE;
constexpr int32_t kLeadByte = KEL_CHAR_LEAD;
constexpr int32_t kTrailByte = KEL_CHAR_TRAIL;

// The class of the byte at offset, found by walking the text from its start (zero bytes
// included): a lead byte and the byte after it are one character. A negative offset
// lies behind the walk's start and reads as a trail byte.
int32_t ClassifyByte(TextKind kind, const uint8_t* text, int32_t offset);

}  // namespace kx::text

#endif
