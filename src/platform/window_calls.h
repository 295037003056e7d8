// The window and monitor calls that place a window: its style, parent and rectangles,
// the monitor that shows a window and that monitor's work area, and the move itself.
#ifndef KX_PLATFORM_WINDOW_CALLS_H
#define KX_PLATFORM_WINDOW_CALLS_H

#include "platform/platform.h"

#if !defined(_WIN32)
#  include "platform/posix/windows_types.h"
#endif

namespace kx::platform {

struct WindowCalls {
  LONG(WINAPI* GetWindowLongW)(HWND window, int index);
  HWND(WINAPI* GetParent)(HWND window);
  BOOL(WINAPI* GetClientRect)(HWND window, RECT* rect);
  HMONITOR(WINAPI* MonitorFromWindow)(HWND window, DWORD flags);
  BOOL(WINAPI* GetMonitorInfoW)(HMONITOR monitor, MONITORINFO* info);
  BOOL(WINAPI* GetWindowRect)(HWND window, RECT* rect);
  BOOL(WINAPI* SetWindowPos)(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
};

WindowCalls& Windows();

}  // namespace kx::platform

#endif
