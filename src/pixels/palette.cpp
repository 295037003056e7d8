#include "kestrix.h"
#include "pixels/pixel_helpers.h"

namespace kx::pixels {

constexpr int kPaletteEntryBytes = 4;

// Each entry is read whole before it is written, so converting a palette in place
// (source == destination) gives the same bytes as converting it into a copy.
void SwapRedBlue(const uint8_t* source, uint8_t* destination, int32_t count) noexcept {
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* in = source + i * kPaletteEntryBytes;
    uint8_t* out = destination + i * kPaletteEntryBytes;
    const uint8_t first = in[0], second = in[1], third = in[2];
    out[0] = third;
    out[1] = second;
    out[2] = first;
    out[3] = 0;
  }
}

}  // namespace kx::pixels

extern "C" void KX_CALL PalToRGB(const uint8_t* source, uint8_t* destination, int32_t count) {
  if (!source || !destination) return;
  kx::pixels::SwapRedBlue(source, destination, count);
}
