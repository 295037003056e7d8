// The millisecond clock driven through the counter table: a chosen frequency and
// counter, at uptimes from an hour to the top of the 64-bit range.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "files/clock.h"
#include "platform/clock.h"

namespace {

using kx::files::CountsToMilliseconds;
using kx::files::MillisecondClock;
using kx::platform::Clock;
using kx::platform::ScopedOverride;

constexpr uint64_t k3GHz = 3000000000;
constexpr uint64_t kCountsPerMs = k3GHz / 1000;
constexpr uint64_t kHour = 3600 * k3GHz;
constexpr uint64_t kDay = 24 * kHour;

LONGLONG g_frequency = 0;
BOOL g_frequency_answer = TRUE;
std::atomic<int> g_frequency_calls{0};
std::atomic<uint64_t> g_counter{0};
uint64_t g_counter_step = 0;  // added after every reading

BOOL WINAPI ChosenFrequency(LARGE_INTEGER* frequency) {
  ++g_frequency_calls;
  frequency->QuadPart = g_frequency;
  return g_frequency_answer;
}

BOOL WINAPI ChosenCounter(LARGE_INTEGER* counter) {
  counter->QuadPart = LONGLONG(g_counter.fetch_add(g_counter_step));
  return TRUE;
}

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_frequency = LONGLONG(k3GHz);
    g_frequency_answer = TRUE;
    g_frequency_calls = 0;
    g_counter = 0;
    g_counter_step = 0;
  }
  ScopedOverride<decltype(kx::platform::ClockCalls::QueryPerformanceFrequency)> frequency_{
      Clock().QueryPerformanceFrequency, &ChosenFrequency};
  ScopedOverride<decltype(kx::platform::ClockCalls::QueryPerformanceCounter)> counter_{
      Clock().QueryPerformanceCounter, &ChosenCounter};
};

TEST(CountsToMilliseconds, ExactEverywhere) {
  struct Case {
    const char* what;
    uint64_t counts;
    uint64_t frequency;
    uint64_t expected;
  };
  const Case cases[] = {
      {"3 GHz, one count short of a millisecond", kCountsPerMs - 1, k3GHz, 0},
      {"3 GHz, a millisecond", kCountsPerMs, k3GHz, 1},
      {"3 GHz after an hour", kHour + 1, k3GHz, 3600000},
      {"3 GHz after a year", 365 * kDay + 5 * kCountsPerMs - 1, k3GHz, 365 * 86400000ull + 4},
      {"3 GHz at the top of the signed range", uint64_t(INT64_MAX), k3GHz, uint64_t(INT64_MAX) / kCountsPerMs},
      {"3 GHz at the top of the range", UINT64_MAX, k3GHz, UINT64_MAX / kCountsPerMs},
      {"10 MHz after ten days", 10 * 86400 * 10000000ull + 9999, 10000000, 10 * 86400000ull},
      {"10 MHz at the top of the range", UINT64_MAX, 10000000, UINT64_MAX / 10000},
      {"3 Hz", 10, 3, 3333},
      {"1 Hz wraps 64 bits as the reading does", UINT64_MAX, 1, UINT64_MAX * 1000},
      {"a frequency of all ones, one count short", UINT64_MAX - 1, UINT64_MAX, 999},
      {"a frequency of all ones, half", UINT64_MAX / 2, UINT64_MAX, 499},
      {"a frequency of 10^19", 9999999999999999999ull, 10000000000000000000ull, 999},
      {"a frequency of 10^19, a thousandth", 10000000000000000ull, 10000000000000000000ull, 1},
      {"a frequency of 10^19, just under a thousandth", 9999999999999999ull, 10000000000000000000ull, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CountsToMilliseconds(c.counts, c.frequency), c.expected) << c.what;
}

TEST_F(ClockTest, StaysExactAtEveryUptime) {
  const uint64_t starts[] = {kHour, kDay, 100 * kDay, 3000 * kDay, uint64_t(INT64_MAX) - kDay,
                             UINT64_MAX - 30 * kDay};
  // Steps of a count, just under and at a millisecond, a second, an hour and 20 days.
  const uint64_t steps[] = {1, kCountsPerMs - 2, 1, k3GHz, kHour, 20 * kDay, kCountsPerMs};
  for (const uint64_t start : starts) {
    MillisecondClock clock;
    g_counter = start;
    ASSERT_EQ(clock.Milliseconds(), 0) << start;
    const uint32_t base = uint32_t(start / kCountsPerMs);
    int32_t previous = 0;
    for (const uint64_t step : steps) {
      g_counter += step;
      const int32_t expected = int32_t(uint32_t(g_counter / kCountsPerMs) - base);
      const int32_t reading = clock.Milliseconds();
      EXPECT_EQ(reading, expected) << "start " << start << ", counter " << g_counter;
      EXPECT_GE(reading, previous) << "start " << start << ", counter " << g_counter;
      previous = reading;
    }
  }
}

// After 2^31 ms the reading runs through the negative numbers, after 2^32 ms back to 0.
TEST_F(ClockTest, WrapsAfter49Days) {
  MillisecondClock clock;
  g_counter = kHour;
  ASSERT_EQ(clock.Milliseconds(), 0);
  g_counter += (uint64_t(1) << 31) * kCountsPerMs;
  EXPECT_EQ(clock.Milliseconds(), INT32_MIN);
  g_counter += (uint64_t(1) << 31) * kCountsPerMs;
  EXPECT_EQ(clock.Milliseconds(), 0);
}

TEST_F(ClockTest, FetchesTheFrequencyOnce) {
  MillisecondClock clock;
  g_counter = kHour;
  for (int i = 0; i < 5; ++i) clock.Milliseconds();
  EXPECT_EQ(g_frequency_calls, 1);
}

// A first reading of exactly 0 cannot be told from "not started": the clock starts on
// the next call instead.
TEST_F(ClockTest, FirstReadingOfZeroStartsNothing) {
  MillisecondClock clock;
  g_counter = kCountsPerMs - 1;
  EXPECT_EQ(clock.Milliseconds(), 0);
  g_counter = 5 * kCountsPerMs;
  EXPECT_EQ(clock.Milliseconds(), 0) << "this call starts the clock";
  g_counter = 7 * kCountsPerMs;
  EXPECT_EQ(clock.Milliseconds(), 2);
}

// Without a counter there is nothing to divide by; the clock stands at 0.
TEST_F(ClockTest, NoCounterStandsAtZero) {
  struct Case {
    const char* what;
    LONGLONG frequency;
    BOOL answer;
  };
  const Case cases[] = {
      {"a frequency of 0", 0, TRUE},
      {"a negative frequency", -1000, TRUE},
      {"the frequency query fails", LONGLONG(k3GHz), FALSE},
  };
  for (const Case& c : cases) {
    MillisecondClock clock;
    g_frequency = c.frequency;
    g_frequency_answer = c.answer;
    g_counter = kHour;
    g_counter_step = k3GHz;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(clock.Milliseconds(), 0) << c.what;
  }
}

// Every thread's reading is a different millisecond, so the results show the base all
// threads measured from: they are consecutive, and exactly one of them is 0.
TEST_F(ClockTest, ConcurrentFirstCallsAgreeOnOneBase) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; ++round) {
    MillisecondClock clock;
    g_counter = kHour;
    g_counter_step = kCountsPerMs;
    std::atomic<int> ready{0};
    std::vector<int32_t> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < kThreads) {
        }
        results[t] = clock.Milliseconds();
      });
    }
    for (auto& thread : threads) thread.join();
    std::sort(results.begin(), results.end());
    EXPECT_EQ(std::count(results.begin(), results.end(), 0), 1) << "round " << round;
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(results[t], results[t - 1] + 1) << "round " << round;
    // Later calls measure from the same base.
    EXPECT_EQ(clock.Milliseconds(), results.back() + 1) << "round " << round;
  }
}

}  // namespace
