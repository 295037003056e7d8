// The GIF writer's spool, compressed as the build does it, against the same spool storing
// every band as it is (the spool as it was: three bytes a pixel of each changed
// rectangle), on the benchmark clips FFmpeg makes as raw BGRA frames: camera footage
// (imageio's cockatoo, from python3-imageio), the photograph pan at 640 x 360 and
// 1920 x 1080, and a screen recording (a terminal scrolling text). For each it prints
// the spool's bytes a pixel, and its CPU and wall time a pixel to put every frame and to
// read every frame back, on the writer's thread count (the best of three runs each).
//
// Then for the camera clip, an H.264 file, the same against decoding it again: one pass
// of the video source (as a second pass that reads the file twice would make), at the
// clip's size and at --width 480, against putting and reading back its frames.
//
// usage: media_gif_spool_bench [WORK_FOLDER [CLIP]]   (default: the system's temporary
// folder; CLIP: only the clips whose name starts so, such as pan, and no decoding)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gif/frame_spool.h"
#include "platform/processors.h"
#ifdef KESTRIX_MEDIA_VIDEO
#  include "kestrix/media/video_source.h"
#endif

namespace {

using kestrix::media::gif::BestSpoolCodec;
using kestrix::media::gif::FrameSpool;
using kestrix::media::gif::SpoolCodec;
namespace fs = std::filesystem;

constexpr const char* kPhoto = "/usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png";
constexpr const char* kCamera = "/usr/lib/python3/dist-packages/imageio/resources/images/cockatoo.mp4";
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr int kRuns = 3;  // the best of this many

struct Clip {
  std::string name;
  int width, height;
  std::string source;  // FFmpeg's input and filters
};

std::string Pan(int width, int height, int frames) {
  return "-loop 1 -framerate 25 -i " + std::string(kPhoto) + " -vf \"scale=" + std::to_string(width * 2) +
         ":-1,crop=" + std::to_string(width) + ":" + std::to_string(height) + ":x='(1-cos(t/4))*" +
         std::to_string(width / 2) + "':y='(1-cos(t/5))*" + std::to_string(height / 4) + "'\" -frames:v " +
         std::to_string(frames);
}

// A terminal of 1280 x 720 scrolling a long listing, a line every other frame.
std::string Terminal(const fs::path& folder) {
  const fs::path text = folder / "listing.txt";
  const std::string list = "ls -lR /usr/share/doc 2>/dev/null | head -3000 >" + text.string();
  if (std::system(list.c_str()) != 0) return "";
  return "-f lavfi -i color=c=0x1e1e1e:s=1280x720:r=25 -vf \"drawtext=fontfile=" + std::string(kFont) +
         ":textfile=" + text.string() + ":fontsize=14:fontcolor=0xd0d0d0:x=8:y=8-17*floor(n/2)\" -frames:v 250";
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Cost {
  double cpu = 1e30, wall = 1e30;
  void Keep(double c, double w) { cpu = std::min(cpu, c), wall = std::min(wall, w); }
};

struct SpoolRun {
  uint64_t bytes = 0;
  Cost put, next;
};

// Every frame of raw put into a spool and read back. The frames are read from the file
// one at a time while the spool's threads compress the frames before, so putting costs
// what the loop costs less what the same loop costs without the spool.
SpoolRun MeasureSpool(const fs::path& raw, const Clip& c, const fs::path& folder, SpoolCodec codec, size_t threads) {
  const size_t frame_bytes = size_t(c.width) * c.height * 4;
  SpoolRun r;
  Cost reading;
  for (int run = 0; run < kRuns; ++run) {
    for (bool spooled : {false, true}) {
      std::ifstream in(raw, std::ios::binary);
      FrameSpool spool(folder, c.width, c.height, threads, codec);
      std::vector<uint8_t> frame(frame_bytes), previous(frame_bytes);
      const double c0 = CpuSeconds(), w0 = WallSeconds();
      for (size_t k = 0; in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame_bytes)); ++k) {
        if (spooled) spool.Put(frame.data(), k ? previous.data() : nullptr, true);
        frame.swap(previous);
      }
      spool.Rewind();  // writes the frames still compressing
      if (!spooled) {
        reading.Keep(CpuSeconds() - c0, WallSeconds() - w0);
        continue;
      }
      r.put.Keep(CpuSeconds() - c0 - reading.cpu, WallSeconds() - w0 - reading.wall);
      r.bytes = spool.bytes();
      const double c1 = CpuSeconds(), w1 = WallSeconds();
      for (size_t k = 0; spool.Next(frame.data(), k ? previous.data() : nullptr); ++k) frame.swap(previous);
      r.next.Keep(CpuSeconds() - c1, WallSeconds() - w1);
    }
  }
  return r;
}

#ifdef KESTRIX_MEDIA_VIDEO
// One pass of the video source over the clip at width (0: its own size), as reading the
// file a second time would cost; the pixels a frame it hands out, through *pixels.
Cost MeasureDecode(int width, size_t* pixels) {
  Cost cost;
  for (int run = 0; run < kRuns; ++run) {
    const double c0 = CpuSeconds(), w0 = WallSeconds();
    kestrix::media::VideoSourceOptions o;
    o.width = width;
    kestrix::media::VideoSource video(kCamera, o);
    std::vector<uint8_t> bgra;
    double time = 0;
    size_t frames = 0;
    while (video.Next(bgra, time)) ++frames;
    cost.Keep(CpuSeconds() - c0, WallSeconds() - w0);
    *pixels = frames * size_t(video.info().width) * size_t(video.info().height);
  }
  return cost;
}

void CompareWithDecoding(const fs::path& folder, size_t threads) {
  std::printf("\ncamera clip, H.264 1280 x 720, 280 frames: decoding again against the compressed spool\n");
  std::printf("%-10s %16s %16s %18s %18s\n", "width", "decode cpu ns/px", "decode wall ns/px", "spool cpu ns/px",
              "spool wall ns/px");
  for (int width : {0, 480}) {
    size_t pixels = 0;
    const Cost decode = MeasureDecode(width, &pixels);
    // The frames at that size, as the spool would hold them.
    const int height = width ? 270 : 720;
    const Clip c{"camera", width ? width : 1280, height, ""};
    const fs::path raw = folder / ("camera-" + std::to_string(c.width) + ".bgra");
    const std::string make = "ffmpeg -v error -y -i " + std::string(kCamera) + " -an -vf scale=" +
                             std::to_string(c.width) + ":" + std::to_string(c.height) +
                             ":flags=area -f rawvideo -pix_fmt bgra " + raw.string();
    if (std::system(make.c_str()) != 0) return;
    const SpoolRun s = MeasureSpool(raw, c, folder, BestSpoolCodec(), threads);
    fs::remove(raw);
    const double p = double(pixels);
    std::printf("%-10d %16.2f %16.2f %18.2f %18.2f\n", c.width, decode.cpu * 1e9 / p, decode.wall * 1e9 / p,
                (s.put.cpu + s.next.cpu) * 1e9 / p, (s.put.wall + s.next.wall) * 1e9 / p);
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = fs::path(argc > 1 ? argv[1] : fs::temp_directory_path().string()) / "kestrix-spool-bench";
  fs::create_directories(folder);
  const size_t threads = kestrix::media::platform::UsableProcessors();
  std::vector<Clip> clips;
  if (fs::exists(kCamera)) clips.push_back({"camera 1280x720", 1280, 720, "-i " + std::string(kCamera) + " -an"});
  if (fs::exists(kPhoto)) {
    clips.push_back({"pan 640x360", 640, 360, Pan(640, 360, 300)});
    clips.push_back({"pan 1920x1080", 1920, 1080, Pan(1920, 1080, 120)});
  }
  if (fs::exists(kFont)) clips.push_back({"terminal 1280x720", 1280, 720, Terminal(folder)});
  std::printf("%zu threads; stored: every band as it is; compressed: %s\n", threads,
              BestSpoolCodec() == SpoolCodec::kLz4 ? "LZ4" : "none in this build");
  std::printf("%-18s %7s %12s %12s %12s %12s %12s %12s %12s %12s\n", "clip", "frames", "bytes/px", "stored",
              "put cpu", "stored", "put wall", "stored", "read cpu", "stored");
  const std::string only = argc > 2 ? argv[2] : "";
  for (const Clip& c : clips) {
    if (c.source.empty() || c.name.rfind(only, 0) != 0) continue;
    const fs::path raw = folder / "clip.bgra";
    const std::string make = "ffmpeg -v error -y " + c.source + " -f rawvideo -pix_fmt bgra " + raw.string();
    if (std::system(make.c_str()) != 0) continue;
    const double frames = double(fs::file_size(raw) / (size_t(c.width) * c.height * 4));
    const double pixels = frames * c.width * c.height;
    const SpoolRun ours = MeasureSpool(raw, c, folder, BestSpoolCodec(), threads);
    const SpoolRun stored = MeasureSpool(raw, c, folder, SpoolCodec::kStored, threads);
    const auto ns = [pixels](double seconds) { return seconds * 1e9 / pixels; };
    std::printf("%-18s %7.0f %12.3f %12.3f %12.2f %12.2f %12.2f %12.2f %12.2f %12.2f\n", c.name.c_str(), frames,
                double(ours.bytes) / pixels, double(stored.bytes) / pixels, ns(ours.put.cpu), ns(stored.put.cpu),
                ns(ours.put.wall), ns(stored.put.wall), ns(ours.next.cpu), ns(stored.next.cpu));
    fs::remove(raw);
  }
  std::printf("(cpu and wall in ns a pixel; \"stored\" the same spool storing every band as it is)\n");
#ifdef KESTRIX_MEDIA_VIDEO
  if (fs::exists(kCamera) && only.empty()) CompareWithDecoding(folder, threads);
#endif
  fs::remove_all(folder);
  return 0;
}
