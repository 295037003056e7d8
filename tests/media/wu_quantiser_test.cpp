#include "gif/wu_quantiser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kestrix::media::gif;

struct Counted {
  Rgb colour;
  uint64_t count;
};

// The palette of the colours, their cells listed or, with cells enough to need them, in
// the moments: cells of no count change no sum, so they force the moments without
// changing what is cut.
std::vector<Rgb> Quantise(const std::vector<Counted>& colours, size_t maxColours, bool moments) {
  WuQuantiser wu;
  for (const Counted& c : colours) wu.AddColour(c.colour, c.count);
  if (moments)
    for (uint32_t cell = 0; cell < 8192; ++cell) wu.AddCell(cell * 31 % (1u << 18), 0, 0, 0, 0, 0);
  return wu.Quantise(maxColours);
}

// Listed cells give the palette the moments give, box for box and mean for mean.
TEST(WuQuantiser, ListedCellsCutAsTheMomentsDo) {
  std::mt19937 random(30);
  auto level = [&] { return uint8_t(random()); };
  std::vector<Counted> noise, clustered, greys, heavy;
  for (int i = 0; i < 2048; ++i) noise.push_back({{level(), level(), level()}, 1 + random() % 3});
  for (int i = 0; i < 3000; ++i)
    clustered.push_back({{uint8_t(40 + random() % 20), uint8_t(random() % 200), uint8_t(90 + random() % 5)}, 7});
  for (int v = 0; v < 256; v += 3) greys.push_back({{uint8_t(v), uint8_t(v), uint8_t(v)}, uint64_t(v + 1)});
  // Counts near where the list gives way to the moments, so the sums of squares are large.
  for (int i = 0; i < 500; ++i) heavy.push_back({{level(), level(), level()}, (uint64_t(1) << 25) + random()});
  const struct {
    std::string name;
    const std::vector<Counted>& colours;
  } cases[] = {{"noise", noise}, {"clustered", clustered}, {"greys", greys}, {"heavy counts", heavy}};
  for (const auto& c : cases)
    for (size_t colours : {1u, 2u, 16u, 255u, 256u}) {
      SCOPED_TRACE(c.name + ", " + std::to_string(colours) + " colours");
      const std::vector<Rgb> listed = Quantise(c.colours, colours, false);
      EXPECT_FALSE(listed.empty());
      EXPECT_LE(listed.size(), colours);
      EXPECT_EQ(listed, Quantise(c.colours, colours, true));
    }
}

}  // namespace
