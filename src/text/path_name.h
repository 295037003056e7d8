// Coded path names: a one-byte platform tag, then the path with every separator that
// stands as a character of its own (not as the second byte of a two-byte character)
// replaced by the byte 7, and the drive's ":" as well.
#ifndef KX_TEXT_PATH_NAME_H
#define KX_TEXT_PATH_NAME_H

#include <cstdint>

#include "text/charset.h"

namespace kx::text {

constexpr char kPathTagThisPlatform = 'W';
constexpr char kCodedSeparator = 7;
// The longest path that codes (257 bytes) and the longest part behind the tag that
// decodes (258 bytes), without their terminating zero.
constexpr int kMaxCodedPath = 257;
constexpr int kMaxDecodedPath = 258;

constexpr int32_t kPathNameDone = 0;
constexpr int32_t kPathNameFailed = -1;

// Codes plain into coded, which must hold the path's length plus 2 bytes. A path that is
// too long fails and leaves the coded name "W".
int32_t CodePathName(TextKind kind, const char* plain, char* coded);

// Decodes coded into plain, which must hold the length of the part behind the tag plus
// 1 byte; every coded separator comes back as "\". An empty or too long coded name fails
// and leaves plain empty.
int32_t DecodePathName(TextKind kind, const char* coded, char* plain);

}  // namespace kx::text

#endif
