// GetAVICodecs and GetACMCodecs with 50 test drivers installed, each timed against the
// bare platform enumeration of the same drivers (an ICInfo loop, an acmDriverEnum loop)
// in the same iterations. The counter "x_bare" is the ratio of the two times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "codecs/test_drivers.h"
#include "kestrix.h"

namespace {

using Clock = std::chrono::steady_clock;
// Installs a set of fake drivers, then times the library's listing and a bare enumeration back to
// back in each iteration, so drift in the machine's speed touches both alike. The times are summed
// by hand with Seconds, because the benchmark's own figure covers both calls together. Only the
// x_bare counter separates them.
constexpr int kDrivers = 50;

template <class Fn>
double Seconds(Fn fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int BareCompressorLoop() {
  ICINFO info{};
  int found = 0;
  // Indexes run upward from 0 until the call reports no such driver, so the loop also pays for one
  // failing call at the end.
  for (DWORD i = 0; kx::platform::Vfw().ICInfo(0x63646976 /* vidc */, i, &info); ++i) ++found;
  return found;
}

// The instance value carries the address of the caller's counter. Returning TRUE keeps the
// enumeration going.
BOOL CALLBACK CountDriver(HACMDRIVERID, DWORD_PTR instance, DWORD) {
  ++*reinterpret_cast<int*>(instance);
  return TRUE;
}

int BareDriverLoop() {
  int found = 0;
  kx::platform::Acm().acmDriverEnum(CountDriver, reinterpret_cast<DWORD_PTR>(&found), 0);
  return found;
}

void BM_GetAVICodecs(benchmark::State& state) {
  std::vector<std::unique_ptr<kx::test::TestCompressor>> owned;
  std::vector<kx::test::TestCompressor*> compressors;
  for (int i = 0; i < kDrivers; ++i) {
    owned.push_back(std::make_unique<kx::test::TestCompressor>());
    // The tens digit goes into the third byte and the units digit into the fourth, lowest byte
    // first: i = 37 gives 0x37337862, "bx37". Codes stay distinct up to i = 99.
    owned.back()->fcc = 0x30307862u + uint32_t(i / 10) * 0x10000 + uint32_t(i % 10) * 0x1000000;  // "bx0N"...
    compressors.push_back(owned.back().get());
  }
  // Declared after the vectors, so it is destroyed before the drivers it was given.
  kx::test::InstalledCompressors installed(compressors);
  if (!installed.ok()) state.SkipWithError("could not install the test compressors");
  double ours = 0, bare = 0;
  for (auto _ : state) {
    AVICodecList list;
    ours += Seconds([&] { GetAVICodecs(&list); });
    bare += Seconds([&] { benchmark::DoNotOptimize(BareCompressorLoop()); });
    benchmark::DoNotOptimize(list.data());
  }
  // After a failed install the loop runs no iterations and both sums stay 0, hence the guard.
  state.counters["x_bare"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_GetAVICodecs);

void BM_GetACMCodecs(benchmark::State& state) {
  std::vector<std::unique_ptr<kx::test::TestAudioDriver>> owned;
  std::vector<kx::test::TestAudioDriver*> drivers;
  for (int i = 0; i < kDrivers; ++i) {
    owned.push_back(std::make_unique<kx::test::TestAudioDriver>());
    // Each driver has a PCM tag with three formats and a codec tag of its own, from 0x7000 to
    // 0x7031.
    owned.back()->tags = {kx::test::PcmTag({{1, 1, 8000}, {1, 2, 22050}, {1, 2, 44100}}),
                          kx::test::CodecTag(WORD(0x7000 + i), u"Bench codec")};
    drivers.push_back(owned.back().get());
  }
  kx::test::InstalledAudioDrivers installed(drivers);
  if (!installed.ok()) state.SkipWithError("could not add the test drivers");
  kx::test::TestMemory memory;
  double ours = 0, bare = 0;
  for (auto _ : state) {
    KelHandle list = nullptr;
    ours += Seconds([&] { list = GetACMCodecs(&memory.callbacks); });
    bare += Seconds([&] { benchmark::DoNotOptimize(BareDriverLoop()); });
    // The list is given back in every iteration, outside both timed calls, so releasing it does
    // not count against ours.
    memory.callbacks.releaseHandle(list);
  }
  state.counters["x_bare"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_GetACMCodecs);

}  // namespace

BENCHMARK_MAIN();
