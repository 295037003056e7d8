// The high-resolution performance counter and its frequency in counts per second.
#ifndef KX_PLATFORM_CLOCK_H
#define KX_PLATFORM_CLOCK_H

#include "platform/platform.h"

namespace kx::platform {

struct ClockCalls {
  BOOL(WINAPI* QueryPerformanceCounter)(LARGE_INTEGER* count);
  BOOL(WINAPI* QueryPerformanceFrequency)(LARGE_INTEGER* frequency);
};

// The one table every counter call of the library goes through.
ClockCalls& Clock();

}  // namespace kx::platform

#endif
