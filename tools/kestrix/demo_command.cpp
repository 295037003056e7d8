#include "demo_command.h"

#include <cmath>
#include <filesystem>
#include <memory>

#include "CLI/CLI.hpp"
#include "avi_command.h"
#include "codecs_command.h"
#include "command_error.h"
#include "gif_command.h"
#include "kestrix/media/uncompressed_avi.h"
#include "output.h"
#include "standard_output.h"
#include "text.h"
#ifdef KESTRIX_MEDIA_VIDEO
#  include "kestrix/media/video_gif.h"
#  include "kestrix/media/video_source.h"
#  include "kestrix/media/video_writer.h"
#endif

namespace kxcli {

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kFrames = 30;
constexpr int kFps = 15;
constexpr double kPi = 3.14159265358979323846;

// A ball circling over a gradient sky: smooth colours for the quantiser and a small
// moving rectangle for the frame differencing.
std::vector<std::vector<uint8_t>> DemoFrames() {
  std::vector<std::vector<uint8_t>> frames;
  for (int k = 0; k < kFrames; ++k) {
    std::vector<uint8_t> f(size_t(kWidth) * kHeight * 4);
    const double angle = 2 * kPi * k / kFrames;
    const double cx = kWidth / 2 + 45 * std::cos(angle), cy = kHeight / 2 + 30 * std::sin(angle);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = &f[(size_t(y) * kWidth + x) * 4];
        const double d = std::hypot(x - cx, y - cy);
        if (d < 14) {
          const double shade = 1 - d / 20;
          p[0] = uint8_t(40 * shade);
          p[1] = uint8_t(90 * shade);
          p[2] = uint8_t(255 * shade);
        } else {
          p[0] = uint8_t(255 - y);
          p[1] = uint8_t(120 + y / 2);
          p[2] = uint8_t(x);
        }
        p[3] = 255;
      }
    frames.push_back(std::move(f));
  }
  return frames;
}

#ifdef KESTRIX_MEDIA_VIDEO
// The one-command path: the frames written as a short video first, then the GIF made
// from the video file as `kestrix gif` makes it.
std::vector<uint8_t> GifFromVideo(const fs::path& video_path, const FrameSet& set, const std::string& comment) {
  {
    kestrix::media::VideoWriter video(video_path, set.width, set.height, kFps);
    for (const auto& frame : set.frames) video.Add(frame.data());
    video.Finish();
  }
  kestrix::media::VideoSource video(video_path, {});
  kestrix::media::GifWriterOptions o;
  o.width = video.info().width, o.height = video.info().height;
  o.comment = comment;
  std::vector<uint8_t> bytes;
  kestrix::media::GifWriter writer(o, [&bytes](const uint8_t* data, size_t size) { bytes.insert(bytes.end(), data, data + size); });
  writer.FinishAt(kestrix::media::AddVideoFrames(video, writer, 0));
  return bytes;
}
#endif

// Where the audio list is empty, why: the table alone would look like a fault.
std::string AudioListNote(size_t formats) {
  if (formats != 0) return "";
#ifdef _WIN32
  return "      (no Audio Compression Manager driver is installed on this system)\n";
#else
  return "      (none installed: natively the Audio Compression Manager holds only the drivers a host adds\n"
         "      with acmDriverAdd; the Windows build lists the system's drivers)\n";
#endif
}

void RunDemo(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw WorkError(PathText(dir) + ": cannot make the folder: " + ec.message());
  const fs::path gif_path = dir / "kestrix-demo.gif";
  const fs::path avi_path = dir / "kestrix-demo.avi";
  const fs::path video_path = dir / "kestrix-demo.mp4";

  FrameSet set;
  set.width = kWidth;
  set.height = kHeight;
  set.frames = DemoFrames();
  const auto avi_frames = set.frames;

  GifOptions options;
  options.fps = kFps;
  options.comment = "made by kestrix demo";
  options.quiet = true;
  {
    Output out(PathText(gif_path));
#ifdef KESTRIX_MEDIA_VIDEO
    const std::vector<uint8_t> gif = GifFromVideo(video_path, set, options.comment);
    Print("VIDEO " + PathText(video_path) + "\n      " + std::to_string(kFrames) + " frames of " +
          std::to_string(kWidth) + "x" + std::to_string(kHeight) + " at " + std::to_string(kFps) +
          " fps: an orange ball circling over a gradient\n\n");
    const std::string from = "made from the video as `kestrix gif " + PathText(video_path) + " -o " +
                             PathText(gif_path) + "` makes it";
#else
    const std::vector<uint8_t> gif = EncodeAnimation(set, options);
    const std::string from = "an orange ball circling over a gradient";
#endif
    out.Write(gif.data(), gif.size());
    out.Commit();
    Print("GIF   " + PathText(gif_path) + "\n      " + std::to_string(kFrames) + " frames of " +
          std::to_string(kWidth) + "x" + std::to_string(kHeight) + " at " + std::to_string(kFps) + " fps, looping, " +
          from + " (" + std::to_string(gif.size()) + " bytes)\n\n");
  }

  {
    Output out(PathText(avi_path));
    const std::vector<uint8_t> avi = kestrix::media::UncompressedAvi(kWidth, kHeight, kFps, avi_frames);
    out.Write(avi.data(), avi.size());
    out.Commit();
  }
  AviChanges changes;
  changes.timecode = "01:00:00:00";
  changes.alternateTimecode = "00:59:59:00";
  changes.reel = "DEMO-REEL-001";
  changes.comment = "Metadata written by kestrix demo and read back";
  changes.pullUp = std::pair(2u, 3u);
  changes.aspect = std::pair(10u, 11u);
  WriteAviMetadata(avi_path, changes);
  Print("AVI   " + PathText(avi_path) + "\n      the same animation, uncompressed; metadata written and read back:\n");
  std::string text = MetadataText(avi_path, ReadAviMetadata(avi_path));
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    Print("      " + text.substr(at, end - at + 1));
    at = end + 1;
  }
  Print("\n");

  const auto audio = AudioCodecsJson();
  Print(VideoCodecsText(VideoCodecsJson()) + "\n" + AudioCodecsText(audio) + AudioListNote(audio.size()) + "\n");
  Print("Try: kestrix avi show " + PathText(avi_path) + " --json\n" + "     kestrix avi chunks " + PathText(avi_path) +
        "\n");
}

}  // namespace

void AddDemoCommand(CLI::App& app, std::function<void()>& action) {
  auto* demo = app.add_subcommand("demo", "Show every main job on generated input: a GIF, AVI metadata, the codecs");
  auto dir = std::make_shared<std::string>("kestrix-demo");
  demo->add_option("dir", *dir, "Folder for the outputs")->default_str("kestrix-demo");
  // dir is shared because the option fills it at parse time, after this function has returned.
  demo->callback([dir, &action] { action = [dir] { RunDemo(fs::path(*dir)); }; });
}

}  // namespace kxcli
