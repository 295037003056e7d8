#include "gif/palette_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kestrix::media::gif;

// The nearest entry by a look at every entry; the first of equally near ones.
uint8_t BruteNearest(const std::vector<Rgb>& palette, Rgb c) {
  int best = 0, best_distance = 1 << 30;
  for (size_t i = 0; i < palette.size(); ++i) {
    const int dr = c.r - palette[i].r, dg = c.g - palette[i].g, db = c.b - palette[i].b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < best_distance) best = int(i), best_distance = d;
  }
  return uint8_t(best);
}

// Every answer is the nearest entry whether the search compares each colour with every
// entry, finds its cells at once, or finds them part way through the lookups.
TEST(PaletteSearch, ScanAndCellsGiveTheNearestEntry) {
  std::mt19937 random(30);
  auto colour = [&] { return Rgb{uint8_t(random()), uint8_t(random()), uint8_t(random())}; };
  std::vector<Rgb> crowded;
  for (int i = 0; i < 256; ++i) crowded.push_back(colour());
  std::vector<Rgb> clustered;  // near one another, so cells have many candidates
  for (int i = 0; i < 200; ++i) clustered.push_back(Rgb{uint8_t(100 + random() % 24), uint8_t(random() % 24), 50});
  std::vector<Rgb> greys;  // every grey: most colours tie or nearly tie between a few
  for (int v = 0; v < 256; ++v) greys.push_back(Rgb{uint8_t(v), uint8_t(v), uint8_t(v)});
  const std::vector<std::pair<std::string, std::vector<Rgb>>> palettes = {
      {"256 random entries", crowded},
      {"200 clustered entries", clustered},
      {"a ramp of 256 greys", greys},
      {"repeated entries", {{50, 50, 50}, {50, 50, 50}, {200, 0, 9}, {200, 0, 9}}},
      {"one entry", {{128, 7, 0}}},
  };
  constexpr int kLookups = 20000;
  const std::vector<std::pair<std::string, uint64_t>> budgets = {
      {"cells at once", 0},
      {"cells after a few thousand entries", 5000},
      {"every entry each time", std::numeric_limits<uint64_t>::max()},
  };
  std::vector<Rgb> colours;
  for (int i = 0; i < kLookups; ++i) colours.push_back(colour());
  for (int v = 0; v < 256; ++v) colours.push_back(Rgb{uint8_t(v), uint8_t(v), uint8_t(v)});
  for (const auto& [palette_name, palette] : palettes)
    for (const auto& [budget_name, budget] : budgets) {
      SCOPED_TRACE(palette_name + ", " + budget_name);
      const PaletteSearch search(palette, budget);
      for (const Rgb& c : colours) ASSERT_EQ(search.Nearest(c.r, c.g, c.b), BruteNearest(palette, c));
    }
}

}  // namespace
