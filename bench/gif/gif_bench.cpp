// gifCopy's pixel rate with and without diffusion, CompareOffscreens against memcmp,
// on 1920 x 1080 frames (EncodeGIF has its own benchmark, encode_bench.cpp). Ratios
// are reported as counters: speed_ratio above 1 means Kestrix is faster.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kestrix.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kTableSize = 32768;
using Clock = std::chrono::steady_clock;

// A 3-3-2 palette and its inverse table.
struct Palette332 {
  std::vector<uint8_t> palette = std::vector<uint8_t>(256 * 4, 0);
  std::vector<uint8_t> table = std::vector<uint8_t>(kTableSize);
  Palette332() {
    auto level = [](int value, int levels) { return (value * (levels - 1) + 127) / 255; };
    for (int i = 0; i < 256; ++i) {
      palette[size_t(i) * 4 + 0] = uint8_t((i >> 5) * 255 / 7);
      palette[size_t(i) * 4 + 1] = uint8_t(((i >> 2) & 7) * 255 / 7);
      palette[size_t(i) * 4 + 2] = uint8_t((i & 3) * 255 / 3);
    }
    for (int i = 0; i < kTableSize; ++i) {
      const int r = (i >> 10) << 3 | 4, g = ((i >> 5) & 31) << 3 | 4, b = (i & 31) << 3 | 4;
      table[i] = uint8_t(level(r, 8) << 5 | level(g, 8) << 2 | level(b, 4));
    }
  }
};

// Smooth shapes, texture and a little sensor noise, blue-green-red-alpha.
std::vector<uint8_t> PhotoLikeSource() {
  std::vector<uint8_t> source(size_t(kWidth) * kHeight * 4);
  std::mt19937 random(1);
  for (int r = 0; r < kHeight; ++r)
    for (int c = 0; c < kWidth; ++c) {
      uint8_t* p = &source[(size_t(r) * kWidth + c) * 4];
      const double sky = 0.5 + 0.5 * std::sin(c * 0.004 + r * 0.002);
      const double hill = r > 600 + 120 * std::sin(c * 0.01) ? 1.0 : 0.0;
      const int grain = int(random() % 9) - 4;
      p[0] = uint8_t(std::clamp(int(200 * sky * (1 - hill) + 40 * hill) + grain, 0, 255));
      p[1] = uint8_t(std::clamp(int(120 * sky + 110 * hill + 30 * std::sin(c * 0.05) * hill) + grain, 0, 255));
      p[2] = uint8_t(std::clamp(int(60 + 80 * (1 - sky) + 40 * hill * std::cos(r * 0.03)) + grain, 0, 255));
      p[3] = 255;
    }
  return source;
}

// A diagonal gradient of indices.
std::vector<uint8_t> Gradient() {
  std::vector<uint8_t> indices(size_t(kWidth) * kHeight);
  for (int r = 0; r < kHeight; ++r)
    for (int c = 0; c < kWidth; ++c) indices[size_t(r) * kWidth + c] = uint8_t((c + r) * 256 / (kWidth + kHeight));
  return indices;
}

void BM_GifCopy(benchmark::State& state) {
  static const Palette332 palette;
  std::vector<uint8_t> source = PhotoLikeSource();
  std::vector<uint8_t> indices(size_t(kWidth) * kHeight);
  Offscreen o{indices.data(), kWidth, kHeight, kWidth};
  const int dither = int(state.range(0));
  for (auto _ : state) {
    gifCopy(source.data(), kWidth * 4, &o, palette.palette.data(), 0, nullptr, 0, 0, palette.table.data(), dither);
    benchmark::DoNotOptimize(indices.data());
  }
  state.SetLabel(dither ? "error diffusion" : "plain");
  state.counters["Mpix/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GifCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CompareOffscreensVsMemcmp(benchmark::State& state) {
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
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["speed_ratio"] = theirs / ours;
}
BENCHMARK(BM_CompareOffscreensVsMemcmp)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
