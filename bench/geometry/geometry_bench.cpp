// DoLine and the fixed-point calls against plain peers on the same inputs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "kestrix.h"

namespace {

// Times each library call and a plain peer in separate benchmarks over the same inputs. The inputs
// come from fixed seeds and are built once, on first use and before the timed loop, so both sides
// of a pair do identical work and runs can be repeated. Item counts are lines or values, which
// makes the reported rates comparable within a pair.
constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kLines = 4096;

struct Line {
  int x0, y0, x1, y1;
};

// Ends spread over three times the map in each direction, so most lines are clipped
// and some miss the map entirely.
const std::vector<Line>& RandomLines() {
  static const std::vector<Line> lines = [] {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> x(-kWidth, 2 * kWidth), y(-kHeight, 2 * kHeight);
    std::vector<Line> v;
    for (int i = 0; i < kLines; ++i) v.push_back({x(random), y(random), x(random), y(random)});
    return v;
  }();
  return lines;
}

// The map points into the vector's storage, so pixels must be declared before map, and a copied
// Canvas would still draw into the original's pixels. A row is 7680 bytes.
struct Canvas {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t(kWidth) * kHeight);
  PixelMap map{{0, 0, kWidth, kHeight}, kWidth * 4, 0, reinterpret_cast<uint8_t*>(pixels.data())};
};

void BM_DoLine(benchmark::State& state) {
  Canvas canvas;
  const std::vector<Line>& lines = RandomLines();
  for (auto _ : state) {
    for (const Line& l : lines) DoLine(&canvas.map, l.x0, l.y0, l.x1, l.y1, 0xFF00FF00, 0);
    // Makes the compiler treat the pixels as read, so the drawing cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

// The peer: Bresenham over the whole unclipped line, each pixel tested against the map.
void PlainBresenham(uint32_t* pixels, int x0, int y0, int x1, int y1, uint32_t colour) {
  // dy is kept negative, so one error term serves both axes. From (0,0) to (3,1), dx = 3, dy = -1
  // and error starts at 2; the pixels are (0,0), (1,0), (2,1) and (3,1).
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    // Row 0 of the coordinates is the last row in memory, so y = 0 lands in row 1079. Pixels
    // outside the map are still stepped through, which is the cost of not clipping.
    if (x0 >= 0 && x0 < kWidth && y0 >= 0 && y0 < kHeight) pixels[size_t(kHeight - 1 - y0) * kWidth + x0] = colour;
    if (x0 == x1 && y0 == y1) break;
    // Both tests use the value from before either step, so x and y can move together, as from
    // (1,0) to (2,1) above.
    const int e2 = 2 * error;
    if (e2 >= dy) error += dy, x0 += sx;
    if (e2 <= dx) error += dx, y0 += sy;
  }
}

void BM_PlainBresenham(benchmark::State& state) {
  Canvas canvas;
  const std::vector<Line>& lines = RandomLines();
  for (auto _ : state) {
    for (const Line& l : lines) PlainBresenham(canvas.pixels.data(), l.x0, l.y0, l.x1, l.y1, 0xFF00FF00);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

constexpr int kValues = 4096;

const std::vector<int32_t>& RandomFixed() {
  static const std::vector<int32_t> values = [] {
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> v(-0x01000000, 0x01000000);
    std::vector<int32_t> out;
    // Setting the lowest bit makes every value odd and so never zero, which the divisions rely on.
    // The one extra value lets v[i + 1] be read at the last i.
    for (int i = 0; i < kValues + 1; ++i) out.push_back(v(random) | 1);
    return out;
  }();
  return values;
}

void BM_FixedMul(benchmark::State& state) {
  const std::vector<int32_t>& v = RandomFixed();
  for (auto _ : state) {
    int32_t sum = 0;
    for (int i = 0; i < kValues; ++i) sum += FixedMul(v[i], v[i + 1]);
    // Using the sum keeps the compiler from removing the loop.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_Int64Mul(benchmark::State& state) {
  const std::vector<int32_t>& v = RandomFixed();
  for (auto _ : state) {
    int32_t sum = 0;
    // Adding 0x8000, half of the lowest kept bit, rounds to nearest: 3 times 0x8000 is 0x18000,
    // which gives 2 where a bare shift gives 1.
    for (int i = 0; i < kValues; ++i) sum += int32_t((int64_t(v[i]) * v[i + 1] + 0x8000) >> 16);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_FixedDiv(benchmark::State& state) {
  const std::vector<int32_t>& v = RandomFixed();
  for (auto _ : state) {
    int32_t sum = 0;
    for (int i = 0; i < kValues; ++i) sum += FixedDiv(v[i], v[i + 1]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_Int64Div(benchmark::State& state) {
  const std::vector<int32_t>& v = RandomFixed();
  for (auto _ : state) {
    int32_t sum = 0;
    // Widening and shifting before the division keeps 16 fraction bits: 0x10000 over 0x20000 gives
    // 0x8000, one half. The division truncates toward zero.
    for (int i = 0; i < kValues; ++i) sum += int32_t((int64_t(v[i]) << 16) / v[i + 1]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

BENCHMARK(BM_DoLine);
BENCHMARK(BM_PlainBresenham);
BENCHMARK(BM_FixedMul);
BENCHMARK(BM_Int64Mul);
BENCHMARK(BM_FixedDiv);
BENCHMARK(BM_Int64Div);

}  // namespace

BENCHMARK_MAIN();
