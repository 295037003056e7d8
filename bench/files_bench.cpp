// KelRead and KelPRead against plain read and pread on the same file in the page cache,
// at 4 KiB and 1 MiB. The layer is one platform call per read, so the ratio (the peer's
// time over ours) should stay at 1 within noise.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kestrix.h"

namespace {

constexpr size_t kFileSize = size_t(64) << 20;
constexpr size_t kSmallBlock = 4096;
constexpr size_t kLargeBlock = size_t(1) << 20;

class BenchFile {
 public:
  BenchFile() : path_(std::filesystem::temp_directory_path() / ("kx-bench-" + std::to_string(getpid()))) {
    descriptor_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<uint8_t> chunk(kLargeBlock);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(i * 31);
    for (size_t done = 0; done < kFileSize; done += chunk.size()) {
      if (write(descriptor_, chunk.data(), chunk.size()) != ssize_t(chunk.size())) std::perror("write");
    }
  }
  ~BenchFile() {
    close(descriptor_);
    std::filesystem::remove(path_);
  }
  int descriptor() const { return descriptor_; }
  KelFile handle() const { return reinterpret_cast<KelFile>(intptr_t(descriptor_)); }

 private:
  std::filesystem::path path_;
  int descriptor_ = -1;
};

BenchFile& File() {
  static BenchFile file;
  return file;
}

// Reads the file front to back in blocks, going back to the start at its end.
template <class ReadBlock>
void SequentialReads(benchmark::State& state, ReadBlock read_block) {
  const size_t block = size_t(state.range(0));
  std::vector<uint8_t> buffer(block);
  lseek(File().descriptor(), 0, SEEK_SET);
  size_t offset = 0;
  for (auto _ : state) {
    if (offset + block > kFileSize) {
      lseek(File().descriptor(), 0, SEEK_SET);
      offset = 0;
    }
    if (!read_block(buffer.data(), block, offset)) state.SkipWithError("read failed");
    offset += block;
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block));
}

void BM_KelRead(benchmark::State& state) {
  SequentialReads(state, [](void* buffer, size_t block, size_t) {
    return KelRead(File().handle(), buffer, uint32_t(block)) == 0;
  });
}

void BM_read(benchmark::State& state) {
  SequentialReads(state, [](void* buffer, size_t block, size_t) {
    return read(File().descriptor(), buffer, block) == ssize_t(block);
  });
}

void BM_KelPRead(benchmark::State& state) {
  SequentialReads(state, [](void* buffer, size_t block, size_t offset) {
    const KelFilePos64 at = {uint32_t(offset), uint32_t(uint64_t(offset) >> 32)};
    return KelPRead(File().handle(), buffer, uint32_t(block), &at) == 0;
  });
}

void BM_pread(benchmark::State& state) {
  SequentialReads(state, [](void* buffer, size_t block, size_t offset) {
    return pread(File().descriptor(), buffer, block, off_t(offset)) == ssize_t(block);
  });
}

// KelPRead leaves the file pointer after the bytes it read, which pread does not; the
// same work in plain calls is a seek and a read.
void BM_lseek_read(benchmark::State& state) {
  SequentialReads(state, [](void* buffer, size_t block, size_t offset) {
    return lseek(File().descriptor(), off_t(offset), SEEK_SET) == off_t(offset) &&
           read(File().descriptor(), buffer, block) == ssize_t(block);
  });
}

// Medians of several runs: single runs of a few microseconds swing by 10% or more.
void Blocks(benchmark::internal::Benchmark* bench) {
  bench->Arg(kSmallBlock)->Arg(kLargeBlock)->Repetitions(7)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_KelRead)->Apply(Blocks);
BENCHMARK(BM_read)->Apply(Blocks);
BENCHMARK(BM_KelPRead)->Apply(Blocks);
BENCHMARK(BM_pread)->Apply(Blocks);
BENCHMARK(BM_lseek_read)->Apply(Blocks);

// Each of our benchmarks and the peers it is held against.
const std::multimap<std::string, std::string> kPeers = {
    {"BM_KelRead", "BM_read"}, {"BM_KelPRead", "BM_pread"}, {"BM_KelPRead", "BM_lseek_read"}};

// The console report, then one line per pair: the peer's median time over ours, so
// 1.00x is parity and less means the layer costs something.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred) {
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, time] : times_) {
      const std::string base = name.substr(0, name.find('/'));
      const auto [first, last] = kPeers.equal_range(base);
      for (auto peer = first; peer != last; ++peer) {
        const auto peer_time = times_.find(peer->second + name.substr(base.size()));
        if (peer_time == times_.end() || time <= 0) continue;
        std::printf("%-24s vs %-24s %.3fx\n", name.c_str(), peer_time->first.c_str(), peer_time->second / time);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
