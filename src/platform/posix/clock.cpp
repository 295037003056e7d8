// The performance counter as the monotonic clock in nanoseconds: a frequency of 10^9.
#include "platform/clock.h"

#include <time.h>

namespace kx::platform {
namespace {

constexpr LONGLONG kNanosecondsPerSecond = 1000000000;

BOOL WINAPI PosixQueryPerformanceCounter(LARGE_INTEGER* count) {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return FALSE;
  count->QuadPart = LONGLONG(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
  return TRUE;
}

BOOL WINAPI PosixQueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  frequency->QuadPart = kNanosecondsPerSecond;
  return TRUE;
}

ClockCalls g_clock = {PosixQueryPerformanceCounter, PosixQueryPerformanceFrequency};

}  // namespace

ClockCalls& Clock() { return g_clock; }

}  // namespace kx::platform
