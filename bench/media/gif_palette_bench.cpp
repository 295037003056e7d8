// The GIF engine's palette and mapping against the command's current path on the same
// frames: its 15-bit median-cut Quantiser (Build and InverseTable) for the palette, and
// the library's gifCopy through that inverse table for the mapping. Ratios are counters:
// cpu_ratio and wall_ratio above 1 mean Kestrix::media is faster; blurred_error_ratio
// below 1 means its picture is closer to the source after a light blur.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>
#include <vector>

#include "gif/frame_mapper.h"
#include "gif/palette.h"
#include "kestrix.h"
#include "quantiser.h"

namespace {

using namespace kestrix::media::gif;
using Clock = std::chrono::steady_clock;

constexpr int kPaletteColours = 255;  // one index kept for transparency, as the command does

// A pan over a photograph-like scene: smooth sky, hills, texture and a little sensor noise.
std::vector<uint8_t> PhotoFrame(int width, int height, int shift, uint32_t seed) {
  std::vector<uint8_t> bgra(size_t(width) * height * 4);
  std::mt19937 random(seed);
  const double sx = 1920.0 / width;
  for (int r = 0; r < height; ++r)
    for (int c0 = 0; c0 < width; ++c0) {
      const double c = (c0 + shift) * sx, rr = r * sx;
      uint8_t* p = &bgra[(size_t(r) * width + c0) * 4];
      const double sky = 0.5 + 0.5 * std::sin(c * 0.004 + rr * 0.002);
      const double hill = rr > 600 + 120 * std::sin(c * 0.01) ? 1.0 : 0.0;
      const int grain = int(random() % 5) - 2;
      p[0] = uint8_t(std::clamp(int(200 * sky * (1 - hill) + 40 * hill) + grain, 0, 255));
      p[1] = uint8_t(std::clamp(int(120 * sky + 110 * hill + 30 * std::sin(c * 0.05) * hill) + grain, 0, 255));
      p[2] = uint8_t(std::clamp(int(60 + 80 * (1 - sky) + 40 * hill * std::cos(rr * 0.03)) + grain, 0, 255));
      p[3] = 255;
    }
  return bgra;
}

// gifCopy writes rows bottom up, as the library's offscreens are laid out.
std::vector<uint8_t> TopDown(const std::vector<uint8_t>& indices, int width, int height) {
  std::vector<uint8_t> out(indices.size());
  for (int r = 0; r < height; ++r)
    std::copy_n(&indices[size_t(height - 1 - r) * width], width, &out[size_t(r) * width]);
  return out;
}

// Mean absolute error per channel after a 5 x 5 box blur, on a sparse grid of pixels.
double BlurredError(const std::vector<uint8_t>& bgra, const std::vector<uint8_t>& indices,
                    const std::vector<Rgb>& palette, int width, int height) {
  double total = 0;
  size_t count = 0;
  for (int y = 2; y < height - 2; y += 3)
    for (int x = 2; x < width - 2; x += 3) {
      double d[3] = {0, 0, 0};
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const size_t i = size_t(y + dy) * width + x + dx;
          const Rgb& m = palette[indices[i]];
          d[0] += bgra[i * 4 + 2] - m.r, d[1] += bgra[i * 4 + 1] - m.g, d[2] += bgra[i * 4] - m.b;
        }
      total += (std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2])) / 25;
      count += 3;
    }
  return total / double(count);
}

struct Times {
  double wall = 0, cpu = 0;
  // Runs f, adds its times and returns its wall time.
  template <class F>
  double Add(F&& f) {
    const auto w0 = Clock::now();
    const std::clock_t c0 = std::clock();  // the process's CPU time, all threads
    f();
    cpu += double(std::clock() - c0) / CLOCKS_PER_SEC;
    const double seconds = std::chrono::duration<double>(Clock::now() - w0).count();
    wall += seconds;
    return seconds;
  }
};

void Report(benchmark::State& state, const Times& ours, const Times& theirs) {
  state.counters["cpu_ratio"] = theirs.cpu / ours.cpu;
  state.counters["wall_ratio"] = theirs.wall / ours.wall;
}

// Counting ten frames of a pan and making the palette.
void BM_PaletteVsQuantiser(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  std::vector<std::vector<uint8_t>> frames;
  for (int k = 0; k < 10; ++k) frames.push_back(PhotoFrame(width, height, k * 8, uint32_t(k)));
  const size_t pixels = size_t(width) * height;
  Times ours, theirs;
  for (auto _ : state) {
    const double seconds = ours.Add([&] {
      ColourCounter counter;
      for (const auto& f : frames) counter.Add(f.data(), pixels, AlphaRule{});
      benchmark::DoNotOptimize(counter.MakePalette(kPaletteColours));
    });
    theirs.Add([&] {
      kxcli::Quantiser quantiser;
      for (const auto& f : frames) quantiser.Add(f.data(), pixels, false);
      const kxcli::Palette palette = quantiser.Build(kPaletteColours);
      benchmark::DoNotOptimize(quantiser.InverseTable(palette));
    });
    state.SetIterationTime(seconds);
  }
  Report(state, ours, theirs);
}
BENCHMARK(BM_PaletteVsQuantiser)->Args({640, 360})->Args({1920, 1080})->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Mapping one frame of the pan, the frame before it given, so every pixel has changed.
void BM_MapVsGifCopy(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  const bool diffusion = state.range(2) != 0;
  const std::vector<uint8_t> before = PhotoFrame(width, height, 0, 1), frame = PhotoFrame(width, height, 4, 2);
  const size_t pixels = size_t(width) * height;
  ColourCounter counter;
  counter.Add(frame.data(), pixels, AlphaRule{});
  const std::vector<Rgb> palette = counter.MakePalette(kPaletteColours);
  const FrameMapper mapper(palette, width, height, diffusion ? Dither::kDiffusion : Dither::kNone, AlphaRule{}, -1);
  std::vector<uint8_t> before_indices(pixels), indices(pixels);
  mapper.Map(before.data(), nullptr, nullptr, before_indices.data());

  kxcli::Quantiser quantiser;
  quantiser.Add(frame.data(), pixels, false);
  const kxcli::Palette peer_palette = quantiser.Build(kPaletteColours);
  const std::vector<uint8_t> inverse = quantiser.InverseTable(peer_palette);
  const std::vector<uint8_t> entries = peer_palette.Entries(256);
  std::vector<uint8_t> peer_source = frame;  // gifCopy takes its source as writable
  std::vector<uint8_t> peer_indices(pixels);
  Offscreen out{peer_indices.data(), width, height, width};

  Times ours, theirs;
  for (auto _ : state) {
    const double seconds = ours.Add([&] { mapper.Map(frame.data(), before.data(), before_indices.data(), indices.data()); });
    theirs.Add([&] {
      int32_t alpha = 0;
      gifCopy(peer_source.data(), width * 4, &out, entries.data(), 0, &alpha, 0, 0, inverse.data(), diffusion ? 1 : 0);
    });
    state.SetIterationTime(seconds);
  }
  Report(state, ours, theirs);
  std::vector<Rgb> peer_rgb;
  for (const auto& c : peer_palette.colours) peer_rgb.push_back(Rgb{c[0], c[1], c[2]});
  state.counters["blurred_error_ratio"] =
      BlurredError(frame, indices, palette, width, height) /
      BlurredError(frame, TopDown(peer_indices, width, height), peer_rgb, width, height);
  state.SetLabel(diffusion ? "diffusion" : "no dithering");
}
BENCHMARK(BM_MapVsGifCopy)
    ->Args({640, 360, 0})
    ->Args({640, 360, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
