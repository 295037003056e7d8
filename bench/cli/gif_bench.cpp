// kestrix gif against FFmpeg's two-pass recipe (palettegen, then paletteuse with its
// default sierra2_4a diffusion) on the same raw frames in a file, each run once per
// clip in the same session. For every clip it prints the ratios the GIF writer is held
// to: CPU time (user + system) of ours over FFmpeg's two runs, FFmpeg's wall time over
// ours, our file size over FFmpeg's, the mean error after a light blur of both against
// the source frames matched by time, and each side's peak memory. Ours runs twice: on
// the file as its standard input (read twice, as FFmpeg's two passes read it), and on
// the same bytes from a pipe (spooled); "pipe cpu" and "pipe wall" are the second's.
//
// usage: cli_gif_bench [WORK_FOLDER [CLIP | cores]]   (default: the system's temporary
// folder; CLIP: only the clips of that name, such as pan)
// "cores" prints instead how both sides scale: each clip run on 1, 2, 4 and 15 processors
// (taskset), ours and FFmpeg's two passes alternated, the median wall time of each; then
// a row "15x1": fifteen one-processor runs of ours at once, the CPU time of one of them.
// The photograph pan needs desktop-base's wallpaper; without it that clip is skipped.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gif_peers.h"

namespace {

using namespace kxbench;

namespace fs = std::filesystem;

constexpr double kFps = 25;
constexpr int kErrorSamples = 12;  // source frames measured a clip, spread evenly

double ClipError(const WriterClip& c, const fs::path& raw, const fs::path& gif) {
  const Screens s = Decode(gif);
  if (s.rgb.empty()) return NAN;
  const size_t frame_bytes = size_t(c.width) * c.height * 4;
  std::vector<uint8_t> frame(frame_bytes);
  std::ifstream in(raw, std::ios::binary);
  double total = 0;
  for (int i = 0; i < kErrorSamples; ++i) {
    const int k = i * (c.frames - 1) / (kErrorSamples - 1);
    in.seekg(std::streamoff(frame_bytes) * k);
    in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame_bytes));
    total += BlurredError(frame.data(), At(s, k, kFps), c.width, c.height);
  }
  return total / kErrorSamples;
}

constexpr int kCoresRuns = 3;  // a median of this many runs for each side and processor count
constexpr int kMostCores = 15;

// Our command on the clip's raw frames, its GIF to gif.
std::string OursOn(const std::string& kestrix, const WriterClip& c, const fs::path& raw, const fs::path& gif) {
  return kestrix + " gif -q --raw " + std::to_string(c.width) + "x" + std::to_string(c.height) + " --fps 25 -o " +
         gif.string() + " - <" + raw.string();
}

// kMostCores one-processor runs of ours side by side, each pinned to a processor of its
// own: they share nothing but the machine (its memory, caches and clock), so the CPU of
// one of them over one run alone's is what busy neighbours cost, whatever the writer's
// threads do. The median over kCoresRuns of the mean CPU a run, and the wall of them all.
Run SideBySide(const std::string& kestrix, const WriterClip& c, const fs::path& work, const fs::path& raw) {
  std::vector<double> wall, cpu;
  for (int run = 0; run < kCoresRuns; ++run) {
    std::string line = "pids=;";
    for (int p = 0; p < kMostCores; ++p)
      line += " taskset -c " + std::to_string(p) + " " +
              OursOn(kestrix, c, raw, work / ("side" + std::to_string(p) + ".gif")) + " & pids=\"$pids $!\";";
    line += " for p in $pids; do wait $p || exit 1; done";
    const Run r = Measure(line);
    if (!r.ok) return r;
    wall.push_back(r.wall), cpu.push_back(r.cpu / kMostCores);
  }
  Run r;
  r.wall = Median(wall), r.cpu = Median(cpu);
  return r;
}

// The scaling table: wall and CPU time of ours and FFmpeg's two passes on the first
// `cores` processors, the ratio of FFmpeg's wall to ours, and each side's speed-up over
// one processor.
int CoresTable(const fs::path& work, const std::string& ffmpeg, const std::string& kestrix) {
  const std::vector<WriterClip> clips = {
      {"pan", 1920, 1080, 120}, {"pan", 640, 360, 300}, {"testsrc2", 640, 360, 300}};
  std::printf("%-22s %5s %9s %9s %9s %9s %9s %9s %9s\n", "clip", "cores", "wall s", "ff wall s", "ff/ours",
              "cpu s", "ff cpu s", "speed-up", "ff sp-up");
  for (const WriterClip& c : clips) {
    if (c.name == "pan" && !fs::exists(kPanPhoto)) continue;
    const std::string label = c.name + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " x" +
                              std::to_string(c.frames);
    const fs::path raw = work / "frames.bgra", pal = work / "palette.png";
    if (!Measure(ffmpeg + " -v error -y " + Source(c) + " -frames:v " + std::to_string(c.frames) +
                 " -f rawvideo -pix_fmt bgra " + raw.string())
             .ok)
      return 1;
    double ours_one = 0, theirs_one = 0;
    for (int cores : {1, 2, 4, kMostCores}) {
      const std::string pin = "exec taskset -c 0-" + std::to_string(cores - 1) + " ";
      std::vector<double> wall, cpu, ff_wall, ff_cpu;
      for (int run = 0; run < kCoresRuns; ++run) {
        const auto k = Measure(pin + OursOn(kestrix, c, raw, work / "kestrix.gif"));
        const auto f1 = Measure(pin + ffmpeg + " -v error -y " + RawInput(c) + " -i " + raw.string() +
                                " -vf palettegen " + pal.string());
        const auto f2 = Measure(pin + ffmpeg + " -v error -y " + RawInput(c) + " -i " + raw.string() + " -i " +
                                pal.string() + " -lavfi paletteuse " + (work / "ffmpeg.gif").string());
        if (!k.ok || !f1.ok || !f2.ok) return 1;
        wall.push_back(k.wall), cpu.push_back(k.cpu);
        ff_wall.push_back(f1.wall + f2.wall), ff_cpu.push_back(f1.cpu + f2.cpu);
      }
      const double ours = Median(wall), theirs = Median(ff_wall);
      if (cores == 1) ours_one = ours, theirs_one = theirs;
      std::printf("%-22s %5d %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f\n", label.c_str(), cores, ours, theirs,
                  theirs / ours, Median(cpu), Median(ff_cpu), ours_one / ours, theirs_one / theirs);
      std::fflush(stdout);
    }
    const Run side = SideBySide(kestrix, c, work, raw);
    if (!side.ok) return 1;
    std::printf("%-22s %5s %9.2f %9s %9s %9.2f\n", label.c_str(), "15x1", side.wall, "-", "-", side.cpu);
    std::fflush(stdout);
  }
  fs::remove_all(work);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "kestrix-gif-bench";
  fs::create_directories(work);
  const std::string ffmpeg = KX_FFMPEG, kestrix = KX_KESTRIX;
  if (argc > 2 && std::string(argv[2]) == "cores") return CoresTable(work, ffmpeg, kestrix);
  const std::vector<WriterClip> clips = {
      {"mandelbrot", 640, 360, 100}, {"mandelbrot", 640, 360, 1000}, {"mandelbrot", 1920, 1080, 100},
      {"testsrc2", 640, 360, 100},   {"testsrc2", 640, 360, 1000},   {"testsrc2", 1920, 1080, 100},
      {"pan", 640, 360, 100},        {"pan", 640, 360, 1000},        {"pan", 1920, 1080, 100},
  };
  std::printf("%-22s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "clip", "cpu", "wall", "pipe cpu", "pipe wall",
              "size", "err", "err ff", "peak MiB", "ff MiB", "ours s");
  for (const WriterClip& c : clips) {
    if (argc > 2 && c.name != argv[2]) continue;
    if (c.name == "pan" && !fs::exists(kPanPhoto)) continue;
    const std::string label = c.name + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " x" +
                              std::to_string(c.frames);
    const fs::path raw = work / "frames.bgra", ours = work / "kestrix.gif", pal = work / "palette.png",
                   theirs = work / "ffmpeg.gif";
    if (!Measure(ffmpeg + " -v error -y " + Source(c) + " -frames:v " + std::to_string(c.frames) +
                 " -f rawvideo -pix_fmt bgra " + raw.string())
             .ok)
      return 1;
    const Run k = Measure("exec " + kestrix + " gif -q --raw " + std::to_string(c.width) + "x" +
                          std::to_string(c.height) + " --fps 25 -o " + ours.string() + " - <" + raw.string());
    const Run piped = Measure("cat " + raw.string() + " | exec " + kestrix + " gif -q --raw " +
                              std::to_string(c.width) + "x" + std::to_string(c.height) + " --fps 25 -o " +
                              (work / "piped.gif").string() + " -");
    const Run f1 = Measure("exec " + ffmpeg + " -v error -y " + RawInput(c) + " -i " + raw.string() +
                           " -vf palettegen " + pal.string());
    const Run f2 = Measure("exec " + ffmpeg + " -v error -y " + RawInput(c) + " -i " + raw.string() + " -i " +
                           pal.string() + " -lavfi paletteuse " + theirs.string());
    if (!k.ok || !piped.ok || !f1.ok || !f2.ok) return 1;
    const double size = double(fs::file_size(ours)) / double(fs::file_size(theirs));
    const double ff_cpu = f1.cpu + f2.cpu, ff_wall = f1.wall + f2.wall;
    std::printf("%-22s %9.2f %9.2f %9.2f %9.2f %9.3f %9.3f %9.3f %9.1f %9.1f %9.2f\n", label.c_str(), k.cpu / ff_cpu,
                ff_wall / k.wall, piped.cpu / ff_cpu, ff_wall / piped.wall, size, ClipError(c, raw, ours),
                ClipError(c, raw, theirs), double(k.peak_kib) / 1024, double(std::max(f1.peak_kib, f2.peak_kib)) / 1024,
                k.wall);
    std::fflush(stdout);
  }
  fs::remove_all(work);
  return 0;
}
