// The video source against FFmpeg's own tools: clips made by ffmpeg in the test, colours
// against ffmpeg's conversion of the same frames to BGRA, sizes against ffprobe's display
// size, times against ffprobe's frame times, and the files it must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestrix/media/error.h"
#include "kestrix/media/frame_timeline.h"
#include "kestrix/media/gif_writer.h"
#include "kestrix/media/video_gif.h"
#include "kestrix/media/video_source.h"
#include "media/gif_decoder.h"

namespace {

namespace fs = std::filesystem;
using kestrix::media::Error;
using kestrix::media::ErrorKind;
using kestrix::media::FrameTimeline;
using kestrix::media::GifWriter;
using kestrix::media::GifWriterOptions;
using kestrix::media::VideoSource;
using kestrix::media::VideoSourceOptions;

constexpr double kTimeSlack = 0.0011;  // a millisecond time base, and then some

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("kestrix-video-" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(dir); }
  ~Scratch() { fs::remove_all(dir); }
  std::string operator/(const std::string& name) const { return (dir / name).string(); }
};

std::string Output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[1 << 16];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  return out;
}

void Ffmpeg(const std::string& args) {
  const std::string command = std::string(KX_FFMPEG) + " -v error -y " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A small test picture: moving colour bars and gradients, with every hue.
std::string Testsrc(const std::string& size = "64x48", int rate = 10, double seconds = 1) {
  return "-f lavfi -i testsrc2=s=" + size + ":r=" + std::to_string(rate) + ":d=" + std::to_string(seconds);
}

std::vector<double> ProbeTimes(const std::string& clip) {
  std::istringstream in(Output(std::string(KX_FFPROBE) +
                               " -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time "
                               "-of csv=p=0 '" + clip + "'"));
  std::vector<double> times;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
  for (double& t : times) t -= times.front();
  return times;
}

std::string Probe(const std::string& clip, const std::string& entries) {
  std::string out = Output(std::string(KX_FFPROBE) + " -v error -select_streams v:0 -show_entries " + entries +
                           " -of default=nw=1:nk=1 '" + clip + "'");
  while (!out.empty() && (out.back() == '\n')) out.pop_back();
  return out;
}

// ffprobe's display size: the stored size, widened by the sample aspect and turned by
// the display matrix.
std::pair<int, int> ProbeDisplaySize(const std::string& clip) {
  std::istringstream in(Probe(clip, "stream=width,height,sample_aspect_ratio:stream_side_data=rotation"));
  int w = 0, h = 0, rotation = 0;
  std::string sar;
  in >> w >> h >> sar >> rotation;
  int num = 1, den = 1;
  if (std::sscanf(sar.c_str(), "%d:%d", &num, &den) != 2 || num == 0 || den == 0) num = den = 1;
  const int display_w = int(std::lround(double(w) * num / den));
  return rotation % 180 != 0 ? std::pair(h, display_w) : std::pair(display_w, h);
}

struct Decoded {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<double> times;
  double end = 0;
};

Decoded Decode(const std::string& clip, const VideoSourceOptions& options = {}) {
  VideoSource video(clip, options);
  Decoded d;
  d.width = video.info().width, d.height = video.info().height;
  std::vector<uint8_t> bgra;
  double time = 0;
  while (video.Next(bgra, time)) {
    d.frames.push_back(bgra);
    d.times.push_back(time);
  }
  d.end = video.end();
  return d;
}

// ffmpeg's frames of the clip as BGRA, every one as decoded (no rate conversion),
// converted with the matrix and range given, exact rounding and full chroma. filters
// come first, the last of them a scale whose flags are to be completed.
std::vector<std::vector<uint8_t>> FfmpegFrames(const std::string& clip, const std::string& decoder,
                                               const std::string& matrix, const std::string& range, int w, int h,
                                               const std::string& filters = "") {
  std::string scale = (filters.empty() ? "scale=flags=" : filters) + "accurate_rnd+full_chroma_int+full_chroma_inp";
  if (!matrix.empty()) scale += ":in_color_matrix=" + matrix + ":in_range=" + range;
  const std::string bytes = Output(std::string(KX_FFMPEG) + " -v error " + decoder + " -i '" + clip + "' -vsync 0 -vf " +
                                   scale + ",format=bgra -f rawvideo -");
  const size_t frame = size_t(w) * h * 4;
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at + frame <= bytes.size(); at += frame)
    frames.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + frame));
  return frames;
}

// Every channel of every frame within a level of FFmpeg's on average, and within 3.
void ExpectColoursOf(const std::vector<std::vector<uint8_t>>& reference, const Decoded& d) {
  ASSERT_EQ(reference.size(), d.frames.size());
  double sum = 0;
  int most = 0;
  size_t count = 0;
  for (size_t k = 0; k < reference.size(); ++k)
    for (size_t i = 0; i < reference[k].size(); ++i) {
      const int diff = std::abs(int(reference[k][i]) - int(d.frames[k][i]));
      sum += diff, most = std::max(most, diff), ++count;
    }
  EXPECT_LE(sum / double(count), 1.0);
  EXPECT_LE(most, 3);
}

struct ClipCase {
  const char* name;
  const char* file;
  std::string make;     // ffmpeg's arguments after the input
  std::string decoder;  // ffmpeg's input options for the reference
  std::string matrix;   // the conversion the reference is told to make; empty: RGB
  std::string range;
  bool alpha = false;   // the alpha varies across the picture
  int width = 0;        // shrunk to this width; 0: as decoded
};

class VideoClips : public ::testing::Test {
 protected:
  Scratch scratch;
};

TEST_F(VideoClips, ColoursSizesAndTimesMatchFfmpeg) {
  const ClipCase cases[] = {
      {"H.264, limited range, BT.709", "h264.mp4",
       "-c:v libx264 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv", "",
       "bt709", "tv"},
      {"MJPEG, yuvj420p full range", "mjpeg.avi", "-c:v mjpeg -pix_fmt yuvj420p -q:v 2", "", "bt601", "pc"},
      {"untagged small H.264 is BT.601", "untagged.mkv", "-c:v libx264 -pix_fmt yuv420p", "", "bt601", "tv"},
      {"10-bit BT.2020", "ten.mkv", "-c:v libx264 -pix_fmt yuv420p10le -colorspace bt2020nc -color_range tv", "",
       "bt2020", "tv"},
      {"4:4:4 BT.709", "444.mkv", "-c:v libx264 -pix_fmt yuv444p -colorspace bt709", "", "bt709", "tv"},
      {"VP9 with alpha", "alpha.webm", "-vf \"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*X/W'\" "
       "-c:v libvpx-vp9 -pix_fmt yuva420p -colorspace bt709", "-c:v libvpx-vp9", "bt709", "tv", true},
      {"PNG in MOV keeps alpha", "png.mov", "-vf \"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='4*Y'\" -c:v png",
       "", "", "", true},
      {"anamorphic, SAR 4:3", "anamorphic.mp4", "-vf setsar=4/3 -c:v libx264 -pix_fmt yuv444p -colorspace bt709", "",
       "bt709", "tv"},
      {"animated PNG with alpha", "anim.apng",
       "-vf \"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='4*X'\" -plays 0 -f apng", "", "", "", true},
      {"variable-rate MKV", "vfr.mkv",
       "-vf \"select='not(mod(n\\,3))+eq(n\\,4)'\" -vsync vfr -c:v libx264 -pix_fmt yuv444p -colorspace bt709", "",
       "bt709", "tv"},
      {"H.264 shrunk", "shrunk.mp4", "-c:v libx264 -pix_fmt yuv420p -colorspace bt709 -color_range tv", "", "bt709",
       "tv", false, 40},
      {"MJPEG shrunk", "shrunk.avi", "-c:v mjpeg -pix_fmt yuvj420p -q:v 2", "", "bt601", "pc", false, 40},
      {"10-bit shrunk", "shrunk10.mkv", "-c:v libx264 -pix_fmt yuv420p10le -colorspace bt2020nc -color_range tv", "",
       "bt2020", "tv", false, 40},
      {"VP9 with alpha shrunk", "shrunk.webm",
       "-vf \"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*X/W'\" -c:v libvpx-vp9 -pix_fmt yuva420p "
       "-colorspace bt709", "-c:v libvpx-vp9", "bt709", "tv", true, 40},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clip = scratch / c.file;
    Ffmpeg(Testsrc() + " " + c.make + " '" + clip + "'");
    VideoSourceOptions options;
    options.width = c.width;
    const Decoded d = Decode(clip, options);
    auto [w, h] = ProbeDisplaySize(clip);
    if (c.width > 0) h = int(std::lround(double(h) * c.width / w)), w = c.width;
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);

    const std::vector<double> times = ProbeTimes(clip);
    ASSERT_EQ(d.times.size(), times.size());
    for (size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(d.times[k], times[k], kTimeSlack) << "frame " << k;

    // Scaling for the sample aspect is not FFmpeg's to match here: the colours are
    // held on square-pixel clips.
    if (std::string(c.file) == "anamorphic.mp4") continue;
    const std::string shrink = "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=area+";
    ExpectColoursOf(FfmpegFrames(clip, c.decoder, c.matrix, c.range, w, h, c.width > 0 ? shrink : ""), d);
    uint8_t least_alpha = 255;
    for (const auto& frame : d.frames)
      for (size_t i = 3; i < frame.size(); i += 4) least_alpha = std::min(least_alpha, frame[i]);
    EXPECT_EQ(least_alpha < 128, c.alpha);
  }
}

// Turned, cropped and shrunk as FFmpeg turns (its automatic transpose), crops and
// shrinks (area averaging) the same frames.
TEST_F(VideoClips, RotationCropAndShrinkAreAppliedAsFfmpegApplies) {
  VideoSourceOptions shrunk, cropped, cropped_turned;
  shrunk.width = 24;
  cropped.crop = {40, 30, 6, 4}, cropped.width = 20;
  cropped_turned.crop = {30, 40, 4, 6}, cropped_turned.width = 15;
  const struct {
    const char* name;
    const char* pix_fmt;
    int rotate;  // the container's rotation tag, degrees
    VideoSourceOptions options;
    std::string filters;  // FFmpeg's, before its conversion to BGRA
    int width, height;
  } cases[] = {
      {"turned", "yuv444p", 90, {}, "", 48, 64},
      {"turned and shrunk", "yuv420p", 90, shrunk, "scale=24:32:flags=area+", 24, 32},
      {"cropped and shrunk", "yuv420p", 0, cropped, "crop=40:30:6:4,scale=20:15:flags=area+", 20, 15},
      {"upside down, cropped and shrunk", "yuv420p", 180, cropped, "crop=40:30:6:4,scale=20:15:flags=area+", 20, 15},
      {"turned, cropped and shrunk", "yuv420p", 90, cropped_turned, "crop=30:40:4:6,scale=15:20:flags=area+", 15, 20},
      {"turned back, cropped and shrunk", "yuv420p", 270, cropped_turned, "crop=30:40:4:6,scale=15:20:flags=area+",
       15, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain = scratch / "plain.mp4", clip = scratch / "turned.mp4";
    Ffmpeg(Testsrc() + " -c:v libx264 -pix_fmt " + c.pix_fmt + " -colorspace bt709 '" + plain + "'");
    Ffmpeg("-i '" + plain + "' -c copy -metadata:s:v:0 rotate=" + std::to_string(c.rotate) + " '" + clip + "'");
    const Decoded d = Decode(clip, c.options);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    if (c.options.width == 0) {
      EXPECT_EQ(std::pair(d.width, d.height), ProbeDisplaySize(clip));
    }
    ExpectColoursOf(FfmpegFrames(clip, "", "bt709", "tv", c.width, c.height, c.filters), d);
  }
}

// A GIF whose frames rely on disposal: each a small image over what the one before left
// (or cleared), composed as giflib's reading composes them.
TEST_F(VideoClips, GifFramesComeComposedAsAViewerShowsThem) {
  const std::string gif = scratch / "disposal.gif";
  Ffmpeg(Testsrc() + " -vf \"split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse\" "
         "-gifflags +offsetting+transdiff '" + gif + "'");
  const kxtest::Screens screens = kxtest::DecodeGifFile(gif);
  const Decoded d = Decode(gif);
  ASSERT_EQ(d.frames.size(), screens.rgba.size());
  for (size_t k = 0; k < d.frames.size(); ++k) {
    size_t differing = 0;
    for (size_t i = 0; i < d.frames[k].size(); i += 4)
      if (screens.rgba[k][i + 3] != 0 &&
          (d.frames[k][i] != screens.rgba[k][i + 2] || d.frames[k][i + 1] != screens.rgba[k][i + 1] ||
           d.frames[k][i + 2] != screens.rgba[k][i]))
        ++differing;
    EXPECT_EQ(differing, 0u) << "frame " << k;
  }
}

// Frames with transparent pixels, as the GIF writer codes them: each image drawn whole
// and cleared afterwards (disposal 2), so what a frame leaves transparent must not show
// the frame before.
TEST_F(VideoClips, GifDisposalClearsWhatTheFrameBeforeDrew) {
  const std::string gif = scratch / "cleared.gif";
  constexpr int kSide = 16;
  {
    kestrix::media::GifWriterOptions o;
    o.width = o.height = kSide;
    std::ofstream out(gif, std::ios::binary);
    kestrix::media::GifWriter writer(
        o, [&out](const uint8_t* d, size_t n) { out.write(reinterpret_cast<const char*>(d), std::streamsize(n)); });
    for (int k = 0; k < 4; ++k) {
      std::vector<uint8_t> bgra(kSide * kSide * 4, 0);
      for (int y = 0; y < kSide; ++y)
        for (int x = 4 * k; x < 4 * k + 4; ++x) {
          uint8_t* p = &bgra[(size_t(y) * kSide + x) * 4];
          p[0] = uint8_t(60 * k), p[1] = 200, p[2] = uint8_t(250 - 60 * k), p[3] = 255;
        }
      writer.Add(bgra.data(), bgra.size());
    }
    writer.Finish();
  }
  const kxtest::Screens screens = kxtest::DecodeGifFile(gif);
  const Decoded d = Decode(gif);
  ASSERT_EQ(d.frames.size(), screens.rgba.size());
  for (size_t k = 0; k < d.frames.size(); ++k)
    for (size_t i = 0; i < d.frames[k].size(); i += 4) {
      const bool shows = screens.rgba[k][i + 3] != 0;
      ASSERT_EQ(d.frames[k][i + 3] != 0, shows) << "frame " << k << " pixel " << i / 4;
      if (shows) {
        ASSERT_EQ(d.frames[k][i + 1], screens.rgba[k][i + 1]) << "frame " << k << " pixel " << i / 4;
      }
    }
}

TEST_F(VideoClips, TrimStartsAtTheFrameShowingThenAndEndsOnTime) {
  const std::string clip = scratch / "trim.mkv";
  Ffmpeg(Testsrc("64x48", 10, 3) + " -c:v libx264 -g 10 -pix_fmt yuv444p -colorspace bt709 '" + clip + "'");
  const Decoded whole = Decode(clip);
  VideoSourceOptions o;
  o.start = 1.45;  // inside the frame at 1.4, four frames after the key frame at 1.0
  o.duration = 0.5;
  const Decoded part = Decode(clip, o);
  ASSERT_EQ(part.frames.size(), 6u);  // 1.4, 1.5 ... 1.9, which shows until the end at 1.95
  EXPECT_EQ(part.frames[0], whole.frames[14]);
  EXPECT_EQ(part.frames[1], whole.frames[15]);
  EXPECT_NEAR(part.times[0], 0, kTimeSlack);
  EXPECT_NEAR(part.times[1], 0.05, kTimeSlack);
  EXPECT_NEAR(part.end, 0.5, kTimeSlack);
  EXPECT_NEAR(whole.end, 3.0, kTimeSlack);
}

TEST_F(VideoClips, CropAndWidthGiveTheSizeAskedFor) {
  const std::string clip = scratch / "size.mp4";
  Ffmpeg(Testsrc("320x240") + " -c:v libx264 -pix_fmt yuv420p '" + clip + "'");
  VideoSourceOptions o;
  o.crop = {160, 120, 80, 60};
  o.width = 80;
  const Decoded d = Decode(clip, o);
  EXPECT_EQ(d.width, 80);
  EXPECT_EQ(d.height, 60);
  o = {};
  o.height = 101;
  const Decoded e = Decode(clip, o);
  EXPECT_EQ(e.width, 135);  // 101 * 4 / 3 = 134.67
  EXPECT_EQ(e.height, 101);
}

struct BadCase {
  const char* name;
  std::string make;  // a shell command making {f}; empty: an ffmpeg clip of make_args
  const char* file;
  ErrorKind kind;
  const char* message;
  VideoSourceOptions options;
};

TEST_F(VideoClips, BadFilesAreRefusedWithWhatTheyHold) {
  const std::string good = scratch / "good.mp4";
  Ffmpeg(Testsrc() + " -c:v libx264 '" + good + "'");
  VideoSourceOptions late;
  late.start = 5;
  VideoSourceOptions outside;
  outside.crop = {64, 48, 1, 0};
  VideoSourceOptions huge;
  huge.width = 20000;
  huge.maxSide = 10000;
  const BadCase cases[] = {
      {"a text file", "printf 'just some notes\\n' > {f}", "notes.mp4", ErrorKind::kFormat,
       "not a video or image file the libraries read (text starting \"just some notes\")", {}},
      {"audio only", std::string(KX_FFMPEG) + " -v error -f lavfi -i sine=d=0.5 {f}", "sound.mp3", ErrorKind::kFormat,
       "has no video stream (it holds audio mp3)", {}},
      // The AVI's two FOURCCs of the codec renamed to one no decoder knows; FFV1, whose
      // bitstream FFmpeg does not recognise by content either.
      {"a codec nobody decodes",
       std::string(KX_FFMPEG) + " -v error " + Testsrc() + " -c:v ffv1 {f} && perl -pi -e 's/FFV1/QZXW/g' {f}",
       "odd.avi", ErrorKind::kFormat, "a codec the libraries cannot decode (none, tag QZXW)", {}},
      {"a start past the end", "cp '" + good + "' {f}", "late.mp4", ErrorKind::kArgument, "(1.000 s long)", late},
      {"a crop outside the picture", "cp '" + good + "' {f}", "crop.mp4", ErrorKind::kArgument,
       "the crop 64x48+1+0 lies outside the 64x48 picture", outside},
      {"frames too large", "cp '" + good + "' {f}", "huge.mp4", ErrorKind::kFormat, "larger than 10000 pixels", huge},
      {"a missing file", "true", "missing.mp4", ErrorKind::kSystem, "cannot open", {}},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = scratch / c.file;
    std::string make = c.make;
    for (size_t at; (at = make.find("{f}")) != std::string::npos;) make.replace(at, 3, "'" + file + "'");
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    try {
      Decode(file, c.options);
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_EQ(int(e.kind()), int(c.kind)) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Damage keeps every frame that can be decoded, and says what happened.
// A GIF of every decoded frame placed by the timeline, as a caller that decodes and
// converts each frame itself would make it.
std::vector<uint8_t> GifOfEveryFrame(const Decoded& d, double fps) {
  GifWriterOptions o;
  o.width = d.width, o.height = d.height, o.threads = 2;
  std::vector<uint8_t> gif;
  GifWriter writer(o, [&gif](const uint8_t* data, size_t size) { gif.insert(gif.end(), data, data + size); });
  FrameTimeline timeline(fps);
  for (size_t i = 0; i < d.frames.size(); ++i) {
    const bool last = i + 1 == d.frames.size();
    const auto start = timeline.Place(d.times[i], last ? d.end : d.times[i + 1]);
    if (start) writer.AddAt(*start, d.frames[i].data(), d.frames[i].size());
  }
  writer.FinishAt(timeline.End(d.end));
  return gif;
}

std::vector<uint8_t> GifThroughSource(const std::string& clip, VideoSourceOptions options, size_t threads,
                                      double fps) {
  options.threads = threads;
  VideoSource video(clip, options);
  GifWriterOptions o;
  o.width = video.info().width, o.height = video.info().height, o.threads = 2;
  std::vector<uint8_t> gif;
  GifWriter writer(o, [&gif](const uint8_t* data, size_t size) { gif.insert(gif.end(), data, data + size); });
  writer.FinishAt(kestrix::media::AddVideoFrames(video, writer, fps));
  return gif;
}

// Resampling leaves B frames that show at no tick undecoded and converts the others on
// the source's threads: the GIF must be the one every frame decoded gives, on one
// thread or many.
TEST_F(VideoClips, GifIsTheSameWithFramesPassedOverAndOnAnyThreads) {
  const std::string clip = scratch / "bframes.mp4";
  Ffmpeg(Testsrc("160x90", 30, 3) + " -c:v libx264 -bf 3 -b_strategy 0 -pix_fmt yuv420p '" + clip + "'");
  VideoSourceOptions scaled;
  scaled.width = 96;
  VideoSourceOptions trimmed;
  trimmed.start = 1.05, trimmed.duration = 1.2;
  trimmed.crop = {120, 80, 20, 5};
  const struct {
    const char* name;
    VideoSourceOptions options;
    double fps;
  } cases[] = {{"half the rate, scaled", scaled, 15}, {"an uneven rate, scaled", scaled, 12},
               {"trimmed inside a group of pictures and cropped", trimmed, 10},
               {"the source's own times", scaled, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> reference = GifOfEveryFrame(Decode(clip, c.options), c.fps);
    for (const size_t threads : {1, 2, 8}) EXPECT_EQ(GifThroughSource(clip, c.options, threads, c.fps), reference);
  }
}

TEST_F(VideoClips, TruncatedAndDamagedFilesKeepTheirFrames) {
  const std::string clip = scratch / "long.mkv", cut = scratch / "cut.mkv", damaged = scratch / "damaged.ts";
  Ffmpeg(Testsrc("64x48", 10, 4) + " -c:v libx264 -g 5 '" + clip + "'");
  fs::copy_file(clip, cut);
  fs::resize_file(cut, fs::file_size(clip) / 2);
  VideoSource shortened(cut, {});
  std::vector<uint8_t> bgra;
  double time = 0;
  size_t frames = 0;
  while (shortened.Next(bgra, time)) ++frames;
  EXPECT_TRUE(shortened.truncated());
  EXPECT_GT(frames, 5u);
  EXPECT_LT(frames, 35u);

  // Bytes overwritten in the middle of an MPEG-TS stream: a packet or two the decoder
  // refuses or patches.
  Ffmpeg("-i '" + clip + "' -c copy '" + damaged + "'");
  {
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    const auto size = fs::file_size(damaged);
    for (auto at = size / 3; at < size / 3 + 2000; at += 188) {
      f.seekp(std::streamoff(at + 20));
      f.write("\xff\x00\x13\x37\xde\xad\xbe\xef\x00\x00\x00\x00", 12);
    }
  }
  VideoSource hurt(damaged, {});
  frames = 0;
  while (hurt.Next(bgra, time)) ++frames;
  EXPECT_GT(hurt.damagedPackets(), 0u);
  EXPECT_GT(frames, 30u);
  EXPECT_FALSE(hurt.truncated());
}

}  // namespace
