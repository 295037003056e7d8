// One frame of a GIF89a stream: graphic control extension, image descriptor and
// image data.
#ifndef KX_GIF_FRAME_WRITER_H
#define KX_GIF_FRAME_WRITER_H

#include <cstdint>

#include "gif/lzw_encoder.h"
#include "gif/output_cursor.h"
#include "kestrix/base.h"

namespace kx::gif {

struct FrameParams {
  int32_t width;
  int32_t height;
  int depth;  // 1 to 8
  bool interlaced;
  int32_t transparentIndex;  // negative: none
  int32_t disposal;
  int32_t delay;  // hundredths of a second
  int32_t left;
  int32_t top;
  const Rect* area;  // may be null: the whole width x height
  const uint8_t* pixels;
  int32_t rowBytes;
  const uint8_t* alternative;  // null, or see PixelArea; laid out as pixels
};

// kOk, kBufferFull, kFailed (no code table) or kNoRoom. EncodeGIF passes kFixedPolicy;
// the library's GIF writer calls this with a policy of its own (see CoderPolicy).
int32_t WriteFrame(OutputCursor& out, const FrameParams& frame, const CoderPolicy& policy);

// Whether the frame's pixels are needed at all: an area clipped to nothing has none.
bool FrameHasPixels(const FrameParams& frame);

}  // namespace kx::gif

#endif
