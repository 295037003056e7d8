// Reading and writing the little-endian fields of RIFF headers, indexes and the journal
// byte by byte, so the result does not hang on the host's byte order or alignment.
#ifndef KESTRIX_MEDIA_AVI_LITTLE_ENDIAN_H
#define KESTRIX_MEDIA_AVI_LITTLE_ENDIAN_H

#include <cstdint>

namespace kestrix::media::avi {

inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Get64(const uint8_t* p) { return Get32(p) | uint64_t(Get32(p + 4)) << 32; }
inline void Set32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void Set64(uint8_t* p, uint64_t v) {
  Set32(p, uint32_t(v));
  Set32(p + 4, uint32_t(v >> 32));
}

}  // namespace kestrix::media::avi

#endif
