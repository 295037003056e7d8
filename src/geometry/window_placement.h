// Placing a window in the middle of its area horizontally and a third of the way down
// vertically: higher than centred, where the eye expects a dialog.
#ifndef KX_GEOMETRY_WINDOW_PLACEMENT_H
#define KX_GEOMETRY_WINDOW_PLACEMENT_H

#include <cstdint>

#include "kestrix.h"
#include "platform/window_calls.h"

namespace kx::geometry {

struct Placement {
  int32_t x, y;
};

// Where a width x height window goes inside area.
Placement PlaceHigherThanCentre(const RECT& area, int32_t width, int32_t height) noexcept;

// May let an exception of the host's getHostWindow through.
int32_t CentreWindowHigher(HWND window, const HostServices* services);

}  // namespace kx::geometry

#endif
