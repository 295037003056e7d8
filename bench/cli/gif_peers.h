// What the GIF command benchmarks share: a child process measured (wall, CPU, peak
// memory), a GIF decoded by giflib and composed as a viewer shows it, and the error
// after a light blur of a frame against the screen shown at its time.
#ifndef KESTRIX_BENCH_CLI_GIF_PEERS_H
#define KESTRIX_BENCH_CLI_GIF_PEERS_H

#include <gif_lib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kxbench {

// gifski, the npm package's binary: where GIFSKI names it, else as
//   npm install --prefix build/gifski gifski
// puts it in the source tree; empty when neither.
inline std::string Gifski(const char* sourceDir) {
  if (const char* named = std::getenv("GIFSKI")) return named;
  const std::filesystem::path installed =
      std::filesystem::path(sourceDir) / "build/gifski/node_modules/gifski/bin/debian/gifski";
  return std::filesystem::exists(installed) ? installed.string() : "";
}

// The middle of an odd number of runs' figures (the upper middle of an even number).
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr int kBlurRadius = 2;  // a 5 x 5 box: roughly how dithering is seen

struct Run {
  double wall = 0, cpu = 0;
  long peak_kib = 0;
  bool ok = true;
};

// One shell line as a child of its own, its time and its peak memory from the system.
inline Run Measure(const std::string& line) {
  Run r;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The shell's children are counted by its own wait; with "exec" the command is the
  // child itself, so its usage is this one.
  r.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  r.peak_kib = usage.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!r.ok) std::fprintf(stderr, "failed: %s\n", line.c_str());
  return r;
}

struct Screens {
  std::vector<std::vector<uint8_t>> rgb;  // composed screen after each image
  std::vector<int> delays;
};

// giflib's reading, composed as a viewer shows it.
inline Screens Decode(const std::filesystem::path& path) {
  Screens s;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif || DGifSlurp(gif) != GIF_OK) {
    std::fprintf(stderr, "giflib cannot read %s\n", path.c_str());
    if (gif) DGifCloseFile(gif, &error);
    return s;
  }
  const int w = gif->SWidth, h = gif->SHeight;
  std::vector<uint8_t> screen(size_t(w) * h * 3, 0);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, i, &gcb);
    const GifImageDesc& d = image.ImageDesc;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    for (int y = 0; y < d.Height; ++y)
      for (int x = 0; x < d.Width; ++x) {
        const int index = image.RasterBits[size_t(y) * d.Width + x];
        if (index == gcb.TransparentColor) continue;
        uint8_t* p = &screen[(size_t(d.Top + y) * w + d.Left + x) * 3];
        p[0] = map->Colors[index].Red, p[1] = map->Colors[index].Green, p[2] = map->Colors[index].Blue;
      }
    s.rgb.push_back(screen);
    s.delays.push_back(gcb.DelayTime);
  }
  DGifCloseFile(gif, &error);
  return s;
}

// The screen shown when source frame k, of fps frames a second, starts.
inline const std::vector<uint8_t>& At(const Screens& s, int k, double fps) {
  const long t = std::lround(k * 100 / fps);
  long end = 0;
  for (size_t i = 0; i < s.rgb.size(); ++i) {
    end += s.delays[i];
    if (t < end) return s.rgb[i];
  }
  return s.rgb.back();
}

// The difference per channel after a box blur of both pictures: its mean absolute value
// and its mean square.
struct Blurred {
  double error = 0;
  double squared = 0;
};

inline Blurred BlurredDifference(const uint8_t* bgra, const std::vector<uint8_t>& rgb, int w, int h) {
  Blurred total;
  size_t count = 0;
  const int n = (2 * kBlurRadius + 1) * (2 * kBlurRadius + 1);
  for (int y = kBlurRadius; y < h - kBlurRadius; ++y)
    for (int x = kBlurRadius; x < w - kBlurRadius; ++x) {
      int a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
      for (int dy = -kBlurRadius; dy <= kBlurRadius; ++dy)
        for (int dx = -kBlurRadius; dx <= kBlurRadius; ++dx) {
          const size_t i = size_t(y + dy) * w + size_t(x + dx);
          for (int c = 0; c < 3; ++c) a[c] += bgra[i * 4 + 2 - c], b[c] += rgb[i * 3 + c];
        }
      for (int c = 0; c < 3; ++c) {
        const double d = (a[c] - b[c]) / double(n);
        total.error += std::abs(d);
        total.squared += d * d;
      }
      count += 3;
    }
  total.error /= double(count);
  total.squared /= double(count);
  return total;
}

// Mean absolute difference per channel after a box blur of both pictures.
inline double BlurredError(const uint8_t* bgra, const std::vector<uint8_t>& rgb, int w, int h) {
  return BlurredDifference(bgra, rgb, w, h).error;
}

// The writer's benchmark clips, made by FFmpeg: its test sources, and a slow pan and
// drift over desktop-base's wallpaper scaled to twice the frame's width.
inline constexpr const char* kPanPhoto = "/usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png";

struct WriterClip {
  std::string name;
  int width, height, frames;
};

// FFmpeg's input arguments for the clip.
inline std::string Source(const WriterClip& c) {
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  if (c.name == "pan") {
    return "-loop 1 -framerate 25 -i " + std::string(kPanPhoto) + " -vf \"scale=" + std::to_string(c.width * 2) +
           ":-1,crop=" + std::to_string(c.width) + ":" + std::to_string(c.height) +
           ":x='(1-cos(t/4))*" + std::to_string(c.width / 2) + "':y='(1-cos(t/5))*" + std::to_string(c.height / 4) +
           "'\"";
  }
  return "-f lavfi -i " + c.name + "=size=" + size + ":rate=25";
}

inline std::string RawInput(const WriterClip& c) {
  return "-f rawvideo -pix_fmt bgra -s " + std::to_string(c.width) + "x" + std::to_string(c.height) + " -r 25";
}

}  // namespace kxbench

#endif
