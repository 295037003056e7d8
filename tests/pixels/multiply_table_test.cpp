// The multiplication table: its entries, and its first build raced by several threads
// that each read the whole table at once (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kestrix.h"

namespace {

// Every row of a product truncated after dividing by 256 starts at 0, never falls, rises
// by at most one a step (a is below 256) and ends at a - 1 (a * 255 / 256 falls just
// short of a). An entry left unwritten, a divisor of 255 or a rounded product all break
// one of these.
bool RowsRiseInSteps(const uint8_t* table) {
  for (int a = 0; a < 256; ++a) {
    const uint8_t* row = table + (a << 8);
    if (row[0] != 0 || row[255] != (a == 0 ? 0 : a - 1)) return false;
    for (int b = 1; b < 256; ++b)
      if (row[b] < row[b - 1] || row[b] - row[b - 1] > 1) return false;
  }
  return true;
}

// First in this program: no thread has asked for the table before.
TEST(MultiplyTable, ThreadsRacingTheFirstBuildAllSeeTheCompleteTable) {
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::vector<const uint8_t*> seen(kThreads, nullptr);
  std::vector<int> complete(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
      }
      if (i % 2) InitializeMultiplyTable();
      seen[i] = GetMultiplyTablePtr();
      complete[i] = RowsRiseInSteps(seen[i]);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], seen[0]) << "thread " << i;
    EXPECT_TRUE(complete[i]) << "thread " << i;
  }
}

TEST(MultiplyTable, EntriesAndStability) {
  const uint8_t* table = GetMultiplyTablePtr();
  EXPECT_EQ(table[255 * 256 + 255], 254);
  EXPECT_EQ(table[128 * 256 + 128], 64);
  EXPECT_EQ(table[1 * 256 + 0], 0);
  EXPECT_EQ(table[255 * 256 + 1], 0);
  EXPECT_EQ(table[2 * 256 + 128], 1);
  InitializeMultiplyTable();
  EXPECT_EQ(GetMultiplyTablePtr(), table);
  EXPECT_TRUE(RowsRiseInSteps(table));
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) ASSERT_EQ(table[(a << 8) | b], table[(b << 8) | a]);
}

}  // namespace
