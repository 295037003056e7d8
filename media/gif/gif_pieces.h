// The pieces of a GIF89a stream, each made through the library's writers into a buffer
// of its own so that frames can be coded on any thread and joined in order later:
// the header (AddGIFHeader, with a comment extension of any length), one frame
// (EncodeGIF) and the trailer (AddGIF89aTrailer).
#ifndef KESTRIX_MEDIA_GIF_GIF_PIECES_H
#define KESTRIX_MEDIA_GIF_GIF_PIECES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gif/lzw_encoder.h"
#include "kestrix.h"

namespace kestrix::media::gif {

inline constexpr int kNoTransparency = -1;

// GIF89a disposal methods.
inline constexpr int kDisposalKeep = 1;               // leave the frame for the next to draw over
inline constexpr int kDisposalRestoreBackground = 2;  // clear the frame's area

struct StreamHeader {
  int width = 0;
  int height = 0;
  int depth = 8;                 // bits per index: 2^depth colour table entries
  std::vector<uint8_t> palette;  // 4-byte entries: red, green, blue, ignored
  int loops = 0;                 // 0 repeats without end; 1 leaves the looping extension out
  uint8_t background = 0;
  std::string comment;           // empty: none
};

// The palette depth for a count of colours: the bits of the largest index, at least 1.
int DepthForColours(size_t colours);

std::vector<uint8_t> HeaderBytes(const StreamHeader& header);

// One frame of one byte a pixel, rows width apart: the area (null: the whole frame) is
// written at its own place on the screen. disposal must not be 0, so that the graphic
// control extension is always there for SetFrameDelay.
struct FrameCoding {
  const uint8_t* indices = nullptr;
  int width = 0;
  int height = 0;
  int depth = 8;
  const Rect* area = nullptr;
  int left = 0, top = 0;  // where the indices' first pixel stands on the screen
  int disposal = kDisposalKeep;
  int transparentIndex = kNoTransparency;
  int codeSize = 0;  // the LZW minimum code size; 0: the bits of the largest index in the area
  // Null, or the frame with the pixels that may be sent as transparent set to
  // transparentIndex: the coder sends each such pixel as whichever codes shorter.
  const uint8_t* alternative = nullptr;
};

// The coder's policy for the frame, which a model of its strings follows too.
kx::gif::CoderPolicy FramePolicy(const FrameCoding& frame);

// The frame's bytes, coded once into a buffer sized for the coder's worst case. scratch
// is the caller's to keep between frames of one thread, so that buffer is made once.
std::vector<uint8_t> FrameBytes(const FrameCoding& frame, std::vector<uint8_t>& scratch);

// Gives a frame made by FrameBytes a local colour table of 2^depth entries (palette:
// 4-byte entries as the header's, the rest black); its indices must be of that depth.
void AddLocalTable(std::vector<uint8_t>& frame, const std::vector<uint8_t>& palette, int depth);

// A frame's delay, in hundredths of a second, is known only once the next frame that
// differs from it is: it is written into the frame's graphic control extension then.
void SetFrameDelay(std::vector<uint8_t>& frame, int delay);

std::vector<uint8_t> TrailerBytes();

}  // namespace kestrix::media::gif

#endif
