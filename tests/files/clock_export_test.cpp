// KelGetMilliseconds on the platform's own counter. Nothing else in this program reads
// the clock, so the first call here is its first call since the library was loaded.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kestrix.h"

namespace {

TEST(KelGetMilliseconds, CountsFromTheFirstCall) {
  // The reading spans less time than the steady clock's interval around it; a sleep may
  // end a little early by a coarse system tick.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KelGetMilliseconds(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const int32_t reading = KelGetMilliseconds();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(reading, 240);
  EXPECT_LE(reading, elapsed + 1);
  int32_t previous = reading;
  for (int i = 0; i < 1000; ++i) {
    const int32_t now = KelGetMilliseconds();
    EXPECT_GE(now, previous);
    previous = now;
  }
}

}  // namespace
