// The caller's frames as the writer's pipeline holds them: BGRA, 4 bytes a pixel, and
// with transparency off every pixel blended onto the background.
#ifndef KESTRIX_MEDIA_GIF_BGRA_FRAMES_H
#define KESTRIX_MEDIA_GIF_BGRA_FRAMES_H

#include <cstddef>
#include <cstdint>

#include "kestrix/media/gif_writer.h"
#include "palette.h"

namespace kestrix::media::gif {

inline constexpr size_t kBytesPerPixel = 4;
inline constexpr uint8_t kOpaque = 255;

// Copies a frame of pixels as BGRA (out may be in) and returns its least alpha, found in
// the copy's one pass: a second would read the frame back from beyond the processor's
// caches, on the thread that feeds the pipeline.
uint8_t CopyAsBgra(const uint8_t* in, PixelOrder order, uint8_t* out, size_t pixels);

// Blends the translucent pixels of a BGRA frame onto background (red, green, blue),
// leaving every pixel opaque.
void Flatten(uint8_t* bgra, size_t pixels, uint8_t least_alpha, const int background[3]);

// Which pixels the options' transparency keeps opaque.
AlphaRule AlphaRuleFor(const GifWriterOptions& options);

}  // namespace kestrix::media::gif

#endif
