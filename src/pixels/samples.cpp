#include "kestrix.h"
#include "pixels/pixel_helpers.h"

namespace kx::pixels {

// Adding half the range modulo the range flips the top bit: unsigned samples become
// two's-complement ones and back.
void FlipSampleSigns(uint8_t* samples, uint32_t count) noexcept {
  for (uint32_t i = 0; i < count; ++i) samples[i] = uint8_t(samples[i] + 0x80);
}

void FlipSampleSigns(uint16_t* samples, uint32_t count) noexcept {
  for (uint32_t i = 0; i < count; ++i) samples[i] = uint16_t(samples[i] + 0x8000);
}

}  // namespace kx::pixels

extern "C" {

void KX_CALL Negate(uint8_t* bytes, uint32_t count) {
  if (!bytes) return;
  kx::pixels::FlipSampleSigns(bytes, count);
}

void KX_CALL NegateWord(uint16_t* words, uint32_t count) {
  if (!words) return;
  kx::pixels::FlipSampleSigns(words, count);
}

}  // extern "C"
