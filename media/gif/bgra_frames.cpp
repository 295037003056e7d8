/*
 * Puts the caller's pixels in BGRA order and finds their least alpha in the same loop, which
 * Flatten takes to skip a frame with nothing to blend.
 */
#include "bgra_frames.h"

#include <algorithm>
#include <cstring>

namespace kestrix::media::gif {

namespace {

uint8_t Blend(uint8_t colour, uint8_t background, uint8_t alpha) {
  // Adding 127 before dividing rounds to nearest: 201 over 0 at alpha 128 is 25728 / 255 = 100.89,
  // stored as 101.
  return uint8_t((colour * alpha + background * (kOpaque - alpha) + kOpaque / 2) / kOpaque);
}

}  // namespace

uint8_t CopyAsBgra(const uint8_t* in, PixelOrder order, uint8_t* out, size_t pixels) {
  const size_t bytes = pixels * kBytesPerPixel;
  uint8_t least_alpha = kOpaque;
  if (order == PixelOrder::kBgra) {
    for (size_t i = 0; i < bytes; i += kBytesPerPixel) {
      if (out != in) std::memcpy(out + i, in + i, kBytesPerPixel);
      least_alpha = std::min(least_alpha, in[i + 3]);
    }
    return least_alpha;
  }
  for (size_t i = 0; i < bytes; i += kBytesPerPixel) {
    // All four bytes are read before any is written, since out may be in.
    const uint8_t r = in[i], g = in[i + 1], b = in[i + 2], a = in[i + 3];
    out[i] = b, out[i + 1] = g, out[i + 2] = r, out[i + 3] = a;
    least_alpha = std::min(least_alpha, a);
  }
  return least_alpha;
}

void Flatten(uint8_t* bgra, size_t pixels, uint8_t least_alpha, const int background[3]) {
  if (least_alpha == kOpaque) return;
  const size_t bytes = pixels * kBytesPerPixel;
  for (size_t i = 0; i < bytes; i += kBytesPerPixel) {
    const uint8_t a = bgra[i + 3];
    // The pixel runs blue, green, red but background red, green, blue, so the subscripts run
    // opposite ways.
    bgra[i] = Blend(bgra[i], background[2], a);
    bgra[i + 1] = Blend(bgra[i + 1], background[1], a);
    bgra[i + 2] = Blend(bgra[i + 2], background[0], a);
    bgra[i + 3] = kOpaque;
  }
}

AlphaRule AlphaRuleFor(const GifWriterOptions& options) {
  AlphaRule rule;
  if (options.transparency == GifTransparency::kThreshold) {
    rule.mode = AlphaMode::kThreshold;
    rule.threshold = options.alphaThreshold;
  } else if (options.transparency == GifTransparency::kDithered) {
    rule.mode = AlphaMode::kDithered;
  }
  // Any other transparency keeps AlphaRule's default, kOpaque, which ignores alpha.
  return rule;
}

}  // namespace kestrix::media::gif
