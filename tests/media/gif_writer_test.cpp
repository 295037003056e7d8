// GifWriter through its public header, as the command and the Python module use it:
// what it refuses, where and when it calls the sink, and several writers at once.
#include "kestrix/media/gif_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/media/error.h"

namespace {

using kestrix::media::Error;
using kestrix::media::ErrorKind;
using kestrix::media::CheckGifOptions;
using kestrix::media::GifOption;
using kestrix::media::GifOptionError;
using kestrix::media::GifOptionRange;
using kestrix::media::GifProgress;
using kestrix::media::GifWriter;
using kestrix::media::GifWriterOptions;
using kestrix::media::PixelOrder;

constexpr int kWidth = 48, kHeight = 32;

// A square moving over a gradient; frames 3 and 4 are the same.
std::vector<uint8_t> MovingSquare(int k, int width = kWidth, int height = kHeight) {
  const int at = k == 4 ? 3 : k;
  std::vector<uint8_t> bgra(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &bgra[(size_t(y) * width + x) * 4];
      const bool square = x >= 2 + 3 * at && x < 12 + 3 * at && y >= 8 && y < 18;
      p[0] = uint8_t(square ? 20 : x * 5), p[1] = uint8_t(square ? 220 : y * 7), p[2] = uint8_t(square ? 40 : 90);
      p[3] = 255;
    }
  return bgra;
}

std::vector<uint8_t> Write(GifWriterOptions o, int frames, std::vector<GifProgress>* progress = nullptr) {
  std::vector<uint8_t> out;
  if (progress) o.progress = [progress](const GifProgress& p) { progress->push_back(p); };
  GifWriter writer(o, [&out](const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); });
  for (int k = 0; k < frames; ++k) {
    const auto frame = MovingSquare(k, o.width, o.height);
    writer.Add(frame.data(), frame.size());
  }
  writer.Finish();
  return out;
}

GifWriterOptions Small() {
  GifWriterOptions o;
  o.width = kWidth, o.height = kHeight;
  return o;
}

// Each refusal names the option, for a shell to say in its own words, and its range.
TEST(GifWriter, RefusesOptionsOutOfRange) {
  struct Case {
    const char* name;
    void (*change)(GifWriterOptions&);
    GifOption option;
    const char* message;
  };
  const Case cases[] = {
      {"width 0", [](GifWriterOptions& o) { o.width = 0; }, GifOption::kWidth, "width 0: must be 1 to 65535"},
      {"height past 65535", [](GifWriterOptions& o) { o.height = 65536; }, GifOption::kHeight, "65536: must be 1 to"},
      {"fps 0", [](GifWriterOptions& o) { o.fps = 0; }, GifOption::kFps, "fps 0: must be above 0, at most 100"},
      {"fps negative", [](GifWriterOptions& o) { o.fps = -10; }, GifOption::kFps, "fps -10"},
      {"fps not a number", [](GifWriterOptions& o) { o.fps = std::nan(""); }, GifOption::kFps, "fps nan"},
      {"fps infinite", [](GifWriterOptions& o) { o.fps = std::numeric_limits<double>::infinity(); },
       GifOption::kFps, "fps inf"},
      {"fps above 100", [](GifWriterOptions& o) { o.fps = 101; }, GifOption::kFps, "fps 101"},
      {"delay past 16 bits", [](GifWriterOptions& o) { o.delay = 65536; }, GifOption::kDelay,
       "delay 65536: must be 0 to 65535"},
      {"delay negative", [](GifWriterOptions& o) { o.delay = -1; }, GifOption::kDelay, "delay -1"},
      {"one colour", [](GifWriterOptions& o) { o.colours = 1; }, GifOption::kColours, "colours 1: must be 2 to 256"},
      {"257 colours", [](GifWriterOptions& o) { o.colours = 257; }, GifOption::kColours, "colours 257"},
      {"alpha threshold past a byte", [](GifWriterOptions& o) { o.alphaThreshold = 256; },
       GifOption::kAlphaThreshold, "alphaThreshold 256: must be 0 to 255"},
      {"background sample negative", [](GifWriterOptions& o) { o.background[1] = -1; }, GifOption::kBackground,
       "background -1: must be 0 to 255"},
      {"negative loops", [](GifWriterOptions& o) { o.loops = -1; }, GifOption::kLoops, "loops -1: must be 0 to 65535"},
      {"palette from no frame", [](GifWriterOptions& o) { o.paletteFrames = 0; }, GifOption::kPaletteFrames,
       "paletteFrames 0: must be at least 1"},
      {"more threads than the most", [](GifWriterOptions& o) { o.threads = GifWriterOptions::kMaxThreads + 1; },
       GifOption::kThreads, "threads 17: must be 0 to 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GifWriterOptions o = Small();
    c.change(o);
    try {
      GifWriter writer(o, nullptr);
      ADD_FAILURE() << "accepted";
    } catch (const GifOptionError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kArgument);
      EXPECT_EQ(e.option(), c.option);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(GifOptionRange(c.option)), std::string::npos) << e.what();
    }
  }
}

// A delay given is the frames' delay whatever the frame rate: an fps out of range with
// it is no error.
TEST(GifWriter, ADelayGivenLeavesTheFrameRateUnused) {
  GifWriterOptions o = Small();
  o.fps = 0;
  o.delay = 7;
  EXPECT_NO_THROW(CheckGifOptions(o));
  o.delay.reset();
  EXPECT_THROW(CheckGifOptions(o), GifOptionError);
}

TEST(GifWriter, RefusesFramesOfTheWrongSizeAndUseAfterFinish) {
  GifWriter writer(Small(), [](const uint8_t*, size_t) {});
  auto kind_of = [](auto call) {
    try {
      call();
    } catch (const Error& e) {
      return e.kind();
    }
    return ErrorKind::kBusy;  // not thrown
  };
  EXPECT_EQ(kind_of([&] { writer.Finish(); }), ErrorKind::kArgument);  // no frame yet
  const auto frame = MovingSquare(0);
  EXPECT_EQ(kind_of([&] { writer.Add(frame.data(), frame.size() - 4); }), ErrorKind::kArgument);
  writer.Add(frame.data(), frame.size());
  writer.Finish();
  EXPECT_EQ(kind_of([&] { writer.Add(frame.data(), frame.size()); }), ErrorKind::kArgument);
}

// The sink sees the header first and the trailer last, only on the calling thread; the
// counts of frames added and written both end at the total, repeats included.
TEST(GifWriter, StreamsInOrderOnTheCallersThread) {
  for (std::optional<size_t> palette_frames : {std::optional<size_t>(), std::optional<size_t>(2)}) {
    SCOPED_TRACE(palette_frames.value_or(0));
    GifWriterOptions o = Small();
    o.paletteFrames = palette_frames;
    std::vector<uint8_t> out;
    std::vector<GifProgress> progress;
    size_t bytes_before_finish = 0;
    const auto caller = std::this_thread::get_id();
    bool elsewhere = false;
    o.progress = [&](const GifProgress& p) {
      progress.push_back(p);
      elsewhere |= std::this_thread::get_id() != caller;
    };
    {
      GifWriter writer(o, [&](const uint8_t* data, size_t size) {
        elsewhere |= std::this_thread::get_id() != caller;
        out.insert(out.end(), data, data + size);
      });
      for (int k = 0; k < 8; ++k) {
        const auto frame = MovingSquare(k);
        writer.Add(frame.data(), frame.size());
      }
      bytes_before_finish = out.size();
      writer.Finish();
    }
    EXPECT_FALSE(elsewhere);
    ASSERT_GT(out.size(), 13u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 6), "GIF89a");
    EXPECT_EQ(out.back(), 0x3B);
    // From the first two frames' palette on, frames are written while others are added.
    EXPECT_EQ(bytes_before_finish > 0, palette_frames.has_value());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().added, 8u);
    EXPECT_EQ(progress.back().written, 8u);
    for (size_t i = 1; i < progress.size(); ++i) {
      EXPECT_GE(progress[i].added, progress[i - 1].added);
      EXPECT_GE(progress[i].written, progress[i - 1].written);
    }
  }
}

// Writers share nothing: several at once on several threads, each with its own workers
// (and frames tall enough to be mapped in several strips at once), give the bytes of one
// writer alone on one worker thread.
TEST(GifWriter, SeveralWritersAtOnceAgree) {
  GifWriterOptions tall = Small();
  tall.height = 300;
  GifWriterOptions one = tall;
  one.threads = 1;
  const std::vector<uint8_t> alone = Write(one, 12);
  std::vector<std::vector<uint8_t>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r, tall] { r = Write(tall, 12); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_TRUE(r == alone);
}

// A long clip of many colours, whose later frames are counted in part, gives the bytes
// of one worker thread on as many threads as the machine has.
TEST(GifWriter, LongClipsAgreeOnAnyNumberOfThreads) {
  GifWriterOptions o;
  o.width = 512, o.height = 256;
  o.dither = kestrix::media::GifDither::kNone;
  auto write = [&](size_t threads) {
    o.threads = threads;
    std::vector<uint8_t> out;
    GifWriter writer(o, [&out](const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); });
    std::vector<uint8_t> bgra(size_t(o.width) * o.height * 4, 255);
    for (int k = 0; k < 300; ++k) {  // past 2^25 pixels
      for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x) {
          uint8_t* p = &bgra[(size_t(y) * o.width + x) * 4];
          p[0] = uint8_t(x + k), p[1] = uint8_t(y), p[2] = uint8_t((x >> 1) ^ (y * 3 + k / 7));
        }
      writer.Add(bgra.data(), bgra.size());
    }
    writer.Finish();
    return out;
  };
  const std::vector<uint8_t> one = write(1);
  EXPECT_TRUE(write(0) == one);
}

// The spool file is the writer's own: none is left in its folder, and a folder that
// cannot take one is a system error naming it.
TEST(GifWriter, LeavesNoSpoolFileBehind) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("kestrix-spool-test-" + std::to_string(std::random_device()()));
  fs::create_directories(folder);
  GifWriterOptions o = Small();
  o.spoolFolder = folder;
  EXPECT_FALSE(Write(o, 5).empty());
  EXPECT_TRUE(fs::is_empty(folder));
  o.spoolFolder = folder / "missing";
  try {
    Write(o, 1);
    ADD_FAILURE() << "a missing spool folder was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kSystem);
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
  }
  fs::remove_all(folder);
}

// A sink that fails stops the writer with its own exception, and the writer refuses
// to go on.
TEST(GifWriter, ASinkThatThrowsStopsTheWriter) {
  GifWriterOptions o = Small();
  o.paletteFrames = 1;
  GifWriter writer(o, [](const uint8_t*, size_t) { throw std::runtime_error("disk full"); });
  const auto frame = MovingSquare(0);
  EXPECT_THROW(writer.Add(frame.data(), frame.size()), std::runtime_error);
  EXPECT_THROW(writer.Add(frame.data(), frame.size()), Error);
}

// While the caller's thread waits for the writer's threads, waiting is called on it
// (frames of noise this large keep one thread busy for far longer than its period), and
// an exception from it stops the writer as one from the sink does.
TEST(GifWriter, WaitingIsCalledOnTheCallersThreadAndMayStopTheWriter) {
  GifWriterOptions o;
  o.width = 3840, o.height = 2160;
  o.threads = 1;
  std::mt19937 noise(7);
  std::vector<uint8_t> frame(size_t(o.width) * o.height * 4);
  for (auto& byte : frame) byte = uint8_t(noise());
  const auto caller = std::this_thread::get_id();
  size_t calls = 0;
  bool elsewhere = false;
  o.waiting = [&] {
    elsewhere |= std::this_thread::get_id() != caller;
    if (++calls == 2) throw std::runtime_error("interrupted");
  };
  GifWriter writer(o, [](const uint8_t*, size_t) {});
  writer.Add(frame.data(), frame.size());
  writer.Add(frame.data(), frame.size());
  EXPECT_THROW(writer.Finish(), std::runtime_error);
  EXPECT_EQ(calls, 2u);
  EXPECT_FALSE(elsewhere);
  EXPECT_THROW(writer.Finish(), Error);
}

TEST(GifWriter, RgbaFramesEqualTheirBgraSwap) {
  GifWriterOptions o = Small();
  std::vector<uint8_t> bgra_out, rgba_out;
  GifWriter bgra(o, [&](const uint8_t* d, size_t n) { bgra_out.insert(bgra_out.end(), d, d + n); });
  GifWriter rgba(o, [&](const uint8_t* d, size_t n) { rgba_out.insert(rgba_out.end(), d, d + n); });
  for (int k = 0; k < 3; ++k) {
    auto frame = MovingSquare(k);
    bgra.Add(frame.data(), frame.size());
    for (size_t i = 0; i < frame.size(); i += 4) std::swap(frame[i], frame[i + 2]);
    rgba.Add(frame.data(), frame.size(), PixelOrder::kRgba);
  }
  bgra.Finish();
  rgba.Finish();
  EXPECT_TRUE(bgra_out == rgba_out);
}

// Frame k as a caller gives it: the moving square, translucent in part when asked, in
// either pixel order.
std::vector<uint8_t> CallersFrame(int k, PixelOrder order, bool translucent) {
  std::vector<uint8_t> frame = MovingSquare(k);
  for (size_t i = 0; i < frame.size(); i += 4) {
    if (translucent && (i / 4) % 7 == 0) frame[i + 3] = 100;
    if (order == PixelOrder::kRgba) std::swap(frame[i], frame[i + 2]);
  }
  return frame;
}

// A caller that gives its frames again gets the stream a spooled writer makes: with the
// palette from every frame or from the first few, in either order, flattened or not.
TEST(GifWriter, FramesGivenAgainMakeTheSpooledStream) {
  using kestrix::media::GifTransparency;
  struct Case {
    PixelOrder order;
    size_t paletteFrames;
    GifTransparency transparency;
  } cases[] = {
      {PixelOrder::kBgra, 0, GifTransparency::kThreshold},
      {PixelOrder::kRgba, 2, GifTransparency::kThreshold},
      {PixelOrder::kRgba, 0, GifTransparency::kNone},
  };
  for (const Case& c : cases) {
    GifWriterOptions o = Small();
    if (c.paletteFrames) o.paletteFrames = c.paletteFrames;
    o.transparency = c.transparency;
    const bool translucent = c.transparency == GifTransparency::kNone;
    auto write = [&](bool reread) {
      GifWriterOptions with = o;
      std::vector<size_t> asked;
      if (reread)
        with.reread = [&](size_t k, uint8_t* pixels, size_t size) {
          asked.push_back(k);
          const auto frame = CallersFrame(int(k), c.order, translucent);
          EXPECT_EQ(size, frame.size());
          std::copy(frame.begin(), frame.end(), pixels);
          return true;
        };
      std::vector<uint8_t> out;
      GifWriter writer(with, [&](const uint8_t* d, size_t n) { out.insert(out.end(), d, d + n); });
      for (int k = 0; k < 6; ++k) {
        const auto frame = CallersFrame(k, c.order, translucent);
        writer.Add(frame.data(), frame.size(), c.order);
      }
      writer.Finish();
      const std::vector<size_t> in_order = {0, 1, 2, 3, 4, 5};
      const size_t given_again = reread ? (c.paletteFrames ? c.paletteFrames : 6) : 0;
      EXPECT_TRUE(asked == std::vector<size_t>(in_order.begin(), in_order.begin() + std::ptrdiff_t(given_again)));
      return out;
    };
    EXPECT_TRUE(write(true) == write(false)) << "palette frames " << c.paletteFrames;
  }
}

// A frame that is not there again fails the GIF, naming it; frames read again must keep
// one pixel order, since the writer converts them as the first was.
TEST(GifWriter, FramesThatCannotBeGivenAgainFailTheGif) {
  GifWriterOptions o = Small();
  o.reread = [](size_t k, uint8_t* pixels, size_t size) {
    const auto frame = MovingSquare(int(k));
    std::copy(frame.begin(), frame.begin() + std::ptrdiff_t(size), pixels);
    return k < 2;
  };
  GifWriter writer(o, [](const uint8_t*, size_t) {});
  for (int k = 0; k < 4; ++k) {
    const auto frame = MovingSquare(k);
    writer.Add(frame.data(), frame.size());
  }
  try {
    writer.Finish();
    ADD_FAILURE() << "a frame that was gone was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kFormat);
    EXPECT_NE(std::string(e.what()).find("frame 3"), std::string::npos) << e.what();
  }
  GifWriter mixed(o, [](const uint8_t*, size_t) {});
  const auto frame = MovingSquare(0);
  mixed.Add(frame.data(), frame.size(), PixelOrder::kBgra);
  EXPECT_THROW(mixed.Add(frame.data(), frame.size(), PixelOrder::kRgba), Error);
}

}  // namespace
