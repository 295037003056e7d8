// The 8 x 8 Bayer matrix of ordered dithering, and the alpha rule that reads it.
#ifndef KESTRIX_MEDIA_GIF_BAYER_MATRIX_H
#define KESTRIX_MEDIA_GIF_BAYER_MATRIX_H

#include <cstdint>

#include "colour.h"

namespace kestrix::media::gif {

inline constexpr int kBayerSide = 8;
inline constexpr int kBayerLevels = kBayerSide * kBayerSide;

// Each value 0..63 once; neighbours differ as much as they can, so any level shows as an
// even scatter rather than clumps.
inline constexpr uint8_t kBayer[kBayerSide][kBayerSide] = {
    {0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
};

inline int BayerAt(int x, int y) { return kBayer[y & (kBayerSide - 1)][x & (kBayerSide - 1)]; }

// Under kDithered a pixel is opaque where alpha / 255 exceeds the matrix's level
// (value + 1/2) / 64 at its place, so an area of alpha a shows about a/255 of its pixels.
inline bool DitheredOpaque(uint8_t alpha, int x, int y) {
  return uint32_t(alpha) * 2 * kBayerLevels > uint32_t(2 * BayerAt(x, y) + 1) * 255;
}

// The least alpha that the pattern makes opaque somewhere (at the matrix's 0).
inline constexpr uint8_t kDitheredMinOpaque = 2;

// Whether the rule can keep a pixel of this alpha opaque: all of them under kOpaque,
// those at or above the threshold under kThreshold, any the pattern can keep under kDithered.
inline bool MayBeOpaque(const AlphaRule& rule, uint8_t alpha) {
  switch (rule.mode) {
    case AlphaMode::kOpaque: return true;
    case AlphaMode::kThreshold: return alpha >= rule.threshold;
    case AlphaMode::kDithered: return alpha >= kDitheredMinOpaque;
  }
  return true;
}

}  // namespace kestrix::media::gif

#endif
