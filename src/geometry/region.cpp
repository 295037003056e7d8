#include "kestrix.h"
#include "platform/regions.h"

namespace kx::geometry {
namespace {

// Any rectangle will do as the destination: the combination overwrites it.
constexpr int kScratchSide = 2;

}  // namespace

// GDI has no direct emptiness test, but intersecting a region with itself reports the
// kind of region it made: NULLREGION exactly when there is no area. An invalid handle
// (or a scratch region that could not be made) fails the combination: not empty.
bool IsEmptyRegion(HRGN region) noexcept {
  platform::RegionCalls& gdi = platform::Regions();
  HRGN scratch = gdi.CreateRectRgn(0, 0, kScratchSide, kScratchSide);
  const int kind = gdi.CombineRgn(scratch, region, region, RGN_AND);
  if (scratch) gdi.DeleteObject(scratch);
  return kind == NULLREGION;
}

}  // namespace kx::geometry

extern "C" KelBool KX_CALL EmptyRgn(KelRegion region) {
  return kx::geometry::IsEmptyRegion(static_cast<HRGN>(region)) ? 1 : 0;
}
