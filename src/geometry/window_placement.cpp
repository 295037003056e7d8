#include "geometry/window_placement.h"

#include "frame/export_guard.h"
#include "platform/window_calls.h"

namespace kx::geometry {
namespace {

constexpr UINT kMoveOnly = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;

// The parent's client area, origin 0, 0 in the parent's client coordinates, which are
// the ones SetWindowPos takes for a child. A failed query leaves the zero area.
RECT ChildArea(platform::WindowCalls& w, HWND window) {
  RECT area{0, 0, 0, 0};
  w.GetClientRect(w.GetParent(window), &area);
  return area;
}

// The work area (screen coordinates, without task bars) of the monitor that shows the
// host's window; without a host window MonitorFromWindow gives the primary monitor.
bool TopLevelArea(platform::WindowCalls& w, const HostServices* services, RECT* area) {
  HWND host_window = nullptr;
  if (services && services->windowFunctions && services->windowFunctions->getHostWindow)
    host_window = static_cast<HWND>(services->windowFunctions->getHostWindow());
  HMONITOR monitor = w.MonitorFromWindow(host_window, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!w.GetMonitorInfoW(monitor, reinterpret_cast<MONITORINFO*>(&info))) return false;
  *area = info.rcWork;
  return true;
}

}  // namespace

// Divisions truncate toward zero, so a window larger than its area lands at a small
// negative offset rather than being pushed to a corner. The vertical third is taken as
// 2 * free / 6, which truncates the same way.
Placement PlaceHigherThanCentre(const RECT& area, int32_t width, int32_t height) noexcept {
  const int64_t free_x = int64_t(area.right) - area.left - width;
  const int64_t free_y = int64_t(area.bottom) - area.top - height;
  return Placement{int32_t(area.left + free_x / 2), int32_t(area.top + 2 * free_y / 6)};
}

int32_t CentreWindowHigher(HWND window, const HostServices* services) {
  platform::WindowCalls& w = platform::Windows();
  const LONG style = w.GetWindowLongW(window, GWL_STYLE);
  RECT area{0, 0, 0, 0};
  if (style & WS_CHILD) {
    area = ChildArea(w, window);
  } else if (!TopLevelArea(w, services, &area)) {
    return 0;  // no area to centre in: the window stays where it is
  }
  RECT own{0, 0, 0, 0};
  w.GetWindowRect(window, &own);
  const Placement p = PlaceHigherThanCentre(area, own.right - own.left, own.bottom - own.top);
  return w.SetWindowPos(window, nullptr, p.x, p.y, 0, 0, kMoveOnly);
}

}  // namespace kx::geometry

// The host's callback is the one thing here that could throw; nothing may cross back
// into a C caller, and an unplaced window is the honest result.
extern "C" int32_t KX_CALL center_wnd_higher(KelWindow window, const HostServices* services) {
  return kx::frame::Guarded<int32_t>(
      0, [&] { return kx::geometry::CentreWindowHigher(static_cast<HWND>(window), services); });
}
