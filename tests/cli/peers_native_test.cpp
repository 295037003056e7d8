// GIFs from the kestrix command decoded by giflib and Pillow and held against the
// frames they were made from; AVIs it wrote to read by FFmpeg's reader.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "cli/command_runner.h"
#include "media/gif_decoder.h"
#include "nlohmann/json.hpp"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb/stb_image_write.h"

namespace {

namespace fs = std::filesystem;
using kxtest::ReadWhole;
using kxtest::RunKestrix;
using kxtest::ScratchDir;
using kxtest::WriteWhole;
using nlohmann::json;

struct Frames {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> rgba;
};

// Colours five bits apart in every channel, so each has a cell of its own in the
// 15-bit inverse table and a palette of them maps back exactly.
uint32_t CellColour(int i) {
  const uint32_t r = uint32_t(i % 32) << 3, g = uint32_t((i / 32 * 5 + i * 7) % 32) << 3,
                 b = uint32_t((i * 11 + 3) % 32) << 3;
  return r | g << 8 | b << 16;
}

// A background and moving rectangles in colours of a small set: the frames change in
// places only, so the frame differencing writes rectangles.
Frames FewColourFrames(int colours, int count) {
  Frames f{64, 48, {}};
  for (int k = 0; k < count; ++k) {
    std::vector<uint8_t> px(size_t(f.width) * f.height * 4);
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        const int band = (x / 4 + y / 4 * 16) % std::max(1, colours - 1);
        const bool box = x >= 4 + 5 * k && x < 20 + 5 * k && y >= 10 && y < 26;
        const uint32_t c = CellColour(box ? colours - 1 : band);
        uint8_t* p = &px[(size_t(y) * f.width + x) * 4];
        p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16), p[3] = 255;
      }
    f.rgba.push_back(std::move(px));
  }
  return f;
}

// Smooth gradients and a moving disc: far more than 256 colours.
Frames ManyColourFrames(int count) {
  Frames f{96, 64, {}};
  for (int k = 0; k < count; ++k) {
    std::vector<uint8_t> px(size_t(f.width) * f.height * 4);
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        uint8_t* p = &px[(size_t(y) * f.width + x) * 4];
        const bool disc = std::hypot(x - 20 - 6 * k, y - 32) < 12;
        p[0] = uint8_t(disc ? 230 : x * 255 / 95);
        p[1] = uint8_t(disc ? 40 + 3 * y : y * 255 / 63);
        p[2] = uint8_t(disc ? 30 : (x + y) * 255 / 158);
        p[3] = 255;
      }
    f.rgba.push_back(std::move(px));
  }
  return f;
}

std::vector<std::string> WritePngs(const Frames& f, const ScratchDir& dir) {
  std::vector<std::string> paths;
  for (size_t k = 0; k < f.rgba.size(); ++k) {
    const std::string path = (dir / ("frame" + std::to_string(k) + ".png")).string();
    EXPECT_NE(stbi_write_png(path.c_str(), f.width, f.height, 4, f.rgba[k].data(), f.width * 4), 0);
    paths.push_back(path);
  }
  return paths;
}

std::string RawBytes(const Frames& f) {
  std::string raw;
  for (const auto& px : f.rgba) raw.append(reinterpret_cast<const char*>(px.data()), px.size());
  return raw;
}

json DecodeWithPillow(const std::string& gif, const Frames& source, const ScratchDir& dir) {
  const auto raw = dir / "source.rgba";
  WriteWhole(raw, RawBytes(source));
  const auto out = dir / "pillow.json";
  const std::string line = std::string(KX_PYTHON3) + " " + KX_TEST_DATA + "/gif_frames.py " + gif + " " +
                           raw.string() + " " + std::to_string(source.width) + " " + std::to_string(source.height) +
                           " >" + out.string();
  EXPECT_EQ(std::system(line.c_str()), 0) << line;
  return json::parse(ReadWhole(out));
}

void ExpectFramesEqual(const kxtest::Screens& d, const Frames& source) {
  ASSERT_EQ(d.rgba.size(), source.rgba.size());
  for (size_t k = 0; k < source.rgba.size(); ++k) EXPECT_TRUE(d.rgba[k] == source.rgba[k]) << "frame " << k;
}

TEST(CliGifPeers, FewColourSourcesComeBackExactly) {
  struct Case {
    const char* name;
    int colours;
    std::vector<std::string> options;
    int depth;
  };
  const Case cases[] = {
      // A palette with room to spare keeps one index for the unchanged pixels of
      // changed rectangles; a full one keeps every colour and does without.
      {"two colours filling the palette, one bit a pixel", 2, {"--colors", "2"}, 1},
      {"two colours and the spare index, two bits", 2, {}, 2},
      {"twelve colours, four bits", 12, {}, 4},
      {"sixteen colours filling the palette", 16, {"--colors", "16"}, 4},
      {"twelve colours, no dithering", 12, {"--dither", "none"}, 4},
      {"twelve colours, ordered dithering", 12, {"--dither", "ordered"}, 4},
      {"twelve colours, whole frames", 12, {"--no-diff"}, 4},
      {"forty colours, six bits", 40, {}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("exact");
    const Frames source = FewColourFrames(c.colours, 6);
    const std::string gif = (dir / "out.gif").string();
    std::vector<std::string> args = {"gif", "-o", gif, "--delay", "8", "--comment", "a longer comment than two bytes"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (const auto& p : WritePngs(source, dir)) args.push_back(p);
    const auto r = RunKestrix(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;

    const kxtest::Screens d = kxtest::DecodeGifFile(gif);
    EXPECT_EQ(d.depth, c.depth);
    EXPECT_EQ(d.comment, "a longer comment than two bytes");
    ExpectFramesEqual(d, source);
    EXPECT_EQ(d.delays, std::vector<int>(source.rgba.size(), 8));
    const bool diff = std::find(c.options.begin(), c.options.end(), "--no-diff") == c.options.end();
    EXPECT_EQ(d.whole.size() > 1 && !d.whole[1], diff);  // only the changed rectangle after the first

    const json pillow = DecodeWithPillow(gif, source, dir);
    EXPECT_EQ(pillow.at("frames"), source.rgba.size());
    EXPECT_EQ(pillow.at("max"), 0);
  }
}

TEST(CliGifPeers, ManyColourSourcesStayClose) {
  // The frames spread their colours over a surface of 256 x 256 levels (red with x,
  // green with y); 256 colours tile it in cells about 16 levels a side, so the nearest
  // colour is at most 8 levels off a channel and 4 on average, and error diffusion
  // spreads up to one more step of noise. A mean error of 8 per channel holds for a
  // sound palette and mapping; a wrong palette or a misplaced frame gives tens.
  constexpr double kMeanErrorBound = 8.0;
  for (const char* dither : {"none", "ordered", "diffusion"}) {
    SCOPED_TRACE(dither);
    ScratchDir dir("close");
    const Frames source = ManyColourFrames(8);
    const std::string gif = (dir / "out.gif").string();
    std::vector<std::string> args = {"gif", "-o", gif, "--fps", "12.5", "--dither", dither};
    for (const auto& p : WritePngs(source, dir)) args.push_back(p);
    ASSERT_EQ(RunKestrix(args, dir).status, 0);

    const json pillow = DecodeWithPillow(gif, source, dir);
    EXPECT_EQ(pillow.at("frames"), source.rgba.size());
    for (int c = 0; c < 3; ++c) EXPECT_LT(pillow.at("mean")[c].get<double>(), kMeanErrorBound) << "channel " << c;

    const kxtest::Screens d = kxtest::DecodeGifFile(gif);
    ASSERT_EQ(d.rgba.size(), source.rgba.size());
    EXPECT_EQ(d.depth, 8);
    EXPECT_EQ(d.delays, (std::vector<int>{8, 8, 8, 8, 8, 8, 8, 8}));  // 12.5 fps: 8 hundredths each
    for (size_t k = 0; k < d.rgba.size(); ++k) {
      double total = 0;
      for (size_t i = 0; i < d.rgba[k].size(); i += 4)
        for (int ch = 0; ch < 3; ++ch) total += std::abs(int(d.rgba[k][i + ch]) - int(source.rgba[k][i + ch]));
      EXPECT_LT(total / double(d.rgba[k].size() / 4 * 3), kMeanErrorBound) << "frame " << k;
    }
  }
}

TEST(CliGifPeers, RawFramesFromAPipe) {
  ScratchDir dir("raw");
  const Frames source = FewColourFrames(12, 5);
  const auto raw = dir / "frames.rgba";
  WriteWhole(raw, RawBytes(source));
  const std::string gif = (dir / "out.gif").string();
  auto r = RunKestrix({"gif", "--raw", "64x48", "--pix-fmt", "rgba", "--fps", "20", "-o", gif, "-"}, dir, raw.string());
  ASSERT_EQ(r.status, 0) << r.err;
  kxtest::Screens d = kxtest::DecodeGifFile(gif);
  ExpectFramesEqual(d, source);
  EXPECT_EQ(d.delays, std::vector<int>(5, 5));

  // The same bytes read as blue-green-red-alpha swap red and blue.
  Frames swapped = source;
  for (auto& px : swapped.rgba)
    for (size_t i = 0; i < px.size(); i += 4) std::swap(px[i], px[i + 2]);
  r = RunKestrix({"gif", "--raw", "64x48", "-o", gif, raw.string()}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectFramesEqual(kxtest::DecodeGifFile(gif), swapped);

  // Input cut inside a frame keeps every complete frame, with a warning that names the
  // cut one; --strict makes it a failure that writes nothing.
  WriteWhole(raw, RawBytes(source).substr(0, 64 * 48 * 4 * 2 + 100));
  const std::string cut = (dir / "cut.gif").string();
  r = RunKestrix({"gif", "--raw", "64x48", "--pix-fmt", "rgba", "-o", cut, "-"}, dir, raw.string());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("warning: standard input ends inside frame 3 (100 of 12288 bytes): the GIF holds the 2 "
                       "complete frames"),
            std::string::npos)
      << r.err;
  d = kxtest::DecodeGifFile(cut);
  ASSERT_EQ(d.rgba.size(), 2u);
  EXPECT_TRUE(d.rgba[0] == source.rgba[0] && d.rgba[1] == source.rgba[1]);
  fs::remove(cut);
  r = RunKestrix({"gif", "--raw", "64x48", "--strict", "-o", cut, "-"}, dir, raw.string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ends inside frame 3"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(cut));
}

TEST(CliGifPeers, TransparentPixelsAndRepeatedFrames) {
  ScratchDir dir("alpha");
  Frames source = FewColourFrames(6, 4);
  for (auto& px : source.rgba)
    for (size_t i = 0; i < px.size(); i += 4)
      if ((i / 4) % 64 < 16) px[i] = px[i + 1] = px[i + 2] = px[i + 3] = 0;  // a clear left strip
  source.rgba[2] = source.rgba[1];  // a frame that repeats the last only lengthens it
  const std::string gif = (dir / "out.gif").string();
  std::vector<std::string> args = {"gif", "-o", gif, "--transparency", "threshold", "--delay", "10", "--loop", "3"};
  for (const auto& p : WritePngs(source, dir)) args.push_back(p);
  ASSERT_EQ(RunKestrix(args, dir).status, 0);

  const kxtest::Screens d = kxtest::DecodeGifFile(gif);
  ASSERT_EQ(d.rgba.size(), 3u);
  EXPECT_EQ(d.delays, (std::vector<int>{10, 20, 10}));
  EXPECT_TRUE(d.rgba[0] == source.rgba[0]);
  EXPECT_TRUE(d.rgba[1] == source.rgba[1]);
  EXPECT_TRUE(d.rgba[2] == source.rgba[3]);
}

TEST(CliAviPeers, FfprobeReadsEveryFrameAfterEachWrite) {
  ScratchDir dir("ffprobe");
  ASSERT_EQ(RunKestrix({"demo", dir.path().string()}, dir).status, 0);
  const std::string avi = (dir / "kestrix-demo.avi").string();
  auto probe = [&] {
    const auto out = dir / "probe.txt";
    const std::string line = std::string(KX_FFPROBE) +
                             " -v error -count_frames -select_streams v:0 -show_entries "
                             "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " +
                             avi + " >" + out.string();
    EXPECT_EQ(std::system(line.c_str()), 0);
    return ReadWhole(out);
  };
  const std::string before = probe();
  EXPECT_EQ(before, "rawvideo,160,120,30\n");
  const auto data = dir / "data.bin";
  WriteWhole(data, std::string(1001, 'd'));
  const std::vector<std::vector<std::string>> writes = {
      {"avi", "set", avi, "--comment", "after the demo", "--alt-reel", "ALT"},
      {"avi", "put", avi, "big ", data.string()},
      {"avi", "put", avi, "big ", (dir / "kestrix-demo.gif").string()},
      {"avi", "set", avi, "--aspect", "1:1", "--pullup", "0,0"},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w[1] + " " + w[3]);
    const auto r = RunKestrix(w, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(), before);
  }
  const auto shown = RunKestrix({"avi", "show", avi, "--json"}, dir);
  const json m = json::parse(shown.out);
  EXPECT_EQ(m.at("comment"), "after the demo");
  EXPECT_EQ(m.at("reel").at("alternate"), "ALT");
  EXPECT_EQ(m.at("aspect"), json::array({1, 1}));
}

}  // namespace
