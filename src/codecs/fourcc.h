// FOURCCs of the codec subsystem, written as their four characters in memory order.
#ifndef KX_CODECS_FOURCC_H
#define KX_CODECS_FOURCC_H

#include <cstdint>

namespace kx::codecs {

// "MRLE" is 0x454C524D: the first character is the lowest byte.
constexpr uint32_t FourCC(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
         uint32_t(uint8_t(text[3])) << 24;
}

constexpr uint32_t kVideoCompressor = FourCC("vidc");
constexpr uint32_t kUncompressed = FourCC("DIB ");
constexpr uint32_t kMicrosoftRle = FourCC("MRLE");
constexpr uint32_t kMicrosoftVideo1 = FourCC("MSVC");
constexpr uint32_t kCinepak = FourCC("cvid");
constexpr uint32_t kDvNtsc = FourCC("nvsd");
constexpr uint32_t kDvPal = FourCC("pvsd");
constexpr uint32_t kDv = FourCC("dvsd");
// Outputs whose bit count differs from a 24-bit input they still take.
constexpr uint32_t kHdyc = FourCC("HDYC");
constexpr uint32_t kR210 = FourCC("r210");
constexpr uint32_t kDivx50 = FourCC("DX50");

}  // namespace kx::codecs

#endif
