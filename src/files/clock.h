// The millisecond clock: the performance counter in milliseconds, counted from the
// clock's first reading.
#ifndef KX_FILES_CLOCK_H
#define KX_FILES_CLOCK_H

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace kx::files {

// floor(counts * 1000 / frequency), cut to 64 bits, exact for every count and every
// frequency above 0: no intermediate product leaves 64 bits.
uint64_t CountsToMilliseconds(uint64_t counts, uint64_t frequency);

class MillisecondClock {
 public:
  constexpr MillisecondClock() = default;

  // 0 on the call that starts the clock, then the milliseconds since that call, in
  // 32-bit arithmetic that wraps. Without a counter (a frequency of 0 or less, or a
  // counter that cannot be read) the clock stands at 0.
  int32_t Milliseconds() noexcept;

 private:
  int64_t Frequency() noexcept;

  // Written by whichever first callers fetch it, all with the same value, and read once
  // the ready flag is seen set.
  std::atomic<int64_t> frequency_{0};
  volatile LONG frequency_ready_ = 0;
  // The millisecond reading of the clock's first call; 0 while the clock has not started.
  volatile LONG base_ = 0;
};

// The library's one clock, behind KelGetMilliseconds.
MillisecondClock& LibraryClock();

}  // namespace kx::files

#endif
