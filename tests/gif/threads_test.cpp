// The GIF calls keep no state between or during calls: frames encoded on many threads
// at once come out exactly as they do one after another.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "gif/gif_builder.h"
#include "kestrix.h"

namespace {

std::vector<uint8_t> EncodeStream(int seed) {
  const int depth = 1 + seed % 8;
  kx::test::GifStream stream(1 << 20);
  stream.Header(120, 90, depth, 0);
  kx::test::FrameOptions o;
  o.depth = depth;
  o.interlaced = seed % 2 == 1;
  for (int f = 0; f < 3; ++f) stream.Frame(kx::test::Noise(120, 90, depth, uint32_t(seed * 10 + f)), o);
  return stream.Finish();
}

TEST(GifThreads, ConcurrentStreamsMatchOneAtATime) {
  constexpr int kThreads = 8;
  std::vector<std::vector<uint8_t>> alone(kThreads), together(kThreads);
  for (int t = 0; t < kThreads; ++t) alone[t] = EncodeStream(t);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) together[t] = EncodeStream(t);
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(together[t], alone[t]) << "thread " << t;
}

}  // namespace
