#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "gif/frame_mapper.h"
#include "gif/palette.h"
#include "gif_frames.h"

namespace {

using namespace kestrix::media::gif;

// Frames of several bands mapped on several threads at once, by one mapper, one made
// like it (which shares its workers' caches) and one of its own: every run gives the
// indices of the first.
TEST(FrameMapperThreads, SeveralMappersAtOnceAgree) {
  const kxtest::Frame frame = kxtest::Gradient(512, 300);
  ColourCounter counter;
  counter.Add(frame.bgra.data(), frame.Pixels(), AlphaRule{});
  const std::vector<Rgb> palette = counter.MakePalette(64);
  for (Dither dither : {Dither::kNone, Dither::kOrdered, Dither::kDiffusion}) {
    SCOPED_TRACE(int(dither));
    const FrameMapper shared(palette, frame.width, frame.height, dither, AlphaRule{}, -1);
    std::vector<uint8_t> reference(frame.Pixels());
    auto map = [&](const FrameMapper& mapper, std::vector<uint8_t>& indices) {
      kxtest::MapWholeFrame(mapper, frame.width, frame.height, frame.bgra.data(), nullptr, nullptr, indices.data());
    };
    map(shared, reference);
    constexpr int kCallers = 6;
    std::vector<std::vector<uint8_t>> results(kCallers, std::vector<uint8_t>(frame.Pixels()));
    const FrameMapper alike(shared, frame.height);
    const FrameMapper own(palette, frame.width, frame.height, dither, AlphaRule{}, -1);
    const FrameMapper* mappers[] = {&shared, &alike, &own};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t)
      callers.emplace_back([&, t] { map(*mappers[t % 3], results[t]); });
    for (std::thread& t : callers) t.join();
    for (const std::vector<uint8_t>& r : results) EXPECT_EQ(r, reference);
  }
}

}  // namespace
