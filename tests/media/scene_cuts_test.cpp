#include "gif/scene_cuts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gif/frame_mapper.h"
#include "gif_frames.h"

namespace {

using namespace kestrix::media::gif;
using kxtest::Frame;

// A lattice of entries step levels apart in each channel, from first to below end.
std::vector<Rgb> Lattice(int first, int end, int step) {
  std::vector<Rgb> out;
  for (int r = first; r < end; r += step)
    for (int g = first; g < end; g += step)
      for (int b = first; b < end; b += step) out.push_back(Rgb{uint8_t(r), uint8_t(g), uint8_t(b)});
  return out;
}

// The sample of a scene of frames whose pixels are, each at odds of exact in a hundred,
// an entry of palette, and else any colour of the cube from low to below high.
SceneSample SampleOf(const std::vector<Rgb>& palette, int exact, int low, int high) {
  std::mt19937 random(27);
  constexpr int kSide = 128, kFrames = 8;
  SceneCuts cuts(kSide, kSide);
  Frame frame(kSide, kSide), before(kSide, kSide);
  for (int k = 0; k < kFrames; ++k) {
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        auto level = [&] { return uint8_t(low + int(random() % unsigned(high - low))); };
        frame.Set(x, y,
                  int(random() % 100) < exact ? palette[random() % palette.size()] : Rgb{level(), level(), level()});
      }
    EXPECT_FALSE(cuts.Add(frame.bgra.data(), k ? before.bgra.data() : nullptr)) << "frame " << k;
    std::swap(frame, before);
  }
  return cuts.Current();
}

// Colours that fill a dense palette evenly, as a photograph's do, pass on a share of
// their error that shrinks as the gaps grow; colours on or near the entries (drawn
// content), a palette whose steps show, and one that has every colour keep the whole.
TEST(SceneSample, ErrorShareFollowsHowTheColoursFillThePalette) {
  struct Case {
    std::string name;
    std::vector<Rgb> palette;
    int exact, low, high;
    int least, most;  // the share expected
  };
  const std::vector<Case> cases = {
      {"filled, entries 4 apart", Lattice(98, 122, 4), 0, 96, 120, 13, 15},
      {"filled, entries 8 apart", Lattice(104, 140, 8), 0, 100, 140, 7, 8},
      {"filled, entries 12 apart", Lattice(106, 154, 12), 0, 100, 148, 4, 6},
      {"mostly on the entries", Lattice(104, 140, 8), 70, 100, 140, kWholeError, kWholeError},
      {"entries 24 apart", Lattice(112, 184, 24), 0, 100, 172, kWholeError, kWholeError},
      {"every colour an entry", Lattice(100, 108, 1), 0, 100, 108, kWholeError, kWholeError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int share = SampleOf(c.palette, c.exact, c.low, c.high).ErrorShare(c.palette);
    EXPECT_GE(share, c.least);
    EXPECT_LE(share, c.most);
  }
}

}  // namespace
