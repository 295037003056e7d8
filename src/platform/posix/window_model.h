// The in-process window and monitor model behind the POSIX window calls. A POSIX host
// has no window system of the library's: it describes the windows it wants placed, and
// the screens they sit on, here (linking the library's static archive), and passes the
// handles it gets to center_wnd_higher and through its HostServices. Tests do the same.
//
// A window has a style, an optional parent and a rectangle: in the parent's client
// coordinates for a child, in screen coordinates for a top-level window. The model
// draws no frames, so a window's client area is its whole rectangle. The first monitor
// added is the primary one. As on Windows, the handle of a destroyed window may come
// back for a later one. Every call is safe from any thread.
#ifndef KX_PLATFORM_POSIX_WINDOW_MODEL_H
#define KX_PLATFORM_POSIX_WINDOW_MODEL_H

#include "platform/posix/windows_types.h"

namespace kx::platform::window_model {

// A new window, or null when parent is given but is not a window of the model.
HWND CreateModelWindow(HWND parent, LONG style, const RECT& rect);
// Removes the window and its children; false when it is not a window of the model.
bool DestroyModelWindow(HWND window);

// A new monitor showing the screen rectangle monitor, of which work is the part left
// to windows (without task bars).
HMONITOR AddModelMonitor(const RECT& monitor, const RECT& work);
bool RemoveModelMonitor(HMONITOR monitor);

}  // namespace kx::platform::window_model

#endif
