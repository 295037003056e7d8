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

#include "bench_frames.h"
#include "gif/frame_mapper.h"
#include "gif/palette.h"
#include "kestrix.h"
#include "quantiser.h"

namespace {

using namespace kestrix::media::gif;
using namespace kxbench;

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
BENCHMARK(BM_PaletteVsQuantiser)
    ->Args({640, 360})
    ->Args({1920, 1080})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
    const double seconds =
        ours.Add([&] { mapper.Map(frame.data(), before.data(), before_indices.data(), indices.data()); });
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
      BlurredError(frame, Shown(indices, palette), width, height) /
      BlurredError(frame, Shown(TopDown(peer_indices, width, height), peer_rgb), width, height);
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
