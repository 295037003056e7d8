// Rectangle and point arithmetic on the shared Rect. Coordinates wrap in 32 bits the
// way the machine's registers do, so no input is undefined behaviour.
#ifndef KX_GEOMETRY_RECT_H
#define KX_GEOMETRY_RECT_H

#include <cstdint>

#include "kestrix.h"

namespace kx::geometry {

constexpr int32_t WrapAdd(int32_t a, int32_t b) noexcept { return int32_t(uint32_t(a) + uint32_t(b)); }
constexpr int32_t WrapSub(int32_t a, int32_t b) noexcept { return int32_t(uint32_t(a) - uint32_t(b)); }
constexpr int32_t WrapMul(int32_t a, int32_t b) noexcept { return int32_t(uint32_t(a) * uint32_t(b)); }

void InsetRect(Rect* r, int32_t dh, int32_t dv) noexcept;
void OffsetRect(Rect* r, int32_t dh, int32_t dv) noexcept;
bool IntersectRect(Rect* out, const Rect* a, const Rect* b) noexcept;
bool IsEmptyRect(const Rect& r) noexcept;

// One coordinate moved from the span [source_low, source_high) into
// [destination_low, destination_high).
int32_t MapCoordinate(int32_t v, int32_t source_low, int32_t source_high, int32_t destination_low,
                      int32_t destination_high) noexcept;
void MapPointBetween(Point* p, const Rect* source, const Rect* destination) noexcept;
void MapRectBetween(Rect* r, const Rect* source, const Rect* destination) noexcept;

}  // namespace kx::geometry

#endif
