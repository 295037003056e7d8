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
  // Null, or a second plane laid out as data, of one byte a pixel (depths 5 to 8, rows
  // in order): where its byte differs from the pixel, either may be sent (see
  // CoderPolicy).
  const uint8_t* alternative;
};

// Where the code table's memory comes from: one block per image, released before the
// image is done. Tests swap the entries to see what happens when none can be had.
struct CodeTableHeap {
  void* (*Allocate)(size_t bytes);
  void (*Release)(void* block);
};
CodeTableHeap& CodeTableMemory();

// The coder's policy: the rules its dictionary follows. The exports use the fixed one;
// the library's own GIF writer reaches the same coder with another through this
// interface, which is internal (not exported) and shared, so that there is one coder
// and one set of tests.
//
// Under every policy the dictionary is GIF's: after a clear code it holds the roots
// (one code a pixel value below 2^root), the clear code 2^root and the end code
// 2^root + 1; each string the coder sends but the first after a clear adds one code,
// the string before extended by this string's first pixel, numbered from 2^root + 2 up;
// the code width starts at root + 1 and grows once the code 2^width has been assigned,
// never past 12 bits; no code of kMaxCodes (4094) or above is assigned. The coder
// sends the longest string the dictionary holds at each point. root is
// minimumCodeSize, or the depth when that is 0, and at least 2; a pixel of 2^root or
// more is sent as 2^root - 1. The policies differ in what follows once the table is
// full (the string that ends when next has reached kMaxCodes adds no code):
//
// - kClearWhenFull (the exports, whose bytes are fixed): a clear code follows that
//   string at once.
// - kKeepWhileItPays: pixels are counted by pieces, kPiece (512) pixels of a row from
//   its first column on and the rest of the row last, each counted once begun. When
//   the table fills, the dictionary is kept only for the image's tail: where the
//   pixels left (the image's, less those counted), times 8, are fewer than were
//   counted from the last clear (or the start) up to then; otherwise a clear follows
//   at once, as above. A kept table assigns nothing; before each piece that begins
//   kFullTableSpan pixels or more after the span began (the fill, then each such
//   piece), the bits sent over the span, a pixel, are held against those of the
//   dictionary's filling (the bits sent from the clear to the fill over the pixels
//   counted); when the span cost more, the string at hand is sent, then a clear, and
//   the piece's first pixel starts a string in a fresh dictionary.
//
// An image with an alternative plane (PixelArea::alternative, the writer's pixels that
// may be sent as transparent) is coded in one pass over its pixels rather than by
// pieces, and chooses: each string goes on with a pixel's own value where the dictionary
// holds that, else with the alternative where it holds that; a string that ends is
// extended by the pixel's own value, which starts the next string. Pixels are counted
// exactly there (those before the pixel at hand), the tail is kept where the pixels
// left are fewer than those counted (not times 8), and to the image's end (no span is
// judged); the rules are otherwise those above.
enum class FullTable { kClearWhenFull, kKeepWhileItPays };

struct CoderPolicy {
  FullTable fullTable = FullTable::kClearWhenFull;
  int minimumCodeSize = 0;  // 0: the depth
};

// The exports' policy: the bytes they give are fixed.
inline constexpr CoderPolicy kFixedPolicy = {};

// The fewest pixels over which a kept table's cost is judged.
inline constexpr uint32_t kFullTableSpan = 1024;

// Writes the minimum code size, the LZW data in sub-blocks and the block terminator.
// Returns kOk, kBufferFull (the cursor stands after the last complete sub-block) or
// kFailed (no code table; nothing written). The caller has checked that the minimum
// code size byte fits.
int32_t WriteImageData(OutputCursor& out, const PixelArea& area, const CoderPolicy& policy);

}  // namespace kx::gif

#endif
