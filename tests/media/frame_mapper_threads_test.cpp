/*
 * Maps one gradient through two equally built mappers, first alone and then from four threads at
 * once, and expects the same indices for each dither.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "gif/frame_mapper.h"
#include "gif/palette.h"
#include "gif_frames.h"

namespace {

using namespace kestrix::media::gif;

// Frames large enough to be cut into bands on several threads, on several mappers at
// once: every run gives the indices of the first.
TEST(FrameMapperThreads, SeveralMappersAtOnceAgree) {
  const kxtest::Frame frame = kxtest::Gradient(512, 300);
  ColourCounter counter;
  counter.Add(frame.bgra.data(), frame.Pixels(), AlphaRule{});
  const std::vector<Rgb> palette = counter.MakePalette(64);
  for (Dither dither : {Dither::kNone, Dither::kOrdered, Dither::kDiffusion}) {
    SCOPED_TRACE(int(dither));
    const FrameMapper shared(palette, frame.width, frame.height, dither, AlphaRule{}, -1);
    std::vector<uint8_t> reference(frame.Pixels());
    shared.Map(frame.bgra.data(), nullptr, nullptr, reference.data());
    constexpr int kCallers = 4;
    // Sized before any thread starts, so each caller writes only its own buffer and none is
    // reallocated under another.
    std::vector<std::vector<uint8_t>> results(kCallers, std::vector<uint8_t>(frame.Pixels()));
    const FrameMapper other(palette, frame.width, frame.height, dither, AlphaRule{}, -1);
    std::vector<std::thread> callers;
    // Callers 0 and 2 use shared, 1 and 3 use other, so each mapper serves two calls; t is
    // captured by value because the loop goes on changing it.
    for (int t = 0; t < kCallers; ++t)
      callers.emplace_back(
          [&, t] { (t % 2 ? other : shared).Map(frame.bgra.data(), nullptr, nullptr, results[t].data()); });
    for (std::thread& t : callers) t.join();
    for (const std::vector<uint8_t>& r : results) EXPECT_EQ(r, reference);
  }
}

}  // namespace
