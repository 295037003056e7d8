// kestrix gif on video files, run as a user runs it: the same bytes as FFmpeg's raw pipe
// for the same frames, the GIF's length against ffprobe's, and every bad input with its
// exit status and message and no GIF left behind. Also the options on PNG lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_runner.h"
#include "media/gif_decoder.h"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb/stb_image_write.h"

namespace {

using kxtest::RunKestrix;
using kxtest::ScratchDir;
namespace fs = std::filesystem;

void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

void Ffmpeg(const std::string& args) { Shell(std::string(KX_FFMPEG) + " -v error -y " + args); }

std::string Testsrc(const std::string& size, int rate, double seconds) {
  return "-f lavfi -i testsrc2=s=" + size + ":r=" + std::to_string(rate) + ":d=" + std::to_string(seconds);
}

std::string Q(const fs::path& p) { return kxtest::Quote(p.string()); }

// ffprobe's length of the video: the last frame's time and duration, less the first's time.
double ProbeLength(const fs::path& clip) {
  const std::string out = std::string(KX_FFPROBE) + " -v error -select_streams v:0 -show_entries "
                          "frame=best_effort_timestamp_time,pkt_duration_time -of csv=p=0 " + Q(clip) + " > " +
                          Q(clip.string() + ".times");
  if (std::system(out.c_str()) != 0) return -1;
  std::istringstream in(kxtest::ReadWhole(clip.string() + ".times"));
  double first = -1, last = 0, length = 0;
  for (std::string line; std::getline(in, line);) {
    double t = 0, d = 0;
    if (std::sscanf(line.c_str(), "%lf,%lf", &t, &d) < 1) continue;
    if (first < 0) first = t;
    last = t, length = d;
  }
  return last + length - first;
}

int TotalDelay(const kxtest::Screens& s) { return std::accumulate(s.delays.begin(), s.delays.end(), 0); }

TEST(CliVideo, SameBytesAsTheRawPipe) {
  ScratchDir dir("video-pipe");
  // Lossless RGB frames, so both paths start from the very same pixels.
  const fs::path clip = dir / "clip.mkv";
  Ffmpeg(Testsrc("48x32", 10, 2) + " -c:v ffv1 -pix_fmt bgra " + Q(clip));
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string ffmpeg;  // what FFmpeg does to the frames for the pipe
    std::string rate;    // --fps of the pipe
  };
  const Case cases[] = {
      {"the source's own rate", {}, "", "10"},
      {"resampled to 5 fps", {"--fps", "5"}, "-vf fps=5", "5"},
      {"trimmed", {"--start", "0.5", "--duration", "1"}, "-ss 0.5 -t 1", "10"},
      {"cropped", {"--crop", "20x10+4+6", "--fps", "10"}, "-vf crop=20:10:4:6", "10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path direct = dir / "direct.gif", piped = dir / "piped.gif", raw = dir / "frames.bgra";
    std::vector<std::string> args = {"gif", "-q", clip.string(), "-o", direct.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = RunKestrix(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    Ffmpeg("-i " + Q(clip) + " " + c.ffmpeg + " -f rawvideo -pix_fmt bgra " + Q(raw));
    const std::string size = c.options.size() > 1 && c.options[0] == "--crop" ? "20x10" : "48x32";
    const auto p = RunKestrix({"gif", "-q", "--raw", size, "--fps", c.rate, "-o", piped.string(), raw.string()}, dir);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_TRUE(kxtest::ReadWhole(direct) == kxtest::ReadWhole(piped));
  }
}

TEST(CliVideo, LengthMatchesFfprobe) {
  ScratchDir dir("video-length");
  struct Case {
    const char* name;
    std::string make;
    size_t most_frames;  // at most this many GIF frames
  };
  const Case cases[] = {
      {"25 fps H.264", Testsrc("64x48", 25, 2.2) + " -c:v libx264", 55},
      {"60 fps, held to 50", Testsrc("64x48", 60, 1.5) + " -c:v libx264", 75},
      {"29.97 fps for a minute's tenth", Testsrc("64x48", 30, 6) + " -vf setpts=N*1001/30000/TB -r 30000/1001 "
       "-c:v libx264", 180},
      {"variable rate MKV", Testsrc("64x48", 30, 2) + " -vf \"select='not(mod(n\\,4))+eq(n\\,5)'\" -vsync vfr "
       "-c:v libx264", 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path clip = dir / "clip.mkv", gif = dir / "clip.gif";
    Ffmpeg(c.make + " " + Q(clip));
    const auto r = RunKestrix({"gif", "-q", clip.string(), "-o", gif.string()}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const kxtest::Screens s = kxtest::DecodeGifFile(gif.string());
    EXPECT_NEAR(TotalDelay(s) / 100.0, ProbeLength(clip), 0.01);
    EXPECT_LE(s.delays.size(), c.most_frames);
    for (size_t k = 0; k + 1 < s.delays.size(); ++k) EXPECT_GE(s.delays[k], 2) << "frame " << k;
  }
}

// Each refusal names the file and the reason, and leaves no GIF.
TEST(CliVideo, BadInputIsRefusedClearly) {
  ScratchDir dir("video-bad");
  const fs::path good = dir / "good.mp4", cut = dir / "cut.mkv", wide = dir / "wide.mkv";
  Ffmpeg(Testsrc("64x48", 10, 1) + " -c:v libx264 " + Q(good));
  Ffmpeg(Testsrc("64x48", 10, 4) + " -c:v libx264 -g 5 " + Q(cut));
  fs::resize_file(cut, fs::file_size(cut) / 2);
  Ffmpeg(Testsrc("4000x16", 10, 0.2) + " -vf setsar=3 -c:v ffv1 " + Q(wide));
  kxtest::WriteWhole(dir / "notes.txt", "a shopping list\n");
  Ffmpeg("-f lavfi -i sine=d=0.3 " + Q(dir / "tone.mp3"));
  const fs::path talk = dir / "talk.mkv";  // the sound runs on after the picture ends
  Ffmpeg(Testsrc("64x48", 10, 1) + " -f lavfi -i sine=d=4 -c:v libx264 -c:a libvorbis " + Q(talk));
  const fs::path out = dir / "out.gif";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> said;
    bool written;
  };
  const Case cases[] = {
      {"a text file", {(dir / "notes.txt").string()}, 1, {"notes.txt: not a video", "text starting \"a shopping"}, false},
      {"audio only", {(dir / "tone.mp3").string()}, 1, {"tone.mp3: has no video stream (it holds audio mp3)"}, false},
      {"a start past the end", {good.string(), "--start", "00:00:02.5"}, 2, {"good.mp4: ", "(1.000 s long)"}, false},
      {"a crop outside", {good.string(), "--crop", "10x10+60+0"}, 2, {"lies outside the 64x48 picture"}, false},
      {"frames too large", {wide.string()}, 1, {"wide.mkv: frames of 12000x16 are larger than 10000"}, false},
      {"a malformed time", {good.string(), "--start", "1:75"}, 2, {"--start 1:75: not a time"}, false},
      {"an end before the start", {good.string(), "--start", "1", "--end", "0.5"}, 2, {"must be after the start"},
       false},
      {"a truncated file", {cut.string()}, 0, {"warning: ", "cut.mkv ends early", "every frame decoded"}, true},
      {"a truncated file, strictly", {cut.string(), "--strict"}, 1, {"cut.mkv ends early", "(--strict)"}, false},
      {"audio longer than the video is no cut", {talk.string(), "--strict"}, 0, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"gif", "-q", "-o", out.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunKestrix(args, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[h264"), std::string::npos) << "the decoder's own log: " << r.err;
    EXPECT_EQ(fs::exists(out), c.written);
    if (c.written) {
      EXPECT_GT(kxtest::DecodeGifFile(out.string()).delays.size(), 5u);
    }
    fs::remove(out);
  }
  std::vector<std::string> left = dir.Names();
  EXPECT_EQ(left.size(), 6u);  // the inputs alone
}

// A live stream through a FIFO, which never ends by itself: --duration bounds it.
TEST(CliVideo, DurationBoundsAStreamThatNeverEnds) {
  ScratchDir dir("video-fifo");
  const fs::path fifo = dir / "live.mkv", out = dir / "live.gif";
  Shell("mkfifo " + Q(fifo));
  // The writer stops when the reader goes (a broken pipe), or after a minute at most.
  Shell("(timeout 60 " + std::string(KX_FFMPEG) + " -v quiet -f lavfi -i testsrc2=s=64x48:r=10 -c:v libx264 "
        "-f matroska - > " + Q(fifo) + " 2>/dev/null &)");
  const auto r = RunKestrix({"gif", "-q", fifo.string(), "-o", out.string(), "--duration", "1.5"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const kxtest::Screens s = kxtest::DecodeGifFile(out.string());
  EXPECT_EQ(s.delays.size(), 15u);
  EXPECT_EQ(TotalDelay(s), 150);
}

void WritePng(const fs::path& path, int w, int h, uint8_t shade) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4, shade);
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  ASSERT_NE(stbi_write_png(path.string().c_str(), w, h, 4, rgba.data(), w * 4), 0);
}

// PNG frames of other sizes are fitted to the first's, centred; --start counts frames
// at the frame rate; --width scales by the aspect.
TEST(CliVideo, PngListsTakeTheOptions) {
  ScratchDir dir("video-png");
  WritePng(dir / "a.png", 40, 20, 50);
  WritePng(dir / "b.png", 20, 20, 150);  // narrower: fitted inside, transparent beside
  WritePng(dir / "c.png", 80, 40, 250);  // the same shape, twice the size
  const fs::path out = dir / "out.gif";
  auto r = RunKestrix({"gif", "-q", "-o", out.string(), (dir / "a.png").string(), (dir / "b.png").string(),
                       (dir / "c.png").string()},
                      dir);
  ASSERT_EQ(r.status, 0) << r.err;
  kxtest::Screens s = kxtest::DecodeGifFile(out.string());
  ASSERT_EQ(s.width, 40);
  ASSERT_EQ(s.rgba.size(), 3u);
  const auto pixel = [&](size_t k, int x, int y) { return &s.rgba[k][(size_t(y) * s.width + x) * 4]; };
  EXPECT_EQ(pixel(1, 20, 10)[0], 150);
  EXPECT_EQ(pixel(1, 2, 10)[3], 0);  // beside the fitted square
  EXPECT_EQ(pixel(2, 39, 19)[0], 250);

  r = RunKestrix({"gif", "-q", "-o", out.string(), "--fps", "2", "--start", "0.5", "--width", "20",
                  (dir / "a.png").string(), (dir / "c.png").string(), (dir / "b.png").string()},
                 dir);
  ASSERT_EQ(r.status, 0) << r.err;
  s = kxtest::DecodeGifFile(out.string());
  EXPECT_EQ(s.width, 20);
  EXPECT_EQ(s.height, 10);
  ASSERT_EQ(s.rgba.size(), 2u);  // the first frame, at 0 s, is left out
  EXPECT_EQ(s.rgba[0][0], 250);

  r = RunKestrix({"gif", "-q", "-o", out.string(), "--crop", "50x10+0+0", (dir / "a.png").string()}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--crop 50x10+0+0 lies outside the 40x20 frame"), std::string::npos) << r.err;
}

// FFmpeg's libraries are loaded by the command that opens a video, and by no other: the
// loader's own account of the files it opens (LD_DEBUG=files) names libavformat only
// then.
TEST(CliVideo, OnlyVideoInputLoadsFfmpeg) {
  ScratchDir dir("video-loads");
  const fs::path clip = dir / "clip.avi";
  Ffmpeg(Testsrc("64x48", 10, 1) + " -c:v mjpeg " + Q(clip));
  struct Case {
    std::vector<std::string> args;
    bool loads;
  };
  const Case cases[] = {
      {{"--version"}, false},
      {{"avi", "show", clip.string()}, false},
      {{"avi", "tag", clip.string(), "title=T"}, false},
      {{"gif", "-q", clip.string(), "-o", (dir / "clip.gif").string()}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::string line = "LD_DEBUG=files " + Q(kxtest::CommandPath());
    for (const std::string& a : c.args) line += " " + kxtest::Quote(a);
    Shell(line + " >/dev/null 2>" + Q(dir / "loads.log"));
    const std::string loads = kxtest::ReadWhole(dir / "loads.log");
    EXPECT_EQ(loads.find("libavformat") != std::string::npos, c.loads);
    EXPECT_EQ(loads.find("kestrix-video.so") != std::string::npos, c.loads);
  }
}

// A command without its video module refuses video input, naming each file it looked
// for and why it could not be loaded, and does everything else.
TEST(CliVideo, AMissingModuleFailsVideoInputAlone) {
  ScratchDir dir("video-no-module");
  const fs::path clip = dir / "clip.avi", gif = dir / "clip.gif", command = dir / "kestrix";
  Ffmpeg(Testsrc("64x48", 10, 1) + " -c:v mjpeg " + Q(clip));
  fs::copy_file(kxtest::CommandPath(), command);
  const auto run = [&](const std::string& args) {
    Shell("cd " + Q(dir.path()) + " && { ./kestrix " + args + " >out.log 2>err.log; echo $? >status.log; }");
    return std::make_pair(std::stoi(kxtest::ReadWhole(dir / "status.log")), kxtest::ReadWhole(dir / "err.log"));
  };
  const auto [status, err] = run("gif -q clip.avi -o clip.gif");
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("clip.avi: video input needs kestrix-video.so"), std::string::npos) << err;
  EXPECT_NE(err.find((dir / "kestrix-video.so").string() + ": cannot open shared object file"), std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(gif));
  const auto [shown, shown_err] = run("avi show clip.avi");
  EXPECT_EQ(shown, 0) << shown_err;
  EXPECT_NE(kxtest::ReadWhole(dir / "out.log").find("clip.avi"), std::string::npos);
}

}  // namespace
