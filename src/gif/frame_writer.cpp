#include "gif/frame_writer.h"

#include <algorithm>
#include <cstddef>

#include "gif/gif_format.h"
#include "gif/lzw_encoder.h"

namespace kx::gif {
namespace {

constexpr int kDisposalShift = 2;
constexpr int32_t kDisposalMask = 7;

// The part of the pixel buffer that is sent, and where it lands on the screen.
struct Region {
  int32_t x, y;  // kept to their low 16 bits by the descriptor
  int32_t columns, rows;
  int32_t firstColumn, firstRow;
};

int32_t Wrapped(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

// An area reaching outside the pixel buffer's width x height is clipped to it, so no
// pixel outside the frame is ever read. The clip is worked out in 64 bits: an inverted
// area of extreme edges ({INT32_MAX, 0, INT32_MIN, 30}) has a width that no 32-bit
// subtraction can hold, and clips to nothing like any other inverted area.
int32_t ClippedSpan(int32_t from, int32_t to, int32_t size) {
  const int64_t first = std::max<int64_t>(from, 0);
  const int64_t last = std::min<int64_t>(to, std::max<int32_t>(size, 0));
  return int32_t(std::max<int64_t>(last - first, 0));
}

Region RegionOf(const FrameParams& frame) {
  if (!frame.area)
    return {frame.left, frame.top, std::max(frame.width, 0), std::max(frame.height, 0), 0, 0};
  const Rect& a = *frame.area;
  const int32_t left = std::max(a.left, 0);
  const int32_t top = std::max(a.top, 0);
  return {Wrapped(frame.left, left), Wrapped(frame.top, top), ClippedSpan(a.left, a.right, frame.width),
          ClippedSpan(a.top, a.bottom, frame.height), left, top};
}

// Pixels a byte at each depth, as a shift of the column: 8, 4, 2 or 1.
int ColumnShift(int depth) {
  if (depth == 1) return 3;
  if (depth == 2) return 2;
  return depth <= 4 ? 1 : 0;
}

bool NeedsGraphicControl(const FrameParams& frame) {
  return frame.transparentIndex >= 0 || frame.delay > 0 || frame.disposal != 0;
}

void WriteGraphicControl(OutputCursor& out, const FrameParams& frame) {
  uint8_t packed = uint8_t((frame.disposal & kDisposalMask) << kDisposalShift);
  if (frame.transparentIndex >= 0) packed |= kTransparencyFlag;
  out.Put(kExtensionIntroducer);
  out.Put(kGraphicControlLabel);
  out.Put(kGraphicControlBlockSize);
  out.Put(packed);
  out.PutLittle16(uint32_t(std::max(frame.delay, 0)));
  out.Put(uint8_t(frame.transparentIndex));
  out.Put(kBlockTerminator);
}

// No local colour table: every frame uses the stream's global one.
void WriteImageDescriptor(OutputCursor& out, const Region& region, bool interlaced) {
  out.Put(kImageSeparator);
  out.PutLittle16(uint32_t(region.x));
  out.PutLittle16(uint32_t(region.y));
  out.PutLittle16(uint32_t(region.columns));
  out.PutLittle16(uint32_t(region.rows));
  out.Put(interlaced ? kInterlaceFlag : 0);
}

PixelArea PixelsOf(const FrameParams& frame, const Region& region) {
  const int shift = ColumnShift(frame.depth);
  PixelArea area = {nullptr, frame.rowBytes, region.firstColumn & ((1 << shift) - 1), region.columns,
                    region.rows,  frame.depth,    frame.interlaced,                       nullptr};
  if (region.columns > 0 && region.rows > 0) {
    const ptrdiff_t first = ptrdiff_t(region.firstRow) * frame.rowBytes + (region.firstColumn >> shift);
    area.data = frame.pixels + first;
    if (frame.alternative && shift == 0 && !frame.interlaced) area.alternative = frame.alternative + first;
  }
  return area;
}

}  // namespace

bool FrameHasPixels(const FrameParams& frame) {
  const Region region = RegionOf(frame);
  return region.columns > 0 && region.rows > 0;
}

int32_t WriteFrame(OutputCursor& out, const FrameParams& frame, const CoderPolicy& policy) {
  // The extension, the descriptor and the code size byte fit in this room untested.
  if (out.Room() <= kRequiredRoom) return kNoRoom;
  if (NeedsGraphicControl(frame)) WriteGraphicControl(out, frame);
  const Region region = RegionOf(frame);
  WriteImageDescriptor(out, region, frame.interlaced);
  return WriteImageData(out, PixelsOf(frame, region), policy);
}

}  // namespace kx::gif
