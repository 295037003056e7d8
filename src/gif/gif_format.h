// The GIF89a block markers and limits that the writers share.
#ifndef KX_GIF_GIF_FORMAT_H
#define KX_GIF_GIF_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace kx::gif {

inline constexpr uint8_t kExtensionIntroducer = 0x21;
inline constexpr uint8_t kGraphicControlLabel = 0xF9;
inline constexpr uint8_t kCommentLabel = 0xFE;
inline constexpr uint8_t kApplicationLabel = 0xFF;
inline constexpr uint8_t kImageSeparator = 0x2C;
inline constexpr uint8_t kTrailer = 0x3B;
inline constexpr uint8_t kBlockTerminator = 0x00;

inline constexpr uint8_t kGraphicControlBlockSize = 4;
inline constexpr uint8_t kTransparencyFlag = 0x01;
inline constexpr uint8_t kInterlaceFlag = 0x40;
// Global colour table present, colour resolution 7 (8 bits a primary); the low three
// bits carry depth - 1.
inline constexpr uint8_t kGlobalTableFlags = 0xF0;

inline constexpr int kMinDepth = 1;
inline constexpr int kMaxDepth = 8;
inline constexpr int kMaxColours = 1 << kMaxDepth;

// The logical screen's and an image's sides, the graphic control extension's delay (in
// hundredths of a second) and the looping extension's count are 16-bit fields.
inline constexpr int kMaxSide = 65535;
inline constexpr int kMaxDelay = 65535;
inline constexpr int kMaxLoops = 65535;

// LZW codes are at most 12 bits wide. No code of kMaxCodes or above is ever assigned: a
// clear code is sent in its place, which keeps the encoder's width growth in step with a
// standard decoder's.
inline constexpr int kMaxCodeWidth = 12;
inline constexpr uint32_t kMaxCodes = 4094;

// The first code a string is given at a depth: the roots, then the clear and end codes.
constexpr uint32_t FirstStringCode(int depth) { return (1u << depth) + 2; }

// A data sub-block holds at most 255 bytes behind its length byte.
inline constexpr size_t kMaxSubBlock = 255;

// Room the frame and header writers ask for before they write anything.
inline constexpr size_t kRequiredRoom = 1024;

// Results shared by the writers.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kBufferFull = 7;
inline constexpr int32_t kFailed = -1;
inline constexpr int32_t kNoRoom = -108;

}  // namespace kx::gif

#endif
