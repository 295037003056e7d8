// The line rasteriser: clipping to the pixel map's bounds with 16.16 fixed-point steps
// along the line, then an integer error-accumulator walk one pixel per step.
#ifndef KX_GEOMETRY_LINE_H
#define KX_GEOMETRY_LINE_H

#include <cstdint>

#include "kestrix.h"

namespace kx::geometry {

struct LineEnds {
  int32_t x0, y0, x1, y1;
};

// Moves the ends of line onto bounds along the line. False when the line misses them,
// near a corner included; when true both ends lie inside bounds.
bool ClipLine(const Rect& bounds, LineEnds* line) noexcept;

void DrawLine(const PixelMap& map, LineEnds line, uint32_t colour, bool darken) noexcept;

}  // namespace kx::geometry

#endif
