// gifCopy's pixel rate with and without diffusion, CompareOffscreens against memcmp,
// on 1920 x 1080 frames (EncodeGIF has its own benchmark, encode_bench.cpp). Ratios
// are reported as counters: speed_ratio above 1 means Kestrix is faster.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench_images.h"
#include "kestrix.h"

namespace {

using kxbench::Palette332;
using kxbench::PhotoLikeSource;

constexpr int kWidth = 1920, kHeight = 1080;
using Clock = std::chrono::steady_clock;

// A diagonal gradient of indices.
std::vector<uint8_t> Gradient() {
  // The largest sum is 1919 + 1079 = 2998, and 2998 * 256 / 3000 = 255, so each index fits a byte
  // without wrapping.
  std::vector<uint8_t> indices(size_t(kWidth) * kHeight);
  for (int r = 0; r < kHeight; ++r)
    for (int c = 0; c < kWidth; ++c) indices[size_t(r) * kWidth + c] = uint8_t((c + r) * 256 / (kWidth + kHeight));
  return indices;
}

void BM_GifCopy(benchmark::State& state) {
  // Built on the first call and reused for both Args, outside the timed loop.
  static const Palette332 palette;
  std::vector<uint8_t> source = PhotoLikeSource(kWidth, kHeight);
  std::vector<uint8_t> indices(size_t(kWidth) * kHeight);
  Offscreen o{indices.data(), kWidth, kHeight, kWidth};
  const int dither = int(state.range(0));
  for (auto _ : state) {
    gifCopy(source.data(), kWidth * 4, &o, palette.palette.data(), 0, nullptr, 0, 0, palette.table.data(), dither);
    // Passing the pointer makes the pixels count as used, so the writes behind it are kept.
    benchmark::DoNotOptimize(indices.data());
  }
  state.SetLabel(dither ? "error diffusion" : "plain");
  // The counter holds one frame's 2.0736 Mpix; the library multiplies it by the iterations and
  // divides by the time, so 10 ms a frame reads as 207.36.
  state.counters["Mpix/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GifCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CompareOffscreensVsMemcmp(benchmark::State& state) {
  // b is a copy of a, so memcmp finds no difference to stop at and has to read the whole frame.
  std::vector<uint8_t> a = Gradient(), b = a;
  Offscreen oa{a.data(), kWidth, kHeight, kWidth}, ob{b.data(), kWidth, kHeight, kWidth};
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(CompareOffscreens(&oa, &ob));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), a.size()));
    const auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
    // UseManualTime takes the reported time from here: CompareOffscreens alone, without the memcmp
    // that ran in the same iteration.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  // A ratio of totals over all iterations, so a single noisy pair weighs little.
  state.counters["speed_ratio"] = theirs / ours;
}
BENCHMARK(BM_CompareOffscreensVsMemcmp)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
