// The window calls over the in-process model of window_model.h. Handles are the
// addresses of live records, checked before use, so a foreign or destroyed handle
// fails the call as it does on Windows.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "platform/posix/window_model.h"
#include "platform/window_calls.h"

namespace kx::platform {
namespace {

struct Window {
  LONG style;
  // Not owned. It stays valid because DestroyWithChildren deletes a window's children before the
  // window itself.
  Window* parent;  // null for a top-level window
  RECT rect;       // in the parent's client coordinates, or the screen's
};

struct Monitor {
  RECT area;
  RECT work;
};

// Owns each window and monitor record. The lock guards both containers and the records' fields; it
// is not recursive, so the helpers below expect it held and the calls that take it do not call one
// another.
struct Model {
  std::mutex lock;
  std::set<Window*> windows;
  std::vector<Monitor*> monitors;  // in the order added; the first is the primary

  ~Model() {
    for (Window* w : windows) delete w;
    for (Monitor* monitor : monitors) delete monitor;
  }
};

// Built on first use, which C++ makes safe when several threads arrive at once.
Model& TheModel() {
  static Model model;
  return model;
}

constexpr char16_t kDeviceNamePrefix[] = u"\\\\.\\DISPLAY";

// Compares the handle by address only, so a stale or foreign pointer is never read. Null is never
// in the set and gives null. The result may be used only while the lock is held.
Window* FindWindow(Model& m, HWND handle) {
  auto* window = static_cast<Window*>(handle);
  return m.windows.count(window) ? window : nullptr;
}

Monitor* FindMonitor(Model& m, HMONITOR handle) {
  auto* monitor = static_cast<Monitor*>(handle);
  return std::find(m.monitors.begin(), m.monitors.end(), monitor) != m.monitors.end() ? monitor : nullptr;
}

LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }

// Adds the origin of each ancestor: a child at {10,20,110,70} in a top-level parent at (100,200)
// gives {110,220,210,270}. The walk ends because a parent must exist before its child and is never
// changed.
RECT ScreenRect(const Window* window) {
  RECT r = window->rect;
  for (const Window* p = window->parent; p; p = p->parent) {
    r.left += p->rect.left;
    r.right += p->rect.left;
    r.top += p->rect.top;
    r.bottom += p->rect.top;
  }
  return r;
}

// 64-bit, since the product of two LONG extents can exceed 32 bits. {0,0,100,100} and
// {60,80,200,200} share 40 by 20, so 800.
int64_t OverlapArea(const RECT& a, const RECT& b) {
  const int64_t w = int64_t(std::min(a.right, b.right)) - std::max(a.left, b.left);
  const int64_t h = int64_t(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
  // Both extents are tested, because two negative ones would multiply to a positive area.
  return w > 0 && h > 0 ? w * h : 0;
}

LONG WINAPI GetWindowLongW(HWND handle, int index) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> hold(m.lock);
  const Window* window = FindWindow(m, handle);
  return window && index == GWL_STYLE ? window->style : 0;
}

HWND WINAPI GetParent(HWND handle) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> hold(m.lock);
  const Window* window = FindWindow(m, handle);
  return window ? window->parent : nullptr;
}

// The stored rectangle moved to the origin: {10,20,110,70} gives {0,0,100,50}.
BOOL WINAPI GetClientRect(HWND handle, RECT* rect) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> hold(m.lock);
  const Window* window = FindWindow(m, handle);
  if (!window || !rect) return FALSE;
  *rect = RECT{0, 0, Width(window->rect), Height(window->rect)};
  return TRUE;
}

BOOL WINAPI GetWindowRect(HWND handle, RECT* rect) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> hold(m.lock);
  const Window* window = FindWindow(m, handle);
  if (!window || !rect) return FALSE;
  *rect = ScreenRect(window);
  return TRUE;
}

// The monitor that shows most of the window; a window on none (or no window at all)
// gets what the flags ask for.
HMONITOR WINAPI MonitorFromWindow(HWND handle, DWORD flags) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> hold(m.lock);
  if (const Window* window = FindWindow(m, handle)) {
    const RECT r = ScreenRect(window);
    Monitor* best = nullptr;
    int64_t best_area = 0;
    for (Monitor* monitor : m.monitors) {
      const int64_t area = OverlapArea(r, monitor->area);
      // Strictly greater, so on a tie the monitor added earlier wins and one that shows nothing is
      // never chosen.
      if (area > best_area) best = monitor, best_area = area;
    }
    if (best) return best;
  }
  if (flags == MONITOR_DEFAULTTONULL || m.monitors.empty()) return nullptr;
  return m.monitors.front();
}

BOOL WINAPI GetMonitorInfoW(HMONITOR handle, MONITORINFO* info) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> hold(m.lock);
  const Monitor* monitor = FindMonitor(m, handle);
  if (!monitor || !info) return FALSE;
  // The caller sets cbSize beforehand; it tells which record the pointer leads to, and so whether
  // szDevice may be written.
  if (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW)) return FALSE;
  const size_t index = std::find(m.monitors.begin(), m.monitors.end(), monitor) - m.monitors.begin();
  info->rcMonitor = monitor->area;
  info->rcWork = monitor->work;
  info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEXW)) {
    auto* ex = static_cast<MONITORINFOEXW*>(info);
    size_t n = 0;
    for (; kDeviceNamePrefix[n]; ++n) ex->szDevice[n] = kDeviceNamePrefix[n];
    // The digit follows the position in the list: the first monitor is \\.\DISPLAY1.
    ex->szDevice[n++] = char16_t(u'1' + index % 10);
    ex->szDevice[n] = 0;
  }
  return TRUE;
}

BOOL WINAPI SetWindowPos(HWND handle, HWND, int x, int y, int cx, int cy, UINT flags) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> hold(m.lock);
  Window* window = FindWindow(m, handle);
  if (!window) return FALSE;
  RECT& r = window->rect;
  // Taken before the move, because r is the stored rectangle and a new left or top would change
  // its extent. With SWP_NOSIZE, {10,10,110,60} moved to (50,20) becomes {50,20,150,70}.
  const LONG width = (flags & SWP_NOSIZE) ? Width(r) : cx;
  const LONG height = (flags & SWP_NOSIZE) ? Height(r) : cy;
  if (!(flags & SWP_NOMOVE)) r.left = x, r.top = y;
  r.right = r.left + width;
  r.bottom = r.top + height;
  return TRUE;  // Z order and activation do not exist in the model
}

void DestroyWithChildren(Model& m, Window* window) {
  // Collected first, since the recursion erases from the set and would upset a loop still running
  // over it.
  std::vector<Window*> children;
  for (Window* w : m.windows)
    if (w->parent == window) children.push_back(w);
  for (Window* child : children) DestroyWithChildren(m, child);
  m.windows.erase(window);
  delete window;
}

}  // namespace

// The entries must follow the member order of WindowCalls. GetClientRect and GetWindowRect share a
// signature, so swapping them would still compile.
WindowCalls& Windows() {
  static WindowCalls calls = {GetWindowLongW,  GetParent,     GetClientRect, MonitorFromWindow,
                              GetMonitorInfoW, GetWindowRect, SetWindowPos};
  return calls;
}

namespace window_model {

HWND CreateModelWindow(HWND parent, LONG style, const RECT& rect) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> hold(m.lock);
  Window* parent_window = nullptr;
  // The lock is held from this check to the insert, so the parent cannot be destroyed in between.
  if (parent && !(parent_window = FindWindow(m, parent))) return nullptr;
  auto* window = new (std::nothrow) Window{style, parent_window, rect};
  if (!window) return nullptr;
  try {
    m.windows.insert(window);
  } catch (const std::bad_alloc&) {
    // The set did not take the record, so it is freed here and running out of memory reads as
    // null.
    delete window;
    return nullptr;
  }
  return window;
}

bool DestroyModelWindow(HWND handle) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> hold(m.lock);
  Window* window = FindWindow(m, handle);
  if (!window) return false;
  DestroyWithChildren(m, window);
  return true;
}

HMONITOR AddModelMonitor(const RECT& area, const RECT& work) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> hold(m.lock);
  auto* monitor = new (std::nothrow) Monitor{area, work};
  if (!monitor) return nullptr;
  try {
    m.monitors.push_back(monitor);
  } catch (const std::bad_alloc&) {
    delete monitor;
    return nullptr;
  }
  return monitor;
}

// Later monitors move up one place, so removing the first makes the next one primary and changes
// the device names reported.
bool RemoveModelMonitor(HMONITOR handle) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> hold(m.lock);
  Monitor* monitor = FindMonitor(m, handle);
  if (!monitor) return false;
  m.monitors.erase(std::find(m.monitors.begin(), m.monitors.end(), monitor));
  delete monitor;
  return true;
}

}  // namespace window_model
}  // namespace kx::platform
