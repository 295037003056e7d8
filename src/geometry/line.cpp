#include "geometry/line.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "pixels/fixed_point.h"

namespace kx::geometry {
namespace {

using pixels::FixedDiv;
using pixels::FixedMul;
using pixels::kFixedShift;

constexpr ptrdiff_t kPixelBytes = 4;
constexpr int32_t kFixedHalf = 0x8000;

bool Inside(const Rect& b, int32_t x, int32_t y) {
  return b.left <= x && x < b.right && b.top <= y && y < b.bottom;
}

// Coordinate differences are shifted into 16.16 as 32-bit patterns, as the fixed-point
// calls take them; ends outside -32768..32767 merely clip wrongly, and the final
// inside test keeps every write within bounds whatever the arithmetic gave.
int32_t ToFixed(int64_t v) { return int32_t(uint32_t(uint64_t(v) << kFixedShift)); }

// The nearest integer of a fixed value, halves rounded up.
int32_t Round(int32_t t) { return int32_t((int64_t(t) + kFixedHalf) >> kFixedShift); }

int32_t Move(int32_t v, int32_t by) { return int32_t(uint32_t(v) - uint32_t(by)); }

// The last row or column before an exclusive edge.
int32_t Last(int32_t edge) { return Move(edge, 1); }

// Horizontal and vertical lines only need their coordinates held inside the area.
void ClampEnd(const Rect& b, int32_t* x, int32_t* y) {
  if (*y >= b.bottom) *y = Last(b.bottom);
  if (*x >= b.right) *x = Last(b.right);
  if (*y < b.top) *y = b.top;
  if (*x < b.left) *x = b.left;
}

// Slides one end onto the area edge by edge, each test seeing what the one before left.
// slope is dx/dy: FixedDiv(d, slope) is the change of y for a change d of x, and
// FixedMul(d, slope) the change of x for a change d of y.
void ClipEnd(const Rect& b, int32_t slope, int32_t* x, int32_t* y) {
  if (*x < b.left) {
    const int64_t d = int64_t(*x) - b.left;
    *x = b.left;
    *y = Move(*y, Round(FixedDiv(ToFixed(d), slope)));
  }
  if (*x >= b.right) {
    const int64_t d = int64_t(*x) - b.right + 1;
    *x = Last(b.right);
    *y = Move(*y, Round(FixedDiv(ToFixed(d), slope)));
  }
  if (*y < b.top) {
    const int64_t d = int64_t(*y) - b.top;
    *y = b.top;
    *x = Move(*x, Round(FixedMul(ToFixed(d), slope)));
  }
  if (*y >= b.bottom) {
    const int64_t d = int64_t(*y) - b.bottom + 1;
    *y = Last(b.bottom);
    *x = Move(*x, Round(FixedMul(ToFixed(d), slope)));
  }
}

// The walk's byte offsets: a step toward greater y is a step back by one stored row,
// because the map holds its bottom row first.
struct Walk {
  ptrdiff_t start;
  ptrdiff_t major_step, minor_step;
  int64_t major_length, minor_length;
};

Walk PlanWalk(const PixelMap& map, const LineEnds& l) {
  const Rect& b = map.bounds;
  const int64_t dx = int64_t(l.x1) - l.x0;
  const int64_t dy = int64_t(l.y1) - l.y0;
  const ptrdiff_t row_bytes = map.rowBytes;
  const ptrdiff_t h_step = dx >= 0 ? kPixelBytes : -kPixelBytes;
  const ptrdiff_t v_step = dy >= 0 ? -row_bytes : row_bytes;
  const ptrdiff_t row = ptrdiff_t(int64_t(b.bottom) - b.top - 1 - l.y0);
  Walk w;
  w.start = row * row_bytes + kPixelBytes * ptrdiff_t(l.x0);
  if (std::llabs(dx) > std::llabs(dy)) {
    w = Walk{w.start, h_step, v_step, std::llabs(dx), std::llabs(dy)};
  } else {
    w = Walk{w.start, v_step, h_step, std::llabs(dy), std::llabs(dx)};
  }
  return w;
}

struct SolidPixel {
  uint32_t colour;
  void operator()(uint8_t* p) const { std::memcpy(p, &colour, sizeof colour); }
};

// Halves blue, green and red and keeps alpha.
struct DarkenedPixel {
  void operator()(uint8_t* p) const {
    p[0] >>= 1;
    p[1] >>= 1;
    p[2] >>= 1;
  }
};

// The minor coordinate moves only when the accumulated error passes the whole major
// length, and the error grows before each pixel: this fixes which pixels a line takes,
// and callers redraw over lines they drew before.
template <class Plot>
void Run(uint8_t* pixels, const Walk& w, Plot plot) {
  ptrdiff_t offset = w.start;
  int64_t error = 0;
  for (int64_t i = 0; i <= w.major_length; ++i) {
    error += w.minor_length;
    if (error > w.major_length) {
      error -= w.major_length;
      offset += w.minor_step;
    }
    plot(pixels + offset);
    offset += w.major_step;
  }
}

}  // namespace

bool ClipLine(const Rect& b, LineEnds* l) noexcept {
  if ((l->x0 < b.left && l->x1 < b.left) || (l->x0 >= b.right && l->x1 >= b.right) ||
      (l->y0 < b.top && l->y1 < b.top) || (l->y0 >= b.bottom && l->y1 >= b.bottom))
    return false;
  if (Inside(b, l->x0, l->y0) && Inside(b, l->x1, l->y1)) return true;
  const int64_t dx = int64_t(l->x1) - l->x0;
  const int64_t dy = int64_t(l->y1) - l->y0;
  if (dx == 0 || dy == 0) {
    ClampEnd(b, &l->x0, &l->y0);
    ClampEnd(b, &l->x1, &l->y1);
  } else {
    const int32_t slope = FixedDiv(ToFixed(dx), ToFixed(dy));
    ClipEnd(b, slope, &l->x0, &l->y0);
    ClipEnd(b, slope, &l->x1, &l->y1);
  }
  return Inside(b, l->x0, l->y0) && Inside(b, l->x1, l->y1);
}

void DrawLine(const PixelMap& map, LineEnds line, uint32_t colour, bool darken) noexcept {
  if (!ClipLine(map.bounds, &line)) return;
  const Walk walk = PlanWalk(map, line);
  if (darken) {
    Run(map.pixels, walk, DarkenedPixel{});
  } else {
    Run(map.pixels, walk, SolidPixel{colour});
  }
}

}  // namespace kx::geometry

extern "C" void KX_CALL DoLine(const PixelMap* map, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                               uint32_t colour, int32_t darken) {
  if (!map || !map->pixels) return;
  kx::geometry::DrawLine(*map, kx::geometry::LineEnds{x0, y0, x1, y1}, colour, darken != 0);
}
