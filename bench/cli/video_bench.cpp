// kestrix gif on a video file against FFmpeg's one-line recipe and against gifski, at
// --width 480 --fps 15, each run once per clip in the same session. The clips are
// H.264 made by FFmpeg from a pan over a photograph: 10 s of 1280 x 720 and 30 s of
// 1920 x 1080. For each it prints, as ratios: wall time (FFmpeg's over ours, gifski's
// over ours), CPU time (ours over FFmpeg's, ours over gifski's), size (ours over
// FFmpeg's and gifski's) and each one's mean error after a light blur against the
// source frames: the pan itself in RGB, never encoded, at 15 fps and scaled with
// Lanczos, the peers' own filter.
//
// gifski takes PNG frames, not video: FFmpeg exports them before its run, and only
// gifski's own run is timed (so its figures leave the decoding out). gifski is the npm
// package's Linux binary, installed with
//   npm install --prefix build/gifski gifski
// and found at build/gifski/node_modules/gifski/bin/debian/gifski, or where GIFSKI
// names; without it, its columns read "-".
//
// usage: cli_video_bench [WORK_FOLDER]     (pinned: taskset -c 0,1 cli_video_bench)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gif_peers.h"

namespace {

namespace fs = std::filesystem;
using namespace kxbench;

constexpr int kWidth = 480;
constexpr double kFps = 15;
constexpr int kErrorSamples = 12;
constexpr const char* kPhoto = "/usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png";

struct Clip {
  const char* name;
  int width, height;
  int seconds;
};

// A slow pan and drift over the photograph scaled to twice the frame's width, then the
// filters given: the same pictures for the clip and for the reference.
std::string Pan(const Clip& c, const std::string& then) {
  const std::string w = std::to_string(c.width), h = std::to_string(c.height);
  return std::string(KX_FFMPEG) + " -v error -y -loop 1 -framerate 30 -t " + std::to_string(c.seconds) + " -i " +
         kPhoto + " -vf \"scale=" + std::to_string(c.width * 2) + ":-1,crop=" + w + ":" + h +
         ":x='(1-cos(t/4))*" + std::to_string(c.width / 2) + "':y='(1-cos(t/5))*" + std::to_string(c.height / 4) +
         "'," + then + "\" ";
}

// The clip: H.264 in BT.709 and tagged so, as cameras and phones write HD.
std::string MakeClip(const Clip& c, const fs::path& out) {
  return Pan(c, "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p") +
         "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv -c:v libx264 -crf 18 " +
         out.string();
}

double Error(const fs::path& reference, int height, const fs::path& gif) {
  const Screens s = Decode(gif);
  if (s.rgb.empty()) return NAN;
  const size_t frame_bytes = size_t(kWidth) * height * 4;
  const size_t frames = fs::file_size(reference) / frame_bytes;
  std::vector<uint8_t> frame(frame_bytes);
  std::ifstream in(reference, std::ios::binary);
  double total = 0;
  for (int i = 0; i < kErrorSamples; ++i) {
    const size_t k = i * (frames - 1) / (kErrorSamples - 1);
    in.seekg(std::streamoff(frame_bytes * k));
    in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame_bytes));
    total += BlurredError(frame.data(), At(s, int(k), kFps), kWidth, height);
  }
  return total / kErrorSamples;
}

}  // namespace

int main(int argc, char** argv) {
  if (!fs::exists(kPhoto)) {
    std::fprintf(stderr, "%s is missing: install desktop-base\n", kPhoto);
    return 1;
  }
  const fs::path work = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "kestrix-video-bench";
  fs::create_directories(work);
  const std::string ffmpeg = KX_FFMPEG, kestrix = KX_KESTRIX, gifski = kxbench::Gifski(KX_SOURCE_DIR);
  if (gifski.empty()) std::fprintf(stderr, "gifski not found (npm install --prefix build/gifski gifski): skipped\n");
  const Clip clips[] = {{"pan 1280x720 10 s", 1280, 720, 10}, {"pan 1920x1080 30 s", 1920, 1080, 30}};
  std::printf("%-20s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "clip", "wall ff", "wall gs", "cpu/ff", "cpu/gs",
              "size/ff", "size/gs", "err", "err ff", "err gs", "ours s");
  for (const Clip& c : clips) {
    const fs::path clip = work / "clip.mp4", ours = work / "kestrix.gif", theirs = work / "ffmpeg.gif",
                   skied = work / "gifski.gif", reference = work / "reference.bgra", pngs = work / "png";
    if (!Measure(MakeClip(c, clip)).ok) return 1;
    const int height = int(std::lround(double(kWidth) * c.height / c.width));
    const std::string frames_vf = "fps=15,scale=" + std::to_string(kWidth) + ":-1:flags=lanczos";
    // The reference is the pan itself, never encoded, at the GIF's rate and size.
    if (!Measure(Pan(c, frames_vf) + "-f rawvideo -pix_fmt bgra " + reference.string()).ok) return 1;
    const Run k = Measure("exec " + kestrix + " gif -q " + clip.string() + " -o " + ours.string() +
                          " --width 480 --fps 15");
    const Run f = Measure("exec " + ffmpeg + " -v error -y -i " + clip.string() + " -vf \"" + frames_vf +
                          ",split[a][b];[a]palettegen[p];[b][p]paletteuse\" " + theirs.string());
    if (!k.ok || !f.ok) return 1;
    Run g;
    g.ok = false;
    if (!gifski.empty()) {
      fs::remove_all(pngs);
      fs::create_directories(pngs);
      if (!Measure(ffmpeg + " -v error -y -i " + clip.string() + " -vf " + frames_vf + " " +
                   (pngs / "%05d.png").string())
               .ok)
        return 1;
      g = Measure("exec " + gifski + " --quiet --fps 15 -o " + skied.string() + " " + (pngs / "*.png").string());
    }
    const double size_ours = double(fs::file_size(ours));
    char gs_wall[16] = "-", gs_cpu[16] = "-", gs_size[16] = "-", gs_err[16] = "-";
    if (g.ok) {
      std::snprintf(gs_wall, sizeof gs_wall, "%.2f", g.wall / k.wall);
      std::snprintf(gs_cpu, sizeof gs_cpu, "%.2f", k.cpu / g.cpu);
      std::snprintf(gs_size, sizeof gs_size, "%.3f", size_ours / double(fs::file_size(skied)));
      std::snprintf(gs_err, sizeof gs_err, "%.3f", Error(reference, height, skied));
    }
    std::printf("%-20s %9.2f %9s %9.2f %9s %9.3f %9s %9.3f %9.3f %9s %9.2f\n", c.name, f.wall / k.wall, gs_wall,
                k.cpu / f.cpu, gs_cpu, size_ours / double(fs::file_size(theirs)), gs_size,
                Error(reference, height, ours), Error(reference, height, theirs), gs_err, k.wall);
    std::fflush(stdout);
  }
  fs::remove_all(work);
  return 0;
}
