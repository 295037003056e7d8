// GifWriter's pictures as giflib decodes them, held against the source frames shown at
// the same times: exact where the colours fit, close to the source where they do not,
// steady where the source is, and alpha kept or flattened as asked. Screen recordings,
// whose unchanged pixels the writer sends either way, are read by Pillow too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gif/command_output.h"
#include "gif_decoder.h"
#include "gif_frames.h"
#include "gif/lossy_mapper.h"
#include "kestrix/media/gif_writer.h"

namespace {

using kestrix::media::GifDither;
using kestrix::media::GifTransparency;
using kestrix::media::GifWriter;
using kestrix::media::GifWriterOptions;
using kxtest::Frame;
using kxtest::Rgb;

constexpr double kFps = 25;

std::vector<uint8_t> WriteGif(GifWriterOptions o, const std::vector<Frame>& clip) {
  o.width = clip[0].width, o.height = clip[0].height, o.fps = kFps;
  std::vector<uint8_t> out;
  GifWriter writer(o, [&out](const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); });
  for (const auto& f : clip) writer.Add(f.bgra.data(), f.bgra.size());
  writer.Finish();
  return out;
}

std::vector<Rgb> ShownColours(const std::vector<uint8_t>& rgba) {
  std::vector<Rgb> out;
  for (size_t i = 0; i < rgba.size(); i += 4) out.push_back(Rgb{rgba[i], rgba[i + 1], rgba[i + 2]});
  return out;
}

std::vector<Rgb> Colours(const Frame& f) {
  std::vector<Rgb> out;
  for (size_t i = 0; i < f.Pixels(); ++i) out.push_back(f.At(i));
  return out;
}

// The screens at the clip's frame times, one a source frame.
std::vector<std::vector<uint8_t>> Shown(const std::vector<uint8_t>& gif, const std::vector<Frame>& clip) {
  const kxtest::Screens screens = kxtest::DecodeGif(gif);
  EXPECT_EQ(screens.width, clip[0].width);
  auto shown = kxtest::AtFrameTimes(screens, clip.size(), kFps);
  EXPECT_EQ(shown.size(), clip.size());
  return shown;
}

// A frame shifted left by dx columns, wrapping: the same colours in a new place.
Frame Rolled(const Frame& f, int dx) {
  Frame out(f.width, f.height);
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const size_t from = (size_t(y) * f.width + size_t((x + dx) % f.width)) * 4;
      std::copy_n(&f.bgra[from], 4, &out.bgra[(size_t(y) * f.width + x) * 4]);
    }
  return out;
}

std::vector<Frame> RollingClip(const Frame& f, int frames, int step) {
  std::vector<Frame> clip;
  for (int k = 0; k < frames; ++k) clip.push_back(Rolled(f, k * step));
  return clip;
}

// A ball crossing a gradient, and a gradient fading up from black: the smooth areas
// where a GIF bands or flickers.
std::vector<Frame> BallClip() {
  std::vector<Frame> clip;
  for (int k = 0; k < 16; ++k) {
    Frame f = kxtest::Gradient(160, 96);
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        const double d = std::hypot(x - 24 - 7 * k, y - 48);
        if (d < 18) {
          const double light = 1 - d / 18 * 0.7;  // a shaded ball: many colours of its own
          f.Set(x, y, Rgb{uint8_t(250 * light), uint8_t(140 * light), uint8_t(30 * light)});
        }
      }
    clip.push_back(std::move(f));
  }
  return clip;
}

std::vector<Frame> FadeClip() {
  std::vector<Frame> clip;
  const Frame full = kxtest::Gradient(160, 96);
  for (int k = 0; k < 16; ++k) {
    Frame f = full;
    for (size_t i = 0; i < f.bgra.size(); i += 4)
      for (int c = 0; c < 3; ++c) f.bgra[i + c] = uint8_t(full.bgra[i + c] * (k + 1) / 16);
    clip.push_back(std::move(f));
  }
  return clip;
}

// Noise over a gradient, as a photograph's grain: the left third still, the rest panned.
std::vector<Frame> GrainClip() {
  Frame grain = kxtest::Gradient(160, 96);
  uint32_t state = 1;
  for (size_t i = 0; i < grain.bgra.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    if (i % 4 != 3) grain.bgra[i] = uint8_t(std::clamp(int(grain.bgra[i]) + int(state >> 27) - 16, 0, 255));
  }
  std::vector<Frame> clip = RollingClip(grain, 12, 3);
  for (Frame& f : clip)
    for (int y = 0; y < f.height; ++y)
      std::copy_n(&grain.bgra[size_t(y) * f.width * 4], f.width / 3 * 4, &f.bgra[size_t(y) * f.width * 4]);
  return clip;
}

double MeanBlurredError(const std::vector<Frame>& clip, const std::vector<std::vector<uint8_t>>& shown) {
  double total = 0;
  for (size_t k = 0; k < shown.size(); ++k) total += kxtest::BlurredError(clip[k], ShownColours(shown[k]));
  return total / double(shown.size());
}

// Pixels the source left as they were that the GIF shows changed.
size_t Flickered(const std::vector<Frame>& clip, const std::vector<std::vector<uint8_t>>& shown) {
  size_t flickered = 0;
  for (size_t k = 1; k < shown.size(); ++k)
    for (size_t i = 0; i < clip[k].Pixels(); ++i)
      if (std::memcmp(&clip[k].bgra[i * 4], &clip[k - 1].bgra[i * 4], 4) == 0)
        flickered += std::memcmp(&shown[k][i * 4], &shown[k - 1][i * 4], 4) != 0;
  return flickered;
}

// Screen recordings of few colours. A terminal scrolling text: each frame the text moves
// up a line and a new line comes in, so the background stays unchanged in scattered
// places. A window dragged over a patterned desktop, its own text still.
std::vector<Frame> ScrollingText() {
  constexpr int kW = 240, kH = 160, kLine = 8, kLines = kH / kLine + 12;
  const Rgb paper{250, 250, 245}, ink{20, 30, 40};
  std::mt19937 random(4);
  std::vector<std::vector<bool>> lines(kLines, std::vector<bool>(size_t(kW) * kLine));
  for (auto& line : lines)
    for (int glyph = 0; glyph < kW / 6 - int(random() % 12); ++glyph)
      for (int y = 1; y < kLine - 1; ++y)
        for (int x = 0; x < 5; ++x) line[size_t(y) * kW + size_t(glyph * 6 + x)] = random() % 3 == 0;
  std::vector<Frame> clip;
  for (int k = 0; k < 12; ++k) {
    Frame f = kxtest::Filled(kW, kH, paper);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (lines[size_t(k + y / kLine)][size_t(y % kLine) * kW + size_t(x)]) f.Set(x, y, ink);
    clip.push_back(std::move(f));
  }
  return clip;
}

std::vector<Frame> DraggedWindow() {
  constexpr int kW = 200, kH = 150;
  const Rgb tiles[] = {{30, 90, 160}, {40, 110, 180}, {200, 160, 60}}, window{236, 236, 236}, text{0, 0, 0};
  std::vector<Frame> clip;
  for (int k = 0; k < 12; ++k) {
    Frame f(kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) f.Set(x, y, tiles[(x / 9 + y / 7 + x * y % 5) % 3]);
    const int left = 10 + 9 * k, top = 20 + 5 * k;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x) f.Set(left + x, top + y, (y % 10 > 6 && x % 7 < 4) ? text : window);
    clip.push_back(std::move(f));
  }
  return clip;
}

// A dithered capture of many colours, larger than the frames the writer codes every way:
// runs of six pixels of one colour, each pixel the next colour up in one frame in four at
// random, so that most pixels keep their colour, scattered over the whole frame (masking
// them makes more transitions, not fewer, so the writer judges the ways of sending them
// on a band of rows; masked and the choice within spans won there). 200 colours: they come back
// exactly.
std::vector<Frame> SpeckledCapture() {
  constexpr int kW = 320, kH = 240, kColours = 200;
  std::mt19937 random(9);
  std::vector<Frame> clip;
  for (int k = 0; k < 6; ++k) {
    Frame f(kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int colour = (x / 6 + y * 7) % (kColours - 1) + int(random() % 4 == 0);
        f.Set(x, y, Rgb{uint8_t(colour), uint8_t(255 - colour), uint8_t(colour * 7 % 256)});
      }
    clip.push_back(std::move(f));
  }
  return clip;
}

// Pillow's pictures, one a frame of the GIF, as colours.
std::vector<std::vector<Rgb>> PillowShown(const std::vector<uint8_t>& gif, const std::string& name) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kestrix-writer-" + std::to_string(getpid()) + "-" + name + ".gif");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(gif.data()), std::streamsize(gif.size()));
  const std::string out =
      kx::test::CommandOutput("/usr/bin/python3 " KX_SOURCE_DIR "/tests/gif/pillow_read.py " + path.string());
  std::filesystem::remove(path);
  auto bytes = [](const std::string& hex) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
  };
  std::istringstream lines(out);
  std::string line, word, value, box, canvas;
  std::vector<uint8_t> palette;
  std::vector<std::vector<Rgb>> shown;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    int x0, y0, x1, y1;
    if (!(fields >> word)) continue;
    if (word == "palette" && fields >> value) palette = bytes(value);
    if (word == "frame" && fields >> x0 >> y0 >> x1 >> y1 >> box >> canvas) {
      std::vector<Rgb> colours;
      for (uint8_t i : bytes(canvas))
        colours.push_back(size_t(i) * 3 + 2 < palette.size() ? Rgb{palette[i * 3u], palette[i * 3u + 1], palette[i * 3u + 2]}
                                                             : Rgb{1, 2, 3});
      shown.push_back(std::move(colours));
    }
  }
  return shown;
}

TEST(GifWriterPictures, ScreenRecordingsComeBackExactly) {
  struct Case {
    const char* name;
    std::vector<Frame> clip;
  };
  const Case cases[] = {
      {"scrolling-text", ScrollingText()}, {"dragged-window", DraggedWindow()}, {"speckled", SpeckledCapture()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> gif = WriteGif(GifWriterOptions(), c.clip);
    const auto shown = Shown(gif, c.clip);
    for (size_t k = 0; k < shown.size(); ++k) EXPECT_TRUE(ShownColours(shown[k]) == Colours(c.clip[k])) << "frame " << k;
    const auto pillow = PillowShown(gif, c.name);
    ASSERT_EQ(pillow.size(), c.clip.size());
    for (size_t k = 0; k < pillow.size(); ++k) EXPECT_TRUE(pillow[k] == Colours(c.clip[k])) << "Pillow, frame " << k;
  }
}

TEST(GifWriterPictures, ColoursThatFitComeBackExactly) {
  const kxtest::Frame bars = kxtest::SmpteBars(), ramp = kxtest::GreyRamp(16);
  struct Case {
    const char* name;
    std::vector<Frame> clip;
  };
  const Case cases[] = {
      {"190-colour bars, rolling", RollingClip(bars, 6, 19)},
      {"256-level grey ramp, rolling", RollingClip(ramp, 6, 5)},
  };
  for (const auto& c : cases)
    for (GifDither dither : {GifDither::kNone, GifDither::kOrdered, GifDither::kDiffusion}) {
      SCOPED_TRACE(std::string(c.name) + ", dither " + std::to_string(int(dither)));
      GifWriterOptions o;
      o.dither = dither;
      const auto shown = Shown(WriteGif(o, c.clip), c.clip);
      for (size_t k = 0; k < shown.size(); ++k) EXPECT_TRUE(ShownColours(shown[k]) == Colours(c.clip[k])) << "frame " << k;
    }
}

// The error after a light blur (how dithering is seen), frames matched by time and
// averaged over the clip, within FFmpeg's on the same clips: found once by running
// FFmpeg 5.1's default two-pass recipe (split, palettegen, paletteuse with its default
// sierra2_4a diffusion) on these frames at 25 fps, decoding its GIF with this test's
// decoder and measuring it the same way, which gave 0.685 on the ball and 1.554 on the
// fade (this writer: 0.48 and 1.47). Pixels the source leaves unchanged from one frame
// to the next never change in the GIF; FFmpeg changed 12.9 % of them on the ball.
TEST(GifWriterPictures, CloseToTheSourceAndSteadyWhereItIs) {
  struct Case {
    const char* name;
    std::vector<Frame> clip;
    double bound;
  };
  const Case cases[] = {
      {"ball over a gradient", BallClip(), 0.685},
      {"fading gradient", FadeClip(), 1.554},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shown = Shown(WriteGif(GifWriterOptions{}, c.clip), c.clip);
    ASSERT_EQ(shown.size(), c.clip.size());
    EXPECT_LE(MeanBlurredError(c.clip, shown), c.bound);
    EXPECT_EQ(Flickered(c.clip, shown), 0u);
  }
}

// A ball crossing a field of colour: first a bright gradient, then from frame `cut` on
// a dark one of other hues, as a clip cut from one shot to the next, under a corner that
// stays as it was (a caption). Frames large enough that a table of 256 colours is a small
// part of each.
std::vector<Frame> TwoShotsClip(int frames, int cut) {
  constexpr int kWidth = 320, kHeight = 192;
  std::vector<Frame> clip;
  for (int k = 0; k < frames; ++k) {
    Frame f = kxtest::Gradient(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        if (k >= cut && (x >= 32 || y >= 32))
          f.Set(x, y, Rgb{uint8_t(20 + x / 8), uint8_t(10 + y / 6), uint8_t(60 + x / 4)});
        const double d = std::hypot(x - 40 - 11 * k, y - 96);
        if (d < 30) {
          const double light = 1 - d / 30 * 0.7;
          f.Set(x, y, Rgb{uint8_t(250 * light), uint8_t(140 * light), uint8_t(30 * light)});
        }
      }
    clip.push_back(std::move(f));
  }
  return clip;
}

// A new colour table for each scene of its own colours: exact where each scene's colours
// fit, though the clip's do not (bars of 190 colours, then a ramp of 255 others), with
// the palette from every frame or, streamed, from each scene's first frames; and so with
// a corner of transparent pixels, which keeps an index of each table back.
TEST(GifWriterPictures, EachSceneHasATableOfItsOwnColours) {
  const Frame bars = kxtest::SmpteBars();
  Frame ramp(bars.width, bars.height);
  for (int y = 0; y < ramp.height; ++y)
    for (int x = 0; x < ramp.width; ++x) {
      const int v = x * 255 / ramp.width;
      ramp.Set(x, y, Rgb{uint8_t(v / 4), uint8_t(255 - v / 2), uint8_t(v)});
    }
  std::vector<Frame> clip = RollingClip(bars, 4, 19);
  for (Frame& f : RollingClip(ramp, 4, 11)) clip.push_back(std::move(f));
  for (bool holes : {false, true}) {
    std::vector<Frame> source = clip;
    if (holes)
      for (Frame& f : source)
        for (int y = 0; y < 12; ++y)
          for (int x = 0; x < 20; ++x) f.Set(x, y, Rgb{0, 0, 0}, 0);
    for (std::optional<size_t> sampled : {std::optional<size_t>(), std::optional<size_t>(2)}) {
      SCOPED_TRACE(std::string(holes ? "transparent corner, " : "") +
                   (sampled ? "palette from each scene's first 2 frames" : "palette from every frame"));
      GifWriterOptions o;
      o.paletteFrames = sampled;
      const std::vector<uint8_t> gif = WriteGif(o, source);
      const kxtest::Screens screens = kxtest::DecodeGif(gif);
      ASSERT_EQ(screens.local.size(), source.size());
      for (size_t k = 4; k < source.size(); ++k) EXPECT_TRUE(screens.local[k]) << "frame " << k;
      const auto shown = Shown(gif, source);
      for (size_t k = 0; k < shown.size(); ++k)
        for (size_t i = 0; i < source[k].Pixels(); ++i) {
          const Rgb want = source[k].At(i);
          const uint8_t* got = &shown[k][i * 4];
          const bool right = source[k].Alpha(i) == 0
                                 ? got[3] == 0
                                 : got[3] == 255 && got[0] == want.r && got[1] == want.g && got[2] == want.b;
          if (!right) ADD_FAILURE() << "frame " << k << " pixel " << i;
          if (!right) break;
        }
    }
  }
}

// Within a scene of more colours than the palette, and across the cut to the next shot,
// which brings a table of its own, what the source leaves unchanged stays unchanged.
TEST(GifWriterPictures, SteadyWithinAndAcrossScenes) {
  constexpr int kCut = 8;
  const std::vector<Frame> clip = TwoShotsClip(14, kCut);
  const std::vector<uint8_t> gif = WriteGif(GifWriterOptions{}, clip);
  const kxtest::Screens screens = kxtest::DecodeGif(gif);
  ASSERT_EQ(screens.local.size(), clip.size());
  EXPECT_TRUE(screens.local[kCut]);
  const auto shown = Shown(gif, clip);
  size_t steady = 0, flickered = 0;
  for (size_t k = 1; k < shown.size(); ++k) {
    for (size_t i = 0; i < clip[k].Pixels(); ++i) {
      if (std::memcmp(&clip[k].bgra[i * 4], &clip[k - 1].bgra[i * 4], 4) != 0) continue;
      ++steady;
      flickered += std::memcmp(&shown[k][i * 4], &shown[k - 1][i * 4], 4) != 0;
    }
  }
  EXPECT_GT(steady, 0u);
  EXPECT_EQ(flickered, 0u) << "of " << steady;
}

// Alpha is kept by default: pixels below the threshold show nothing, the rest their
// exact colour; without transparency they are blended onto the background colour.
TEST(GifWriterPictures, AlphaKeptOrFlattened) {
  Frame f = kxtest::Filled(32, 16, Rgb{200, 100, 50});
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) f.Set(x, y, Rgb{200, 100, 50}, x < 4 ? 0 : 127);
  for (int y = 0; y < 16; ++y)
    for (int x = 8; x < 12; ++x) f.Set(x, y, Rgb{10, 20, 30}, 128);
  const std::vector<Frame> clip = {f, Rolled(f, 4), f};

  const auto kept = Shown(WriteGif(GifWriterOptions{}, clip), clip);
  for (size_t k = 0; k < clip.size(); ++k)
    for (size_t i = 0; i < clip[k].Pixels(); ++i) {
      const Rgb want = clip[k].At(i);
      const uint8_t* got = &kept[k][i * 4];
      if (clip[k].Alpha(i) < 128) {
        EXPECT_EQ(got[3], 0) << "frame " << k << " pixel " << i;
      } else {
        EXPECT_TRUE(got[3] == 255 && got[0] == want.r && got[1] == want.g && got[2] == want.b)
            << "frame " << k << " pixel " << i;
      }
    }

  GifWriterOptions flat;
  flat.transparency = GifTransparency::kNone;
  flat.background[0] = 0, flat.background[1] = 0, flat.background[2] = 255;
  const auto flattened = Shown(WriteGif(flat, clip), clip);
  const uint8_t* clear = &flattened[0][0];             // alpha 0: the background
  const uint8_t* half = &flattened[0][4 * 4];          // alpha 127 over blue
  const uint8_t* most = &flattened[0][8 * 4];          // alpha 128 of {10, 20, 30} over blue
  EXPECT_TRUE(clear[0] == 0 && clear[1] == 0 && clear[2] == 255 && clear[3] == 255);
  EXPECT_TRUE(half[0] == 100 && half[1] == 50 && half[2] == 153) << int(half[0]) << " " << int(half[2]);
  EXPECT_TRUE(most[0] == 5 && most[1] == 10 && most[2] == 142) << int(most[0]) << " " << int(most[2]);
}

// Lossy coding at every level: what giflib shows stays steady where the source is, each
// pixel within the level's deviation of what the lossless GIF shows, the blurred error
// near the lossless one's (the error is diffused: the budgets are tens of levels, the
// blurred error added a level or two at the most), and the file smaller where the
// colours are many and close.
TEST(GifWriterPictures, LossyStaysSteadyAndNearTheLossless) {
  struct Case {
    const char* name;
    std::vector<Frame> clip;
    double most_blurred_error_added;  // at the highest level, in proportion below it
  };
  const Case cases[] = {
      {"ball over a gradient", BallClip(), 2.0},
      {"panned grain", GrainClip(), 2.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> lossless = WriteGif(GifWriterOptions{}, c.clip);
    const auto exact = Shown(lossless, c.clip);
    const double lossless_error = MeanBlurredError(c.clip, exact);
    size_t last_size = lossless.size();
    for (int level : {25, 50, 75, 100}) {
      SCOPED_TRACE(level);
      GifWriterOptions o;
      o.lossy = level;
      const std::vector<uint8_t> gif = WriteGif(o, c.clip);
      const auto shown = Shown(gif, c.clip);
      ASSERT_EQ(shown.size(), exact.size());
      EXPECT_EQ(Flickered(c.clip, shown), 0u);
      int furthest = 0;
      for (size_t k = 0; k < shown.size(); ++k)
        for (size_t i = 0; i < shown[k].size(); ++i)
          furthest = std::max(furthest, std::abs(int(shown[k][i]) - int(exact[k][i])));
      EXPECT_LE(furthest, kestrix::media::gif::LossyMapper::MostDeviation(level));
      EXPECT_LE(MeanBlurredError(c.clip, shown),
                lossless_error + c.most_blurred_error_added * level / kestrix::media::gif::LossyMapper::kMostLevel);
      EXPECT_LE(gif.size(), last_size);
      last_size = gif.size();
    }
    EXPECT_LT(double(last_size), 0.9 * double(lossless.size()));
  }
}

// A sweep of size budgets, from above the lossless GIF to below the smallest: each GIF
// fits, is the size the writer says, shows as many frames without flicker, and gets no
// worse as the budget grows; below the smallest nothing is written.
TEST(GifWriterPictures, MaxSizeIsNeverExceeded) {
  const std::vector<Frame> clip = GrainClip();
  const uint64_t lossless = WriteGif(GifWriterOptions{}, clip).size();
  double last_error = 0;
  // The last budget is below a GIF of one colour.
  for (double share : {0.02, 0.2, 0.4, 0.6, 0.8, 0.95, 1.1, 0.0}) {
    SCOPED_TRACE(share);
    GifWriterOptions o;
    o.maxSize = share ? uint64_t(double(lossless) * share) : 100;
    o.width = clip[0].width, o.height = clip[0].height, o.fps = kFps;
    std::vector<uint8_t> gif;
    GifWriter writer(o, [&gif](const uint8_t* data, size_t size) { gif.insert(gif.end(), data, data + size); });
    for (const auto& f : clip) writer.Add(f.bgra.data(), f.bgra.size());
    if (share == 0) {
      EXPECT_THROW(writer.Finish(), kestrix::media::Error);
      EXPECT_TRUE(gif.empty());
      continue;
    }
    writer.Finish();
    ASSERT_TRUE(writer.sizeChoice());
    EXPECT_EQ(writer.sizeChoice()->bytes, gif.size());
    EXPECT_LE(gif.size(), *o.maxSize);
    const auto shown = Shown(gif, clip);
    EXPECT_EQ(Flickered(clip, shown), 0u);
    const double error = MeanBlurredError(clip, shown);
    if (last_error != 0) {
      EXPECT_LE(error, last_error + 0.05);
    }
    last_error = error;
    if (share > 1) {
      EXPECT_EQ(writer.sizeChoice()->lossy, 0);
    }
  }
}

}  // namespace
