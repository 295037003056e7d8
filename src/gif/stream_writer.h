// The GIF89a stream around the frames: signature, logical screen descriptor, global
// colour table, looping and comment extensions, and the trailer.
#ifndef KX_GIF_STREAM_WRITER_H
#define KX_GIF_STREAM_WRITER_H

#include <cstdint>

#include "gif/output_cursor.h"

namespace kx::gif {

struct StreamHeader {
  int32_t width;
  int32_t height;
  int depth;  // 1 to 8
  uint8_t background;
  const uint8_t* comment;  // may be null; bytes 1 and 2 are written
  int32_t loops;           // 1: no looping extension
  const uint8_t* palette;  // 4-byte entries red, green, blue, ignored
  int32_t paletteCount;
};

// kOk, or kBufferFull with nothing written.
int32_t WriteStreamHeader(OutputCursor& out, const StreamHeader& header);

// Stores the trailer at buffer + position.
void WriteTrailer(uint8_t* buffer, int32_t position);

}  // namespace kx::gif

#endif
