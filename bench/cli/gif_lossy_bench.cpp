// kestrix gif --lossy and --max-size against gifsicle's lossy LZW (-O3 --lossy=N) run on
// our own lossless GIF of the same frames, in one run. For each clip it prints the
// rate-distortion curve of both (size over the lossless GIF's, blurred PSNR against the
// source, flicker: the share of the pixels the source leaves unchanged that change in
// the GIF), the CPU time of each lossy level over the lossless encode's, and for size
// budgets of 60 % and 40 % of the lossless GIF our --max-size GIF, and the setting it
// chose, against gifsicle's lowest level that fits (or its --lossy=200 where none does).
//
// usage: cli_gif_lossy_bench [WORK_FOLDER [CLIP]]   (CLIP: mandelbrot, testsrc2, pan or
// screencast). The photograph pan needs desktop-base's wallpaper; without it that clip
// is skipped.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gif_peers.h"

namespace {

using namespace kxbench;

namespace fs = std::filesystem;

constexpr double kFps = 25;
constexpr int kWidth = 640, kHeight = 360, kFrames = 90;
constexpr const char* kPhoto = "/usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png";
constexpr int kOurStep = 10, kOurMost = 100;      // our levels: 0, 10, ... 100
constexpr int kTheirStep = 20, kTheirMost = 200;  // gifsicle's: 0, 20, ... 200
constexpr double kBudgets[] = {0.6, 0.4};

std::string Source(const std::string& clip) {
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  if (clip == "pan")
    return "-loop 1 -framerate 25 -i " + std::string(kPhoto) + " -vf \"scale=" + std::to_string(kWidth * 2) +
           ":-1,crop=" + size.substr(0, size.find('x')) + ":" + std::to_string(kHeight) + ":x='(1-cos(t/4))*" +
           std::to_string(kWidth / 2) + "':y='(1-cos(t/5))*" + std::to_string(kHeight / 4) + "'\"";
  // A window dragged over a flat desktop with a grid, a title bar and a panel: the flat
  // colours and hard edges of a screen recording.
  if (clip == "screencast")
    return "-f lavfi -i \"color=c=0xeeeeee:size=" + size +
           ":rate=25,drawgrid=w=40:h=20:t=1:c=0xcccccc,drawbox=x=0:y=330:w=640:h=30:c=0x444444:t=fill[desk];"
           "color=c=0x3366cc:size=220x160:rate=25,drawbox=x=0:y=0:w=220:h=18:c=0x223355:t=fill[window];"
           "[desk][window]overlay=x='20+mod(n*5,380)':y='60+mod(n*2,100)'\"";
  return "-f lavfi -i " + clip + "=size=" + size + ":rate=25";
}

struct Quality {
  double bytes = 0;
  double psnr = 0;     // blurred, against the source frames at their times
  double flicker = 0;  // per cent of the pixels the source left unchanged
  double cpu = 0;
};

Quality Judge(const fs::path& raw, const fs::path& gif) {
  Quality q;
  q.bytes = double(fs::file_size(gif));
  const Screens s = Decode(gif);
  if (s.rgb.empty()) return q;
  const size_t frame_bytes = size_t(kWidth) * kHeight * 4;
  std::vector<uint8_t> frame(frame_bytes), before(frame_bytes);
  std::ifstream in(raw, std::ios::binary);
  double squared = 0;
  size_t steady = 0, flickered = 0;
  for (int k = 0; k < kFrames; ++k) {
    in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame_bytes));
    const std::vector<uint8_t>& shown = At(s, k, kFps);
    squared += BlurredDifference(frame.data(), shown, kWidth, kHeight).squared;
    if (k > 0) {
      const std::vector<uint8_t>& shown_before = At(s, k - 1, kFps);
      for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
        if (std::memcmp(&frame[i * 4], &before[i * 4], 3) != 0) continue;
        ++steady;
        flickered += std::memcmp(&shown[i * 3], &shown_before[i * 3], 3) != 0;
      }
    }
    std::swap(frame, before);
  }
  q.psnr = 10 * std::log10(255.0 * 255.0 / (squared / kFrames));
  q.flicker = steady ? 100.0 * double(flickered) / double(steady) : 0;
  return q;
}

void Print(const char* who, const std::string& setting, const Quality& q, double lossless) {
  std::printf("  %-9s %-16s %7.3f %9.2f %8.2f %8.2f\n", who, setting.c_str(), q.bytes / lossless, q.psnr, q.flicker,
              q.cpu);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "kestrix-gif-lossy-bench";
  fs::create_directories(work);
  const std::string ffmpeg = KX_FFMPEG, kestrix = KX_KESTRIX, gifsicle = KX_GIFSICLE;
  const fs::path raw = work / "frames.bgra", lossless = work / "lossless.gif", gif = work / "lossy.gif",
                 choice = work / "choice.txt";
  const std::string ours = "exec " + kestrix + " gif -q --raw " + std::to_string(kWidth) + "x" +
                           std::to_string(kHeight) + " --fps 25 -o " + gif.string();
  for (const std::string clip : {"mandelbrot", "testsrc2", "pan", "screencast"}) {
    if (argc > 2 && clip != argv[2]) continue;
    if (clip == "pan" && !fs::exists(kPhoto)) continue;
    if (!Measure(ffmpeg + " -v error -y " + Source(clip) + " -frames:v " + std::to_string(kFrames) +
                 " -f rawvideo -pix_fmt bgra " + raw.string())
             .ok)
      return 1;
    const Run base = Measure(ours + " - <" + raw.string());
    if (!base.ok) return 1;
    fs::copy_file(gif, lossless, fs::copy_options::overwrite_existing);
    const double lossless_bytes = double(fs::file_size(lossless));
    std::printf("%s %dx%d x%d: lossless %.0f bytes, %.2f s CPU\n", clip.c_str(), kWidth, kHeight, kFrames,
                lossless_bytes, base.cpu);
    std::printf("  %-9s %-16s %7s %9s %8s %8s\n", "", "setting", "size", "PSNR dB", "flicker%", "cpu x");
    for (int n = 0; n <= kOurMost; n += kOurStep) {
      const Run r = Measure(ours + " --lossy " + std::to_string(n) + " - <" + raw.string());
      if (!r.ok) return 1;
      Quality q = Judge(raw, gif);
      q.cpu = r.cpu / base.cpu;
      Print("kestrix", "--lossy " + std::to_string(n), q, lossless_bytes);
    }
    std::vector<Quality> theirs;
    for (int n = 0; n <= kTheirMost; n += kTheirStep) {
      const std::string level = n ? " --lossy=" + std::to_string(n) : "";
      if (!Measure("exec " + gifsicle + " -O3" + level + " " + lossless.string() + " -o " + gif.string()).ok)
        return 1;
      theirs.push_back(Judge(raw, gif));
      Print("gifsicle", "-O3" + level, theirs.back(), lossless_bytes);
    }
    for (double share : kBudgets) {
      const auto budget = uint64_t(lossless_bytes * share);
      // Without -q, to say what it chose.
      const std::string line = "exec " + kestrix + " gif --raw " + std::to_string(kWidth) + "x" +
                              std::to_string(kHeight) + " --fps 25 -o " + gif.string() + " --max-size " +
                              std::to_string(budget) + " - <" + raw.string() + " 2>" + choice.string();
      const Run r = Measure(line);
      char label[48];
      std::snprintf(label, sizeof label, "--max-size %.0f%%", share * 100);
      if (!r.ok) {
        std::printf("  %-9s %-16s does not fit\n", "kestrix", label);
      } else {
        Quality q = Judge(raw, gif);
        q.cpu = r.cpu / base.cpu;
        Print("kestrix", label, q, lossless_bytes);
      }
      std::ifstream said(choice);
      for (std::string line; std::getline(said, line);) std::printf("            %s\n", line.c_str());
      size_t fit = 0;
      while (fit < theirs.size() && theirs[fit].bytes > double(budget)) ++fit;
      const bool fits = fit < theirs.size();
      const std::string level = "--lossy=" + std::to_string(int(fits ? fit : theirs.size() - 1) * kTheirStep);
      Print("gifsicle", (fits ? "fits: " : "none: ") + level, theirs[fits ? fit : theirs.size() - 1], lossless_bytes);
    }
  }
  fs::remove_all(work);
  return 0;
}
