// Regions as the library needs them: each region is one rectangle (or nothing), which
// stays true under intersection. A handle is the address of a live region;
// handles are checked against the live set, so a stale or foreign handle gives ERROR
// as GDI's handle table does, never a wild read.
#include <algorithm>
#include <mutex>
#include <new>
#include <set>

#include "platform/regions.h"

namespace kx::platform {
namespace {

struct Region {
  RECT box;  // empty when right <= left or bottom <= top
};

std::mutex g_lock;
std::set<Region*>& LiveRegions() {
  static std::set<Region*> live;
  return live;
}

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// GDI orders the corners of a new region, and a region without area is the empty one.
RECT NormalisedBox(int left, int top, int right, int bottom) {
  RECT r{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  if (IsEmpty(r)) r = RECT{0, 0, 0, 0};
  return r;
}

Region* Find(HRGN handle) {
  auto* region = static_cast<Region*>(handle);
  return LiveRegions().count(region) ? region : nullptr;
}

HRGN WINAPI CreateRectRgn(int left, int top, int right, int bottom) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto* region = new (std::nothrow) Region{NormalisedBox(left, top, right, bottom)};
  if (!region) return nullptr;
  try {
    LiveRegions().insert(region);
  } catch (const std::bad_alloc&) {
    delete region;
    return nullptr;
  }
  return region;
}

int WINAPI CombineRgn(HRGN destination, HRGN source1, HRGN source2, int mode) {
  std::lock_guard<std::mutex> hold(g_lock);
  Region* out = Find(destination);
  const Region* a = Find(source1);
  const Region* b = Find(source2);
  if (!out || !a || !b) return ERROR;
  if (mode != RGN_AND) return ERROR;  // unions and differences of rectangles are not rectangles
  RECT box{std::max(a->box.left, b->box.left), std::max(a->box.top, b->box.top),
           std::min(a->box.right, b->box.right), std::min(a->box.bottom, b->box.bottom)};
  if (IsEmpty(box)) box = RECT{0, 0, 0, 0};
  out->box = box;
  return IsEmpty(box) ? NULLREGION : SIMPLEREGION;
}

BOOL WINAPI DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::mutex> hold(g_lock);
  Region* region = Find(object);
  if (!region) return FALSE;
  LiveRegions().erase(region);
  delete region;
  return TRUE;
}

}  // namespace

RegionCalls& Regions() {
  static RegionCalls calls = {CreateRectRgn, CombineRgn, DeleteObject};
  return calls;
}

}  // namespace kx::platform
