// A colour and the rules for alpha: the few types the palette, the quantiser and the
// ordered patterns share, kept apart so that none of those headers needs another.
#ifndef KESTRIX_MEDIA_GIF_COLOUR_H
#define KESTRIX_MEDIA_GIF_COLOUR_H

#include <cstdint>

namespace kestrix::media::gif {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

enum class AlphaMode {
  kOpaque,     // alpha ignored: the caller flattened the frame
  kThreshold,  // alpha < threshold is transparent
  kDithered,   // translucent pixels become transparent or opaque by an ordered pattern on alpha
};

// Frames are straight (not premultiplied) BGRA: a translucent pixel that becomes opaque
// shows its own colour.
struct AlphaRule {
  AlphaMode mode = AlphaMode::kOpaque;
  uint8_t threshold = 128;
};

}  // namespace kestrix::media::gif

#endif
