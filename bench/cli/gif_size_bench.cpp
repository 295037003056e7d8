// How small kestrix gif's output is for its pixels: on the writer's benchmark clips and
// two screen recordings made under Xvfb (screen_recordings.sh), our GIF against what
// gifsicle -O1, -O2 and -O3 make of it without changing a pixel (-O1: its LZW coder on
// the same rectangles; -O2 and -O3: its choice of transparency too), and against the
// GIF of the tree before when its command is given.
//
// usage: cli_gif_size_bench [WORK_FOLDER [BEFORE_KESTRIX]]
// BEFORE_KESTRIX: a kestrix command built from another tree (with its libraries found as
// it finds them), run on the same frames.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gif_peers.h"

namespace {

using namespace kxbench;
namespace fs = std::filesystem;

struct Input {
  std::string label;
  fs::path raw;
  int width, height;
};

double Size(const fs::path& file) { return double(fs::file_size(file)); }

bool Gif(const std::string& kestrix, const Input& in, const fs::path& out) {
  return Measure("exec " + kestrix + " gif -q --raw " + std::to_string(in.width) + "x" + std::to_string(in.height) +
                 " --fps 25 -o " + out.string() + " " + in.raw.string())
      .ok;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "kestrix-gif-size-bench";
  const std::string before = argc > 2 ? argv[2] : "";
  fs::create_directories(work);
  const std::string ffmpeg = KX_FFMPEG;
  std::vector<Input> inputs;
  if (!Measure(std::string("exec ") + KX_SOURCE_DIR "/bench/cli/screen_recordings.sh " + work.string()).ok) return 1;
  inputs.push_back({"terminal ls -lR 1280x720 x150", work / "term-1280x720-150.bgra", 1280, 720});
  inputs.push_back({"window drag 800x600 x125", work / "drag-800x600-125.bgra", 800, 600});
  const std::vector<WriterClip> clips = {
      {"mandelbrot", 640, 360, 100}, {"mandelbrot", 640, 360, 1000}, {"mandelbrot", 1920, 1080, 100},
      {"testsrc2", 640, 360, 100},   {"testsrc2", 640, 360, 1000},   {"testsrc2", 1920, 1080, 100},
      {"pan", 640, 360, 100},        {"pan", 640, 360, 1000},        {"pan", 1920, 1080, 100},
  };
  std::printf("%-30s %11s %9s %9s %9s %9s %9s\n", "clip", "ours bytes", "/ before", "/ -O1", "/ -O2", "/ -O3",
              "cpu s");
  auto report = [&](const Input& in) {
    const fs::path ours = work / "kestrix.gif", theirs = work / "before.gif", optimised = work / "gifsicle.gif";
    const Run k = Measure("exec " + std::string(KX_KESTRIX) + " gif -q --raw " + std::to_string(in.width) + "x" +
                          std::to_string(in.height) + " --fps 25 -o " + ours.string() + " " + in.raw.string());
    if (!k.ok) return false;
    const double size = Size(ours);
    double ratioBefore = 0;
    if (!before.empty()) {
      if (!Gif(before, in, theirs)) return false;
      ratioBefore = size / Size(theirs);
    }
    double ratios[3];
    for (int level = 1; level <= 3; ++level) {
      if (!Measure("exec " KX_GIFSICLE " -O" + std::to_string(level) + " " + ours.string() + " -o " +
                   optimised.string())
               .ok)
        return false;
      ratios[level - 1] = size / Size(optimised);
    }
    std::printf("%-30s %11.0f %9.3f %9.3f %9.3f %9.3f %9.2f\n", in.label.c_str(), size, ratioBefore, ratios[0],
                ratios[1], ratios[2], k.cpu);
    std::fflush(stdout);
    return true;
  };
  for (const Input& in : inputs)
    if (!report(in)) return 1;
  for (const WriterClip& c : clips) {
    if (c.name == "pan" && !fs::exists(kPanPhoto)) continue;
    const Input in{c.name + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " x" +
                       std::to_string(c.frames),
                   work / "frames.bgra", c.width, c.height};
    if (!Measure(ffmpeg + " -v error -y " + Source(c) + " -frames:v " + std::to_string(c.frames) +
                 " -f rawvideo -pix_fmt bgra " + in.raw.string())
             .ok ||
        !report(in))
      return 1;
  }
  fs::remove_all(work);
  return 0;
}
