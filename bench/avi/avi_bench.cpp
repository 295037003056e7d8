// vfwAddTimeData + vfwGetTimeCode on a small and a huge sparse file, and the in-place
// write against FFmpeg copying the whole file to change its comment. The ratios are
// printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "kestrix.h"
#include "platform/files.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;

// Nothing here deletes this folder, so the generated files stay for the next run.
const fs::path kDir = fs::temp_directory_path() / "kestrix-avi-bench";

void Put32(std::ofstream& out, uint32_t value) {
  // Least significant byte first, as RIFF stores its sizes: 0x000FFFF8 is written as F8 FF 0F 00.
  const char bytes[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
  out.write(bytes, 4);
}

// An "AVI " form of the given length whose media list is a hole.
fs::path SparseAvi(const std::string& name, uint64_t length) {
  const fs::path path = kDir / name;
  // A file from an earlier run is reused as it stands, edits included; a changed length takes
  // effect only once the old file is deleted.
  if (fs::exists(path)) return path;
  fs::create_directories(kDir);
  {
    // The inner scope closes the stream, so the header is on file before resize_file extends it.
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    // A RIFF size leaves out its own 8-byte header; for 1 MiB that is 1048576 - 8 = 1048568.
    Put32(out, uint32_t(length - 8));
    out.write("AVI LIST", 8);
    // The list's data starts at byte 20 with its "movi" type, so the list ends exactly where the
    // form does.
    Put32(out, uint32_t(length - 20));
    out.write("movi", 4);
  }
  fs::resize_file(path, length);
  return path;
}

// A real 256 MiB AVI file of raw frames, made once by FFmpeg.
fs::path FfmpegAvi() {
  const fs::path path = kDir / "ffmpeg-256MiB.avi";
  if (fs::exists(path)) return path;
  fs::create_directories(kDir);
  // One yuv420p frame takes 1280 * 720 * 3 / 2 = 1382400 bytes, so 194 of them come to 268185600,
  // just under 256 MiB.
  const std::string command =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=25 -frames:v 194 "
      "-c:v rawvideo -pix_fmt yuv420p " + path.string();
  if (std::system(command.c_str()) != 0) std::abort();
  return path;
}

KelFile Open(const fs::path& path) {
  const std::u16string wide = path.u16string();
  return kx::platform::Files().CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TimeDataRecord Record() {
  // The braces zero every field, so whatever is not set below is empty rather than stack garbage.
  TimeDataRecord record{};
  std::strcpy(record.originalTimecode, "01:00:00:00");
  std::strcpy(record.comment, "a comment written by the benchmark");
  return record;
}

void AddAndGet(benchmark::State& state, const fs::path& path) {
  KelFile file = Open(path);
  const TimeDataRecord record = Record();
  char texts[5][257];
  uint32_t values[4];
  // Opening and closing stay outside the loop: only the write and the read back are timed.
  for (auto _ : state) {
    vfwAddTimeData(file, &record);
    vfwGetTimeCode(file, texts[0], &values[0], &values[1], texts[1], &values[2], &values[3],
                   texts[2], texts[3], texts[4]);
    benchmark::DoNotOptimize(texts);
  }
  kx::platform::Files().CloseHandle(file);
}

void BM_TimeData_1MiB(benchmark::State& state) { AddAndGet(state, SparseAvi("small.avi", 1u << 20)); }
void BM_TimeData_4GiBSparse(benchmark::State& state) {
  // 4 GiB less 4096 bytes, so that both sizes in the header still fit in 32 bits.
  AddAndGet(state, SparseAvi("huge.avi", 0xFFFFF000u));
}

void BM_Comment_InPlace_256MiB(benchmark::State& state) { AddAndGet(state, FfmpegAvi()); }

void BM_Comment_FfmpegRemux_256MiB(benchmark::State& state) {
  const fs::path in = FfmpegAvi();
  const std::string command = "ffmpeg -v error -y -i " + in.string() +
                              " -c copy -metadata comment=benchmark " + (kDir / "remux.avi").string();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  }
}

BENCHMARK(BM_TimeData_1MiB);
BENCHMARK(BM_TimeData_4GiBSparse);
BENCHMARK(BM_Comment_InPlace_256MiB)->Unit(benchmark::kMillisecond);
// A fixed iteration count adds "/iterations:5" to the reported name, and the Ratio call in main
// must spell it the same way.
BENCHMARK(BM_Comment_FfmpegRemux_256MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("4 GiB sparse file / 1 MiB file (1.0: cost independent of media size)",
                 "BM_TimeData_4GiBSparse", "BM_TimeData_1MiB");
  reporter.Ratio("FFmpeg remux / in-place write, 256 MiB file", "BM_Comment_FfmpegRemux_256MiB/iterations:5",
                 "BM_Comment_InPlace_256MiB");
  benchmark::Shutdown();
  return 0;
}
