#include "files/clock.h"

#include "kestrix.h"
#include "platform/clock.h"
#include "platform/interlocked.h"

namespace kx::files {
namespace {

constexpr uint64_t kMillisecondsPerSecond = 1000;
constexpr uint64_t kDecimalDigitsOfMillisecond = 3;

// floor(remainder * 1000 / frequency) for remainder < frequency. The plain product
// fits for any counter of 18 PHz or less; beyond that it is taken one decimal digit
// at a time by modular additions that never leave the range below the frequency.
uint64_t FractionToMilliseconds(uint64_t remainder, uint64_t frequency) {
  if (remainder <= UINT64_MAX / kMillisecondsPerSecond) return remainder * kMillisecondsPerSecond / frequency;
  uint64_t milliseconds = 0;
  for (uint64_t digit = 0; digit < kDecimalDigitsOfMillisecond; ++digit) {
    uint64_t tenfold = 0;  // 10 * remainder modulo the frequency
    uint64_t carries = 0;  // floor(10 * remainder / frequency)
    for (int i = 0; i < 10; ++i) {
      if (remainder >= frequency - tenfold) {
        tenfold -= frequency - remainder;
        ++carries;
      } else {
        tenfold += remainder;
      }
    }
    milliseconds = milliseconds * 10 + carries;
    remainder = tenfold;
  }
  return milliseconds;
}

}  // namespace

// Whole seconds and the remainder apart, so that a counter of GHz after years of uptime
// converts exactly instead of overflowing as counts * 1000 would.
uint64_t CountsToMilliseconds(uint64_t counts, uint64_t frequency) {
  return counts / frequency * kMillisecondsPerSecond + FractionToMilliseconds(counts % frequency, frequency);
}

int64_t MillisecondClock::Frequency() noexcept {
  auto& interlocked = platform::Interlocked();
  if (interlocked.InterlockedCompareExchange(&frequency_ready_, 0, 0) == 0) {
    LARGE_INTEGER frequency{};
    if (!platform::Clock().QueryPerformanceFrequency(&frequency)) frequency.QuadPart = 0;
    frequency_.store(frequency.QuadPart, std::memory_order_relaxed);
    interlocked.InterlockedExchange(&frequency_ready_, 1);
  }
  return frequency_.load(std::memory_order_relaxed);
}

int32_t MillisecondClock::Milliseconds() noexcept {
  const int64_t frequency = Frequency();
  LARGE_INTEGER counter{};
  if (frequency <= 0 || !platform::Clock().QueryPerformanceCounter(&counter)) return 0;
  const auto reading = uint32_t(CountsToMilliseconds(uint64_t(counter.QuadPart), uint64_t(frequency)));
  // Exactly one first caller stores its reading as the base. A first reading of 0
  // stores nothing, and the next call starts the clock again.
  const LONG base = platform::Interlocked().InterlockedCompareExchange(&base_, LONG(reading), 0);
  if (base == 0) return 0;
  return int32_t(reading - uint32_t(base));
}

MillisecondClock& LibraryClock() {
  static constinit MillisecondClock clock;
  return clock;
}

}  // namespace kx::files

extern "C" int32_t KX_CALL KelGetMilliseconds(void) { return kx::files::LibraryClock().Milliseconds(); }
