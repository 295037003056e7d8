/*
 * Fills the table with the system's own functions, in the order WindowCalls declares its members.
 */
#include "platform/window_calls.h"

namespace kx::platform {

WindowCalls& Windows() {
  static WindowCalls calls = {::GetWindowLongW,    ::GetParent,     ::GetClientRect, ::MonitorFromWindow,
                              ::GetMonitorInfoW,   ::GetWindowRect, ::SetWindowPos};
  return calls;
}

}  // namespace kx::platform
