// Mapping true-colour frames (blue, green, red, alpha) to palette indices through the
// caller's inverse colour table, with Floyd-Steinberg error diffusion and transparency.
#ifndef KX_GIF_PALETTE_MAPPING_H
#define KX_GIF_PALETTE_MAPPING_H

#include <cstdint>

#include "kestrix/gif.h"

namespace kx::gif {

enum class Transparency { kNone, kThreshold, kDitheredThreshold };

// The transparency mode as the caller numbers it: 1 and 2, anything else none.
Transparency TransparencyFromMode(int32_t mode);

struct PaletteMapping {
  const uint8_t* palette;       // 4-byte entries red, green, blue, ignored
  const uint8_t* inverseTable;  // kInverseTableSize palette indices
  bool dither;
  Transparency transparency;
  uint8_t transparentIndex;
  int32_t* alphaFlag;  // may be null
};

inline constexpr int kInverseTableSize = 32768;

// The inverse-table entry of a colour: 5 bits each of red, green and blue.
constexpr int InverseTableIndex(int red, int green, int blue) {
  return (red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3);
}

// Writes destination's pixels from source (source row r to destination row
// height - 1 - r). Returns false, with the destination untouched, when memory for the
// diffusion rows cannot be had.
bool MapToPalette(uint8_t* source, int32_t sourceRowBytes, Offscreen& destination,
                  const PaletteMapping& mapping);

}  // namespace kx::gif

#endif
