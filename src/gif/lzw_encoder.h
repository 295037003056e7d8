// The variable-width LZW coding of GIF image data, cut into data sub-blocks.
#ifndef KX_GIF_LZW_ENCODER_H
#define KX_GIF_LZW_ENCODER_H

#include <cstddef>
#include <cstdint>

#include "gif/output_cursor.h"

namespace kx::gif {

// The pixels of one image: rows of packed palette indices at depth bits a pixel
// (1 to 8), the first wanted pixel of each row at column start within data's row.
struct PixelArea {
  const uint8_t* data;
  ptrdiff_t rowBytes;
  int32_t start;
  int32_t width;
  int32_t height;
  int depth;
  bool interlaced;
};

// Where the code table's memory comes from: one block per image, released before the
// image is done. Tests swap the entries to see what happens when none can be had.
struct CodeTableHeap {
  void* (*Allocate)(size_t bytes);
  void (*Release)(void* block);
};
CodeTableHeap& CodeTableMemory();

// Writes the minimum code size, the LZW data in sub-blocks and the block terminator.
// Returns kOk, kBufferFull (the cursor stands after the last complete sub-block) or
// kFailed (no code table; nothing written). The caller has checked that the minimum
// code size byte fits.
int32_t WriteImageData(OutputCursor& out, const PixelArea& area);

}  // namespace kx::gif

#endif
