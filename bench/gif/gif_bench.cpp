// EncodeGIF against giflib's EGifPutLine on the same 1920 x 1080 depth-8 indices,
// gifCopy's pixel rate with and without diffusion, CompareOffscreens against memcmp.
// Ratios are reported as counters: speed_ratio above 1 means Kestrix is faster.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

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

std::vector<uint8_t> Frame(int kind) {
  std::vector<uint8_t> indices(size_t(kWidth) * kHeight);
  if (kind == 0) {
    std::mt19937 random(7);
    for (uint8_t& v : indices) v = uint8_t(random());
  } else if (kind == 1) {
    for (int r = 0; r < kHeight; ++r)
      for (int c = 0; c < kWidth; ++c) indices[size_t(r) * kWidth + c] = uint8_t((c + r) * 256 / (kWidth + kHeight));
  } else {
    static const Palette332 palette;
    std::vector<uint8_t> source = PhotoLikeSource();
    Offscreen o{indices.data(), kWidth, kHeight, kWidth};
    gifCopy(source.data(), kWidth * 4, &o, palette.palette.data(), 0, nullptr, 0, 0, palette.table.data(), 1);
  }
  return indices;
}

const char* kKindNames[] = {"noise", "gradient", "photo"};

size_t EncodeWithKestrix(const std::vector<uint8_t>& indices, std::vector<uint8_t>& out) {
  uint8_t* at = out.data();
  EncodeGIF(&at, out.data() + out.size(), kWidth, kHeight, 8, 0, -1, 0, 0, 0, 0, nullptr, indices.data(), kWidth);
  return size_t(at - out.data());
}

struct MemoryOutput {
  std::vector<uint8_t>* bytes;
  size_t at = 0;
};

int WriteMemory(GifFileType* gif, const GifByteType* bytes, int count) {
  auto* out = static_cast<MemoryOutput*>(gif->UserData);
  std::memcpy(out->bytes->data() + out->at, bytes, size_t(count));
  out->at += size_t(count);
  return count;
}

// giflib writes the screen descriptor and colour table with the image: those bytes are
// left out of its size so both count only the frame.
size_t EncodeWithGiflib(const std::vector<uint8_t>& indices, std::vector<uint8_t>& out, ColorMapObject* map) {
  MemoryOutput sink{&out};
  int error = 0;
  GifFileType* gif = EGifOpen(&sink, WriteMemory, &error);
  EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map);
  const size_t screen = sink.at;
  EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr);
  for (int r = 0; r < kHeight; ++r)
    EGifPutLine(gif, const_cast<GifPixelType*>(indices.data() + size_t(r) * kWidth), kWidth);
  EGifCloseFile(gif, &error);
  return sink.at - screen - 1;  // nor the trailer
}

void BM_EncodeGIFvsGiflib(benchmark::State& state) {
  const std::vector<uint8_t> indices = Frame(int(state.range(0)));
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 2);
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  double ours = 0, theirs = 0;
  size_t ourSize = 0, theirSize = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ourSize = EncodeWithKestrix(indices, out);
    const auto t1 = Clock::now();
    theirSize = EncodeWithGiflib(indices, out, map);
    const auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  GifFreeMapObject(map);
  state.SetLabel(kKindNames[state.range(0)]);
  state.counters["speed_ratio"] = theirs / ours;
  state.counters["size_ratio"] = double(ourSize) / double(theirSize);
  state.counters["Mpix/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EncodeGIFvsGiflib)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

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
  std::vector<uint8_t> a = Frame(1), b = a;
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
