// OutputFile::Commit with the working file synced before the rename and the folder
// after, against the same engine with both syncs (and the early start of their writes)
// made no-ops through the file seam (the way the outputs were written before they were
// made durable). Outputs of a small GIF, a 1 MiB GIF and a 16 MiB GIF replace one file
// over and over in a folder of the disk under test: KESTRIX_BENCH_DIR, or the working
// folder (not /tmp, which may be a tmpfs where a sync costs nothing). The ratios are
// printed after the runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/media/output_file.h"
#include "platform/file_calls.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
namespace platform = kestrix::media::platform;

constexpr size_t kChunk = 64 * 1024;  // the GIF writer hands its sink blocks of about this size
constexpr size_t kSizes[] = {16 * 1024, 1024 * 1024, 16 * 1024 * 1024};

fs::path BenchFolder() {
  const char* chosen = std::getenv("KESTRIX_BENCH_DIR");
  return (chosen ? fs::path(chosen) : fs::current_path()) / "kestrix-output-bench";
}

int NoSync(platform::OsFile) { return 0; }
int NoFolderSync(const fs::path&) { return 0; }
int NoWriteback(platform::OsFile, uint64_t, uint64_t) { return 0; }

void WriteOutputs(benchmark::State& state, bool synced) {
  const fs::path folder = BenchFolder();
  fs::create_directories(folder);
  const fs::path target = folder / "out.gif";
  const std::vector<uint8_t> bytes(kChunk, 0x5A);
  const size_t size = size_t(state.range(0));
  const platform::FileCalls real = platform::Files();
  if (!synced) {
    platform::Files().sync = NoSync;
    platform::Files().sync_folder = NoFolderSync;
    platform::Files().start_writeback = NoWriteback;  // the early start of the sync's work
  }
  for (auto _ : state) {
    kestrix::media::OutputFile out(target);
    for (size_t done = 0; done < size; done += kChunk) out.Write(bytes.data(), std::min(kChunk, size - done));
    out.Commit();
  }
  platform::Files() = real;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
  fs::remove_all(folder);
}

void BM_Output_Synced(benchmark::State& state) { WriteOutputs(state, true); }
void BM_Output_Unsynced(benchmark::State& state) { WriteOutputs(state, false); }

void Sizes(benchmark::internal::Benchmark* b) {
  for (size_t size : kSizes) b->Arg(int64_t(size));
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_Output_Synced)->Apply(Sizes);
BENCHMARK(BM_Output_Unsynced)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (size_t size : kSizes) {
    const std::string arg = "/" + std::to_string(size) + "/real_time";
    reporter.Ratio(std::to_string(size / 1024) + " KiB output, synced / unsynced", "BM_Output_Synced" + arg,
                   "BM_Output_Unsynced" + arg);
  }
  benchmark::Shutdown();
  return 0;
}
