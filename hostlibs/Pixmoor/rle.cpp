// BI_RLE8 playback. The stream is pairs of bytes: a count and a value (a run of count
// copies), or 0 and an escape: 0 end of line, 1 end of bitmap, 2 a delta (two more
// bytes, right and up), 3..255 that many literal bytes, padded to an even length.
// The stream starts at the bottom-left and climbs; the pixmap it lands in is top-down.

#include "Pixmoor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

extern "C" int32_t HOSTLIB_CALL PlayRle(const uint8_t* rle, int32_t rleSize, uint8_t* dst,
                                        int32_t dstRowBytes, int32_t width, int32_t height) {
  if (!rle || !dst || rleSize < 0 || width < 0 || height < 0 || dstRowBytes < width) return -1;
  if (height > 0 && std::int64_t{height - 1} * dstRowBytes + width >
                        std::numeric_limits<std::ptrdiff_t>::max())
    return -1;

  // x is held at width once a run passes the right edge, and row at -1 once the stream
  // climbs past the top: nothing more lands there, and neither can overflow however
  // long the stream is. Decoding carries on, to find the end of bitmap.
  int32_t x = 0;
  int32_t row = height - 1;
  int32_t pos = 0;
  auto remaining = [&] { return rleSize - pos; };
  auto target = [&]() -> uint8_t* { return dst + std::ptrdiff_t{row} * dstRowBytes + x; };
  auto room = [&](int32_t n) { return row < 0 ? 0 : std::min(n, width - x); };
  auto advance = [&](int32_t n) { x = static_cast<int32_t>(std::min<std::int64_t>(std::int64_t{x} + n, width)); };

  while (remaining() >= 2) {
    const int32_t count = rle[pos];
    const int32_t code = rle[pos + 1];
    pos += 2;
    if (count > 0) {
      if (int32_t n = room(count); n > 0) std::memset(target(), code, static_cast<std::size_t>(n));
      advance(count);
      continue;
    }
    switch (code) {
      case 0:  // end of line
        x = 0;
        row = std::max(row - 1, -1);
        break;
      case 1:  // end of bitmap
        return 0;
      case 2: {  // delta
        if (remaining() < 2) return -1;
        advance(rle[pos]);
        row = std::max(row - rle[pos + 1], -1);
        pos += 2;
        break;
      }
      default: {  // literal bytes
        // A cut-off literal still writes the bytes that are there.
        const int32_t available = std::min(code, remaining());
        if (int32_t n = room(available); n > 0)
          std::memcpy(target(), rle + pos, static_cast<std::size_t>(n));
        advance(available);
        const int32_t padded = code + (code & 1);
        if (remaining() < padded) return -1;
        pos += padded;
        break;
      }
    }
  }
  // The data stopped before its end-of-bitmap code.
  return -1;
}
