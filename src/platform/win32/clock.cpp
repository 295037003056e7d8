// The Win32 performance counter itself.
#include "platform/clock.h"

namespace kx::platform {
namespace {

ClockCalls g_clock = {::QueryPerformanceCounter, ::QueryPerformanceFrequency};

}  // namespace

ClockCalls& Clock() { return g_clock; }

}  // namespace kx::platform
