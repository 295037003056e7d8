#include "geometry/rect.h"

#include <algorithm>

namespace kx::geometry {

void InsetRect(Rect* r, int32_t dh, int32_t dv) noexcept {
  r->left = WrapAdd(r->left, dh);
  r->top = WrapAdd(r->top, dv);
  r->right = WrapSub(r->right, dh);
  r->bottom = WrapSub(r->bottom, dv);
}

void OffsetRect(Rect* r, int32_t dh, int32_t dv) noexcept {
  r->left = WrapAdd(r->left, dh);
  r->top = WrapAdd(r->top, dv);
  r->right = WrapAdd(r->right, dh);
  r->bottom = WrapAdd(r->bottom, dv);
}

// Each edge reads only its own edges of a and b and is written before the next is
// read, so out may be a or b. An empty result keeps its crossed edges: callers read
// how far apart the rectangles are from them.
bool IntersectRect(Rect* out, const Rect* a, const Rect* b) noexcept {
  out->left = std::max(a->left, b->left);
  out->top = std::max(a->top, b->top);
  out->right = std::min(a->right, b->right);
  out->bottom = std::min(a->bottom, b->bottom);
  return !IsEmptyRect(*out);
}

bool IsEmptyRect(const Rect& r) noexcept { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace kx::geometry

extern "C" {

void KX_CALL kelInsetRect(Rect* r, int32_t dh, int32_t dv) {
  if (r) kx::geometry::InsetRect(r, dh, dv);
}

void KX_CALL kelOffsetRect(Rect* r, int32_t dh, int32_t dv) {
  if (r) kx::geometry::OffsetRect(r, dh, dv);
}

int32_t KX_CALL kelIntersectRect(Rect* out, const Rect* a, const Rect* b) {
  if (!out || !a || !b) return 0;
  return kx::geometry::IntersectRect(out, a, b) ? 1 : 0;
}

int32_t KX_CALL xEmptyRect(const Rect* r) {
  if (!r) return 1;
  return kx::geometry::IsEmptyRect(*r) ? 1 : 0;
}

}  // extern "C"
