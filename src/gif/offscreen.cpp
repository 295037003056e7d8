#include "gif/offscreen.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Stovan.h"

namespace kx::gif {
namespace {

// A byte count of two 32-bit fields, or -1 when it is negative or does not fit in the
// 32-bit count the memory library takes.
int64_t BlockBytes(int32_t a, int32_t b) {
  const int64_t bytes = int64_t(a) * int64_t(b);
  if (bytes < 0 || bytes > std::numeric_limits<int32_t>::max()) return -1;
  return bytes;
}

const uint8_t* RowOf(const Offscreen& o, int32_t row) {
  return o.bits + ptrdiff_t(row) * ptrdiff_t(o.rowBytes);
}

// Running bounds of the pixels that count. They start from the frame's own size
// rather than fixed sentinels, so frames of any width get their exact rectangle.
class Bounds {
 public:
  Bounds(int32_t width, int32_t height) : minCol_(width), minRow_(height) {}

  void AddRun(int32_t row, int32_t firstCol, int32_t lastCol) {
    if (row < minRow_) minRow_ = row;
    maxRow_ = row;  // rows are visited in ascending order
    if (firstCol < minCol_) minCol_ = firstCol;
    if (lastCol > maxCol_) maxCol_ = lastCol;
  }

  bool Found() const { return maxRow_ >= 0; }

  bool Answer(Rect& out) const {
    if (!Found()) {
      out = kNothingFound;
      return false;
    }
    out = {minCol_, minRow_, maxCol_ + 1, maxRow_ + 1};
    return true;
  }

 private:
  int32_t minCol_, minRow_;
  int32_t maxCol_ = -1, maxRow_ = -1;
};

}  // namespace

int32_t NewOffscreen(Offscreen& o, const Rect& size) {
  const int64_t width = int64_t(size.right) - size.left;
  const int64_t height = int64_t(size.bottom) - size.top;
  // The fields keep the 32-bit differences even when the block is refused.
  o.width = int32_t(uint32_t(size.right) - uint32_t(size.left));
  o.height = int32_t(uint32_t(size.bottom) - uint32_t(size.top));
  o.rowBytes = o.width;
  o.bits = nullptr;
  if (width < 0 || height < 0 || width != o.width || height != o.height) return 1;
  const int64_t bytes = BlockBytes(o.width, o.height);
  if (bytes < 0) return 1;
  // malloc(0) may answer null or not depending on the runtime; one byte keeps an empty
  // frame a success with a block the caller can free on both builds.
  o.bits = static_cast<uint8_t*>(std::malloc(size_t(std::max<int64_t>(bytes, 1))));
  return o.bits ? 0 : 1;
}

void ZeroPixels(Offscreen& o) {
  const int64_t bytes = BlockBytes(o.rowBytes, o.height);
  if (bytes > 0) FillMem(o.bits, int32_t(bytes), 0);
}

void CopyPixels(const Offscreen& from, Offscreen& to) {
  const int64_t bytes = BlockBytes(from.width, from.height);
  if (bytes > 0) KelBlockMove(from.bits, to.bits, int32_t(bytes));
}

bool SamePixels(const Offscreen& a, const Offscreen& b) {
  const int64_t bytes = BlockBytes(a.rowBytes, a.height);
  if (bytes <= 0) return true;
  return std::memcmp(a.bits, b.bits, size_t(bytes)) == 0;
}

bool SmallestDrawnRect(const Offscreen& o, int32_t background, Rect& out) {
  Bounds bounds(o.width, o.height);
  if (o.width > 0) {
    for (int32_t row = 0; row < o.height; ++row) {
      const uint8_t* pixels = RowOf(o, row);
      int32_t first = 0;
      while (first < o.width && pixels[first] == background) ++first;
      if (first == o.width) continue;
      int32_t last = o.width - 1;
      while (pixels[last] == background) --last;
      bounds.AddRun(row, first, last);
    }
  }
  return bounds.Answer(out);
}

bool SmallestDifferentRect(const Offscreen& a, const Offscreen& b, Rect& out) {
  const int32_t width = std::min(a.width, b.width);
  const int32_t height = std::min(a.height, b.height);
  Bounds bounds(width, height);
  if (width > 0) {
    for (int32_t row = 0; row < height; ++row) {
      const uint8_t* pa = RowOf(a, row);
      const uint8_t* pb = RowOf(b, row);
      // Unchanged rows are the common case between animation frames.
      if (std::memcmp(pa, pb, size_t(width)) == 0) continue;
      int32_t first = 0;
      while (pa[first] == pb[first]) ++first;
      int32_t last = width - 1;
      while (pa[last] == pb[last]) --last;
      bounds.AddRun(row, first, last);
    }
  }
  return bounds.Answer(out);
}

}  // namespace kx::gif
