// Frame stores of one palette index a pixel, and the comparisons that tell a host
// whether, and where, one frame differs from the one before.
#ifndef KX_GIF_OFFSCREEN_H
#define KX_GIF_OFFSCREEN_H

#include <cstdint>

#include "kestrix/base.h"
#include "kestrix/gif.h"

namespace kx::gif {

// 0, or 1 when the block cannot be had (bits null, the sizes still stored).
int32_t NewOffscreen(Offscreen& o, const Rect& size);
void ZeroPixels(Offscreen& o);
void CopyPixels(const Offscreen& from, Offscreen& to);
bool SamePixels(const Offscreen& a, const Offscreen& b);
bool SmallestDrawnRect(const Offscreen& o, int32_t background, Rect& out);
bool SmallestDifferentRect(const Offscreen& a, const Offscreen& b, Rect& out);

// The rectangle both scans answer when nothing counts: one pixel at the origin.
inline constexpr Rect kNothingFound = {0, 0, 1, 1};

}  // namespace kx::gif

#endif
