// KelBytes64ToStr and KelFloatToStr against snprintf writing the same texts from the same
// parts. Each benchmark times both over the same values in the same run and reports
// ratio = library time / snprintf time (below 1: the library is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kestrix.h"

namespace {

constexpr int kRounds = 2000;
constexpr int kMostDecimals = 18;
constexpr size_t kFloatText = 64;  // a sign, 19 digits, the point, 18 decimals and the end

template <class Body>
double SecondsFor(Body body) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct SizeCase {
  uint64_t count;
  int decimals;
};

const std::vector<SizeCase>& SizeCases() {
  static const std::vector<SizeCase> cases = {
      {1023, 2}, {1536, 1}, {3u << 20, 2}, {(1ull << 30) - 1, 6}, {(1ull << 40) + (1ull << 39), 12}, {~0ull, 12}};
  return cases;
}

// The peer: the same text through snprintf, whole part and truncated decimals worked out
// the plain way (a 128-bit product where the decimals of T need it).
int SnprintfBytes(char* out, size_t room, uint64_t count, int decimals) {
  static const struct { int shift; int most; const char* unit; } kUnits[] = {
      {40, 12, "T"}, {30, 9, "G"}, {20, 6, "M"}, {10, 3, "K"}};
  if (count < 1024) return std::snprintf(out, room, "%llu", static_cast<unsigned long long>(count));
  int u = 0;
  while (count < 1ull << kUnits[u].shift) ++u;
  const int shift = kUnits[u].shift;
  const int places = decimals > kUnits[u].most ? kUnits[u].most : decimals;
  unsigned __int128 scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  const uint64_t fraction = uint64_t(((count & ((1ull << shift) - 1)) * scale) >> shift);
  return std::snprintf(out, room, "%d%c%0*llu%s", int(count >> shift), '.', places,
                       static_cast<unsigned long long>(fraction), kUnits[u].unit);
}

void BM_KelBytes64ToStr(benchmark::State& state) {
  char buffer[32];
  auto library = [&] {
    for (const SizeCase& c : SizeCases()) benchmark::DoNotOptimize(KelBytes64ToStr(c.count, buffer, c.decimals));
  };
  auto peer = [&] {
    for (const SizeCase& c : SizeCases())
      benchmark::DoNotOptimize(SnprintfBytes(buffer, sizeof(buffer), c.count, c.decimals));
  };
  for (auto _ : state) library();
  state.counters["ratio"] = SecondsFor(library) / SecondsFor(peer);
}
BENCHMARK(BM_KelBytes64ToStr);

struct FloatCase {
  double value;
  int decimals;
};

const std::vector<FloatCase>& FloatCases() {
  static const std::vector<FloatCase> cases = {{7.0, 0}, {3.14159, 2}, {9.996, 2}, {0.05, 3},
                                               {123456.789, 4}, {-2.45, 1}};
  return cases;
}

// The peer: the rounding of KelFloatToStr, then snprintf of the parts.
int SnprintfFloat(char* out, size_t room, double value, int decimals) {
  const double magnitude = std::fabs(value);
  long long whole = static_cast<long long>(magnitude);
  if (decimals <= 0) return std::snprintf(out, room, "%s%lld", value < 0 && whole ? "-" : "", whole);
  decimals = std::min(decimals, kMostDecimals);  // 10^18 is the last power a long long holds
  const long long scale = static_cast<long long>(std::pow(10.0, decimals));
  long long fraction = static_cast<long long>((magnitude - double(whole)) * double(scale) + 0.5);
  if (fraction >= scale) {
    ++whole;
    fraction = 0;
  }
  return std::snprintf(out, room, "%s%lld%c%0*lld", value < 0 && (whole || fraction) ? "-" : "", whole, '.',
                       decimals, fraction);
}

void BM_KelFloatToStr(benchmark::State& state) {
  char buffer[kFloatText];
  auto library = [&] {
    for (const FloatCase& c : FloatCases()) benchmark::DoNotOptimize(KelFloatToStr(c.value, buffer, c.decimals));
  };
  auto peer = [&] {
    for (const FloatCase& c : FloatCases())
      benchmark::DoNotOptimize(SnprintfFloat(buffer, sizeof(buffer), c.value, c.decimals));
  };
  for (auto _ : state) library();
  state.counters["ratio"] = SecondsFor(library) / SecondsFor(peer);
}
BENCHMARK(BM_KelFloatToStr);

// Both peers write the library's texts: checked once before timing, so the ratio
// compares equal work.
bool PeersAgree() {
  char ours[kFloatText], theirs[kFloatText];
  for (const SizeCase& c : SizeCases()) {
    KelBytes64ToStr(c.count, ours, c.decimals);
    SnprintfBytes(theirs, sizeof(theirs), c.count, c.decimals);
    if (std::strcmp(ours, theirs) != 0) return std::fprintf(stderr, "bytes: %s vs %s\n", ours, theirs), false;
  }
  for (const FloatCase& c : FloatCases()) {
    KelFloatToStr(c.value, ours, c.decimals);
    SnprintfFloat(theirs, sizeof(theirs), c.value, c.decimals);
    if (std::strcmp(ours, theirs) != 0) return std::fprintf(stderr, "float: %s vs %s\n", ours, theirs), false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!PeersAgree()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
