// kestrix gif on clips of several scenes against gifski at quality 100, and its CPU time
// against FFmpeg's two-pass recipe (palettegen, then paletteuse), on the same raw BGRA
// frames of 640 x 360 (gifski gets them as PNG, exported first and not timed). The
// clips: the writer's benchmark clips (a pan over desktop-base's photograph, testsrc2,
// mandelbrot), a crossfade between two wallpapers of plasma-workspace-wallpapers, five
// of those wallpapers panned one after another (also with --palette-frames 100), and
// camera footage (python3-imageio's cockatoo.mp4).
//
// For each it prints: plain PSNR and PSNR after a light blur (5 x 5 box, how dithering
// is seen) of every source frame against the screen shown at its time, for ours and
// gifski's; flicker, the share of pixels the source leaves unchanged from one frame to
// the next whose shown colour changes; our size over gifski's; our CPU time over
// FFmpeg's two passes and over gifski's. CPU times are the medians of runs of ours and
// FFmpeg's alternated; the pictures and sizes do not change from run to run.
//
// gifski is the npm package's binary (npm install --prefix build/gifski gifski), or
// where GIFSKI names; without it, its columns read "-". KESTRIX names another build's
// command to measure instead of this tree's (a tree before a change).
//
// usage: cli_scenes_bench [WORK_FOLDER [CLIP]]   (CLIP: only clips whose name starts so)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gif_peers.h"

namespace {

namespace fs = std::filesystem;
using namespace kxbench;

constexpr int kWidth = 640, kHeight = 360;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 4;
constexpr int kRuns = 3;  // of ours and FFmpeg's, alternated, for the median CPU time
constexpr const char* kWallpapers = "/usr/share/wallpapers/";
constexpr const char* kPhoto = "/usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png";
constexpr const char* kCamera = "/usr/lib/python3/dist-packages/imageio/resources/images/cockatoo.mp4";

std::string Wallpaper(const std::string& name) { return kWallpapers + name + "/contents/images/1280x800.jpg"; }

struct Clip {
  std::string name;
  double fps;
  std::string make;     // FFmpeg's input and filters that give the frames
  std::string options;  // ours, past the common ones
};

std::string Ffmpeg() { return std::string(KX_FFMPEG) + " -v error -y "; }

std::string Raw() { return " -f rawvideo -pix_fmt bgra "; }

std::string Size() { return std::to_string(kWidth) + "x" + std::to_string(kHeight); }

// Five wallpapers, each panned for 120 frames.
std::string FivePhotos() {
  const char* names[] = {"Autumn", "BytheWater", "ColdRipple", "EveningGlow", "Kite"};
  std::string inputs, filters, joined;
  for (int i = 0; i < 5; ++i) {
    inputs += "-loop 1 -framerate 25 -t 4.8 -i " + Wallpaper(names[i]) + " ";
    filters += "[" + std::to_string(i) + "]scale=960:-1,crop=640:360:x='t*20':y='t*10',setsar=1[p" +
               std::to_string(i) + "];";
    joined += "[p" + std::to_string(i) + "]";
  }
  return inputs + "-filter_complex \"" + filters + joined + "concat=n=5\"";
}

std::vector<Clip> Clips() {
  const std::string lavfi = "-f lavfi -i ";
  const std::string fade = "-loop 1 -framerate 25 -t 4 -i " + Wallpaper("Autumn") + " -loop 1 -framerate 25 -t 4 -i " +
                           Wallpaper("ColdRipple") +
                           " -filter_complex \"[0]scale=640:400,crop=640:360,format=rgb24[a];"
                           "[1]scale=640:400,crop=640:360,format=rgb24[b];[a][b]xfade=transition=fade:duration=2:"
                           "offset=2\" -frames:v 150";
  const std::string pan = "-loop 1 -framerate 25 -i " + std::string(kPhoto) +
                          " -vf \"scale=1280:-1,crop=640:360:x='(1-cos(t/4))*320':y='(1-cos(t/5))*90'\""
                          " -frames:v 100";
  return {
      {"pan", 25, pan, ""},
      {"testsrc2", 25, lavfi + "testsrc2=size=" + Size() + ":rate=25 -frames:v 100", ""},
      {"mandelbrot", 25, lavfi + "mandelbrot=size=" + Size() + ":rate=25 -frames:v 100", ""},
      {"crossfade", 25, fade, ""},
      {"five photos", 25, FivePhotos(), ""},
      {"five photos, --palette-frames 100", 25, FivePhotos(), " --palette-frames 100"},
      {"camera", 20, "-i " + std::string(kCamera) + " -vf scale=640:360", ""},
  };
}

// A GIF read image by image with giflib, each composed screen (RGB) handed on with its
// delay: the whole clip is never held.
bool ForEachScreen(const fs::path& path, const std::function<void(const std::vector<uint8_t>&, int)>& take) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif) return false;
  std::vector<uint8_t> screen(size_t(gif->SWidth) * gif->SHeight * 3, 0);
  std::vector<GifPixelType> row(size_t(gif->SWidth));
  GraphicsControlBlock gcb{};
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  bool ok = true;
  for (GifRecordType type = UNDEFINED_RECORD_TYPE; ok && type != TERMINATE_RECORD_TYPE;) {
    if (DGifGetRecordType(gif, &type) != GIF_OK) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      ok = DGifGetExtension(gif, &code, &block) == GIF_OK;
      if (ok && code == GRAPHICS_EXT_FUNC_CODE && block) DGifExtensionToGCB(block[0], block + 1, &gcb);
      while (ok && block) ok = DGifGetExtensionNext(gif, &block) == GIF_OK;
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      ok = DGifGetImageDesc(gif) == GIF_OK;
      const GifImageDesc& d = gif->Image;
      const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
      for (int y = 0; ok && y < d.Height; ++y) {
        ok = DGifGetLine(gif, row.data(), d.Width) == GIF_OK;
        for (int x = 0; ok && x < d.Width; ++x) {
          if (row[size_t(x)] == gcb.TransparentColor) continue;
          const GifColorType c = map->Colors[row[size_t(x)]];
          uint8_t* p = &screen[(size_t(d.Top + y) * gif->SWidth + size_t(d.Left + x)) * 3];
          p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
        }
      }
      if (ok) take(screen, gcb.DelayTime);
      gcb = GraphicsControlBlock{};
      gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    }
  }
  DGifCloseFile(gif, &error);
  return ok;
}

struct Quality {
  double psnr = NAN, blurred_psnr = NAN, flicker = NAN;
};

double Psnr(double squared, double count) { return 10 * std::log10(255.0 * 255.0 * count / squared); }

// The 5 x 5 box sums of each channel of an RGB picture (BGRA when bgra), edges left out.
std::vector<int> BoxSums(const uint8_t* p, bool bgra) {
  const int stride = bgra ? 4 : 3, r = kBlurRadius;
  std::vector<int> out(size_t(kWidth) * kHeight * 3, 0);
  for (int y = r; y < kHeight - r; ++y)
    for (int x = r; x < kWidth - r; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx)
            sum += p[(size_t(y + dy) * kWidth + size_t(x + dx)) * stride + size_t(bgra ? 2 - c : c)];
        out[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(c)] = sum;
      }
  return out;
}

// Every source frame against the screen shown when it starts.
Quality Measure(const fs::path& raw, double fps, const fs::path& gif) {
  std::ifstream in(raw, std::ios::binary);
  const size_t frames = fs::file_size(raw) / kFrameBytes;
  std::vector<uint8_t> source(kFrameBytes), before(kFrameBytes), shown_before;
  double squared = 0, blurred = 0, count = 0, blurred_count = 0, steady = 0, flickered = 0;
  size_t k = 0;
  long end = 0;
  const double n = double((2 * kBlurRadius + 1) * (2 * kBlurRadius + 1));
  auto measure = [&](const std::vector<uint8_t>& shown) {
    in.read(reinterpret_cast<char*>(source.data()), std::streamsize(kFrameBytes));
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
      for (int c = 0; c < 3; ++c) {
        const double d = double(source[i * 4 + size_t(2 - c)]) - shown[i * 3 + size_t(c)];
        squared += d * d;
      }
    count += double(kWidth) * kHeight * 3;
    const std::vector<int> a = BoxSums(source.data(), true), b = BoxSums(shown.data(), false);
    for (size_t i = 0; i < a.size(); ++i) {
      const double d = (a[i] - b[i]) / n;
      blurred += d * d;
    }
    blurred_count += double(kWidth - 2 * kBlurRadius) * (kHeight - 2 * kBlurRadius) * 3;
    if (k > 0)
      for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
        if (std::equal(&source[i * 4], &source[i * 4 + 4], &before[i * 4])) {
          ++steady;
          flickered += !std::equal(&shown[i * 3], &shown[i * 3 + 3], &shown_before[i * 3]);
        }
    before.swap(source);
    shown_before = shown;
    ++k;
  };
  std::vector<uint8_t> last;
  const bool read = ForEachScreen(gif, [&](const std::vector<uint8_t>& screen, int delay) {
    end += delay;
    // Source frames that start before this image ends see it.
    while (k < frames && std::lround(double(k) * 100 / fps) < end) measure(screen);
    last = screen;
  });
  if (!read || last.empty()) return {};
  while (k < frames) measure(last);
  return {Psnr(squared, count), Psnr(blurred, blurred_count), 100 * flickered / std::max(steady, 1.0)};
}

std::string Kestrix() {
  const char* named = std::getenv("KESTRIX");
  return named ? named : KX_KESTRIX;
}

std::string Fixed(double v, const char* format) {
  if (std::isnan(v)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* needed : {kPhoto, kCamera, "/usr/share/wallpapers/Autumn"})
    if (!fs::exists(needed)) {
      std::fprintf(stderr, "%s is missing: scripts/install-deps.sh installs it\n", needed);
      return 1;
    }
  const fs::path work = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "kestrix-scenes-bench";
  const std::string only = argc > 2 ? argv[2] : "";
  fs::create_directories(work);
  const std::string gifski = kxbench::Gifski(KX_SOURCE_DIR);
  if (gifski.empty()) std::fprintf(stderr, "gifski not found (npm install --prefix build/gifski gifski): skipped\n");
  std::printf("%-34s %7s %7s %7s %7s %7s %7s %8s %7s %7s\n", "clip", "psnr", "gs", "blurred", "gs", "flicker", "gs",
              "size/gs", "cpu/ff", "cpu/gs");
  for (const Clip& c : Clips()) {
    if (c.name.compare(0, only.size(), only) != 0) continue;
    const fs::path raw = work / "clip.bgra", ours = work / "kestrix.gif", theirs = work / "ffmpeg.gif",
                   skied = work / "gifski.gif", pngs = work / "png";
    if (!kxbench::Measure(Ffmpeg() + c.make + Raw() + raw.string()).ok) return 1;
    const std::string rate = Fixed(c.fps, "%g");
    const std::string input = Raw() + "-s " + Size() + " -r " + rate + " -i " + raw.string();
    std::vector<double> our_cpu, their_cpu;
    for (int run = 0; run < kRuns; ++run) {
      const Run k = kxbench::Measure("exec " + Kestrix() + " gif -q --raw " + Size() + " --fps " + rate +
                                     c.options + " -o " + ours.string() + " - < " + raw.string());
      const Run f = kxbench::Measure(Ffmpeg() + input + " -vf \"split[a][b];[a]palettegen[p];[b][p]paletteuse\" " +
                                     theirs.string());
      if (!k.ok || !f.ok) return 1;
      our_cpu.push_back(k.cpu);
      their_cpu.push_back(f.cpu);
    }
    Quality g;
    double size_ratio = NAN, gifski_cpu = NAN;
    if (!gifski.empty()) {
      fs::remove_all(pngs);
      fs::create_directories(pngs);
      if (!kxbench::Measure(Ffmpeg() + input + " " + (pngs / "%05d.png").string()).ok) return 1;
      const Run s = kxbench::Measure("exec " + gifski + " --quiet --quality 100 --fps " + rate + " -o " +
                                     skied.string() + " " + (pngs / "*.png").string());
      if (s.ok) {
        g = Measure(raw, c.fps, skied);
        size_ratio = double(fs::file_size(ours)) / double(fs::file_size(skied));
        gifski_cpu = s.cpu;
      }
    }
    const Quality q = Measure(raw, c.fps, ours);
    std::printf("%-34s %7s %7s %7s %7s %7s %7s %8s %7s %7s\n", c.name.c_str(), Fixed(q.psnr, "%.2f").c_str(),
                Fixed(g.psnr, "%.2f").c_str(), Fixed(q.blurred_psnr, "%.2f").c_str(),
                Fixed(g.blurred_psnr, "%.2f").c_str(), Fixed(q.flicker, "%.3f").c_str(),
                Fixed(g.flicker, "%.3f").c_str(), Fixed(size_ratio, "%.3f").c_str(),
                Fixed(Median(our_cpu) / Median(their_cpu), "%.2f").c_str(),
                Fixed(Median(our_cpu) / gifski_cpu, "%.2f").c_str());
    std::fflush(stdout);
  }
  fs::remove_all(work);
  return 0;
}
