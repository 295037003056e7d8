// Frames placed by time: resampled to a rate, or kept at their own times with the
// 50-a-second floor; delays from rounded starts, so no error builds up; and the writer's
// delays when frames come with their starts.
#include "kestrix/media/frame_timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "kestrix/media/error.h"
#include "kestrix/media/gif_writer.h"

namespace {

using kestrix::media::FrameTimeline;

// Each frame's start in hundredths, or -1 when it is not shown.
std::vector<int64_t> Starts(double fps, const std::vector<double>& times, double end) {
  FrameTimeline timeline(fps);
  std::vector<int64_t> starts;
  for (size_t k = 0; k < times.size(); ++k) {
    const std::optional<int64_t> s = timeline.Place(times[k], k + 1 < times.size() ? times[k + 1] : end);
    starts.push_back(s.value_or(-1));
  }
  starts.push_back(timeline.End(end));
  return starts;
}

std::vector<double> Even(double rate, int count) {
  std::vector<double> times;
  for (int k = 0; k < count; ++k) times.push_back(k / rate);
  return times;
}

TEST(FrameTimeline, PlacesFramesByTime) {
  struct Case {
    const char* name;
    double fps;
    std::vector<double> times;
    double end;
    std::vector<int64_t> starts;  // then the end
  };
  const Case cases[] = {
      {"own times kept", 0, {0, 0.04, 0.08, 0.2}, 0.3, {0, 4, 8, 20, 30}},
      {"variable rate stays variable", 0, {0, 0.5, 0.55, 1.3}, 2, {0, 50, 55, 130, 200}},
      {"60 fps held to 2 hundredths", 0, Even(60, 7), 7 / 60.0, {0, 2, -1, 5, 7, -1, 10, 12}},
      {"25 fps resampled to 10: frames dropped by time", 10, Even(25, 10), 0.4, {0, -1, 10, -1, -1, 20, -1, 30, -1, -1, 40}},
      {"5 fps resampled to 15: each held three ticks", 15, Even(5, 3), 0.6, {0, 20, 40, 60}},
      {"frames spanning no tick are dropped", 10, {0, 0.12, 0.15, 0.31}, 0.4, {0, -1, 20, -1, 40}},
      {"ticks of 29.97 fps taken exactly", 29.97, {0, 1001 / 30000.0, 2002 / 30000.0}, 3003 / 30000.0, {0, 3, 7, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Starts(c.fps, c.times, c.end), c.starts);
  }
}

// Starts are rounded, not delays: an hour at 30 frames a second ends on the hour.
TEST(FrameTimeline, RoundingNeverBuildsUp) {
  for (const double fps : {0.0, 15.0}) {
    FrameTimeline timeline(fps);
    const int frames = 30 * 3600;
    std::optional<int64_t> last;
    for (int k = 0; k < frames; ++k)
      if (auto s = timeline.Place(k / 30.0, (k + 1) / 30.0)) last = s;
    EXPECT_EQ(timeline.End(3600), 360000);
    ASSERT_TRUE(last.has_value());
    EXPECT_NEAR(double(*last), 360000 - (fps > 0 ? 100 / fps : 100 / 30.0), 1);
  }
}

size_t SkipSubBlocks(const std::vector<uint8_t>& b, size_t at) {
  while (at < b.size() && b[at] != 0) at += size_t(b[at]) + 1;
  return at + 1;
}

// The delay of each graphic control extension, from a walk over the GIF's blocks.
std::vector<int> Delays(const std::vector<uint8_t>& b) {
  constexpr uint8_t kExtension = 0x21, kImage = 0x2C, kControl = 0xF9;
  std::vector<int> delays;
  size_t at = 13 + ((b[10] & 0x80) ? 3u << ((b[10] & 7) + 1) : 0);
  while (at < b.size() && (b[at] == kExtension || b[at] == kImage)) {
    if (b[at] == kExtension) {
      if (b[at + 1] == kControl) delays.push_back(b[at + 4] | b[at + 5] << 8);
      at = SkipSubBlocks(b, at + 2);
    } else {
      const uint8_t packed = b[at + 9];
      at += 10 + ((packed & 0x80) ? 3u << ((packed & 7) + 1) : 0) + 1;  // and the LZW code size
      at = SkipSubBlocks(b, at);
    }
  }
  return delays;
}

std::vector<uint8_t> Frame(uint8_t shade) {
  std::vector<uint8_t> bgra(8 * 8 * 4, shade);
  for (size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 255;
  return bgra;
}

// Delays are the differences of the starts; a repeated frame lengthens the one before.
TEST(FrameTimeline, WriterTakesFramesAtTheirStarts) {
  kestrix::media::GifWriterOptions o;
  o.width = o.height = 8;
  std::vector<uint8_t> out;
  kestrix::media::GifWriter writer(o, [&out](const uint8_t* d, size_t n) { out.insert(out.end(), d, d + n); });
  const int64_t starts[] = {0, 7, 9, 30};
  const uint8_t shades[] = {10, 200, 200, 90};
  for (int k = 0; k < 4; ++k) {
    const auto f = Frame(shades[k]);
    writer.AddAt(starts[k], f.data(), f.size());
  }
  const auto f = Frame(1);
  EXPECT_THROW(writer.AddAt(30, f.data(), f.size()), kestrix::media::Error);  // not after the last
  EXPECT_THROW(writer.Add(f.data(), f.size()), kestrix::media::Error);
  writer.FinishAt(45);
  EXPECT_EQ(Delays(out), (std::vector<int>{7, 23, 15}));
}

}  // namespace
