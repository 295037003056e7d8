#include "geometry/rect.h"

namespace kx::geometry {

// The scaled offset is a 32-bit product that wraps, divided with truncation toward
// zero, and then kept to its low 16 bits as a signed number before the destination
// edge is added: callers' coordinates have always been 16-bit quantities. The
// division is done in 64 bits so that -2^31 / -1 cannot trap, and a source span of 0
// has no scale at all: the coordinate lands on the destination's low edge.
int32_t MapCoordinate(int32_t v, int32_t source_low, int32_t source_high, int32_t destination_low,
                      int32_t destination_high) noexcept {
  const int32_t source_span = WrapSub(source_high, source_low);
  if (source_span == 0) return destination_low;
  const int32_t product = WrapMul(WrapSub(destination_high, destination_low), WrapSub(v, source_low));
  const int64_t quotient = int64_t(product) / int64_t(source_span);
  return WrapAdd(destination_low, int16_t(uint16_t(uint64_t(quotient))));
}

void MapPointBetween(Point* p, const Rect* s, const Rect* d) noexcept {
  p->x = MapCoordinate(p->x, s->left, s->right, d->left, d->right);
  p->y = MapCoordinate(p->y, s->top, s->bottom, d->top, d->bottom);
}

// Edge by edge in the order left, top, right, bottom, reading source and destination
// again for each, so a caller that passes r as one of them gets what it always got.
void MapRectBetween(Rect* r, const Rect* s, const Rect* d) noexcept {
  r->left = MapCoordinate(r->left, s->left, s->right, d->left, d->right);
  r->top = MapCoordinate(r->top, s->top, s->bottom, d->top, d->bottom);
  r->right = MapCoordinate(r->right, s->left, s->right, d->left, d->right);
  r->bottom = MapCoordinate(r->bottom, s->top, s->bottom, d->top, d->bottom);
}

}  // namespace kx::geometry

extern "C" {

void KX_CALL MapPoint(Point* p, const Rect* source, const Rect* destination) {
  if (p && source && destination) kx::geometry::MapPointBetween(p, source, destination);
}

void KX_CALL MapRect(Rect* r, const Rect* source, const Rect* destination) {
  if (r && source && destination) kx::geometry::MapRectBetween(r, source, destination);
}

}  // extern "C"
