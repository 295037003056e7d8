#include "gif/buffer_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

using kestrix::media::gif::BufferPool;

// A buffer let go of is handed out again rather than a new one made, so a pipeline of
// a few frames in flight makes only those few.
TEST(BufferPool, HandsOutWhatWasLetGo) {
  int made = 0;
  BufferPool<uint8_t[]> pool([&made] {
    ++made;
    return new uint8_t[64];
  });
  const uint8_t* first = nullptr;
  {
    const auto a = pool.Take();
    const auto b = pool.Take();
    first = a.get();
    EXPECT_NE(a.get(), b.get());
  }
  for (int i = 0; i < 10; ++i) {
    const auto again = pool.Take();
    EXPECT_NE(again.get(), nullptr);
  }
  EXPECT_EQ(made, 2);
  const auto a = pool.Take(), b = pool.Take();
  EXPECT_TRUE(a.get() == first || b.get() == first);
  EXPECT_EQ(made, 2);
}

// Threads that take and let go at once never share a buffer, and a buffer held past
// the pool's end is freed with its last holder (a leak or a write after free shows
// under the sanitizers).
TEST(BufferPool, ThreadsShareNoBufferAndBuffersOutliveThePool) {
  struct Scratch {
    std::vector<int> owner;
  };
  BufferPool<uint8_t[]>::Pointer kept;
  {
    BufferPool<Scratch> scratch([] { return new Scratch{std::vector<int>(1, -1)}; });
    BufferPool<uint8_t[]> frames([] { return new uint8_t[16]; });
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&scratch, t] {
        for (int i = 0; i < 2000; ++i) {
          const auto s = scratch.Take();
          s->owner[0] = t;
          std::this_thread::yield();
          EXPECT_EQ(s->owner[0], t);
        }
      });
    for (std::thread& t : threads) t.join();
    kept = frames.Take();
    kept[0] = 1;
  }
  kept[15] = 2;
  EXPECT_EQ(kept[0] + kept[15], 3);
  kept.reset();
}

}  // namespace
