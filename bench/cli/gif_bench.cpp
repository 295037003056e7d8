// kestrix gif against FFmpeg's two-pass recipe on the same raw frames. Each iteration
// runs both commands once; the counters give FFmpeg's time over ours (above 1: we are
// faster) and our file size over FFmpeg's (at most 1: no larger).
//
// Variants: both without dithering (our default), and both with error diffusion (ours
// Floyd-Steinberg, FFmpeg's default sierra2_4a).
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 100;
constexpr const char* kSize = "640x360";

const fs::path& WorkDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "kestrix-gif-bench";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

bool Run(const std::string& line) {
  const int status = std::system(line.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// FFmpeg's moving test pattern: gradients, text and motion, far more than 256 colours.
const fs::path& Frames() {
  static const fs::path raw = [] {
    const fs::path p = WorkDir() / "frames.bgra";
    Run(std::string(KX_FFMPEG) + " -v error -y -f lavfi -i testsrc2=size=" + kSize +
        ":rate=25 -frames:v " + std::to_string(kFrames) + " -f rawvideo -pix_fmt bgra " + p.string());
    return p;
  }();
  return raw;
}

double Seconds(const std::string& line, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = Run(line) && ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_KestrixGifAgainstFfmpeg(benchmark::State& state) {
  const bool dither = state.range(0) != 0;
  const fs::path ours = WorkDir() / "kestrix.gif", theirs = WorkDir() / "ffmpeg.gif";
  const std::string kestrix = std::string(KX_KESTRIX) + " gif -q --raw " + kSize + " --fps 25 --dither " +
                              (dither ? "diffusion" : "none") + " -o " + ours.string() + " " + Frames().string();
  const std::string ffmpeg = std::string(KX_FFMPEG) + " -v error -y -f rawvideo -pix_fmt bgra -s " + kSize +
                             " -r 25 -i " + Frames().string() +
                             " -vf \"split[a][b];[a]palettegen[p];[b][p]paletteuse" +
                             (dither ? "" : "=dither=none") + "\" " + theirs.string();
  double our_time = 0, their_time = 0;
  bool ok = true;
  for (auto _ : state) {
    const double t = Seconds(kestrix, ok);
    state.SetIterationTime(t);
    our_time += t;
    their_time += Seconds(ffmpeg, ok);
  }
  if (!ok) {
    state.SkipWithError("a command failed");
    return;
  }
  state.counters["ffmpeg_time_over_ours"] = their_time / our_time;
  state.counters["our_size_over_ffmpeg"] = double(fs::file_size(ours)) / double(fs::file_size(theirs));
  state.counters["our_bytes"] = double(fs::file_size(ours));
  state.counters["ffmpeg_bytes"] = double(fs::file_size(theirs));
}
BENCHMARK(BM_KestrixGifAgainstFfmpeg)->ArgName("dither")->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
