#include "palette_search.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <string>

#include "kestrix/media/error.h"

namespace kestrix::media::gif {

namespace {

constexpr int kCoarseBits = 3;  // the first pass's cells, 32 levels wide

// A cell: the cube of colour levels lo..hi on each axis.
struct Cell {
  int lo[3];
  int hi[3];
};

Cell CellAt(int bits, int r, int g, int b) {
  const int width = 256 >> bits;
  return Cell{{r * width, g * width, b * width}, {r * width + width - 1, g * width + width - 1, b * width + width - 1}};
}

// The least and greatest squared distance from a colour to any colour of the cell.
void Bounds(const Cell& cell, const int colour[3], int& least, int& greatest) {
  least = greatest = 0;
  for (int axis = 0; axis < 3; ++axis) {
    const int v = colour[axis], lo = cell.lo[axis], hi = cell.hi[axis];
    const int below = v < lo ? lo - v : v > hi ? v - hi : 0;
    const int far = std::max(std::abs(v - lo), std::abs(v - hi));
    least += below * below;
    greatest += far * far;
  }
}

}  // namespace

PaletteSearch::PaletteSearch(const std::vector<Rgb>& palette) {
  if (palette.empty() || palette.size() > kMaxPaletteColours)
    throw Error(ErrorKind::kArgument, "a palette holds 1 to 256 colours, not " + std::to_string(palette.size()));
  std::vector<std::array<int, 3>> colours;
  for (const Rgb& c : palette) {
    red_.push_back(c.r);
    green_.push_back(c.g);
    blue_.push_back(c.b);
    colours.push_back({c.r, c.g, c.b});
  }
  // Of the given entries, those that may be nearest somewhere in the cell, in order.
  std::vector<int> least(palette.size());
  auto candidates = [&](const Cell& cell, const std::vector<uint8_t>& from, std::vector<uint8_t>& out) {
    int limit = std::numeric_limits<int>::max();
    for (size_t k = 0; k < from.size(); ++k) {
      int greatest = 0;
      Bounds(cell, colours[from[k]].data(), least[k], greatest);
      limit = std::min(limit, greatest);
    }
    out.clear();
    for (size_t k = 0; k < from.size(); ++k)
      if (least[k] <= limit) out.push_back(from[k]);
  };

  std::vector<uint8_t> all(palette.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i);
  constexpr int kCoarse = 1 << kCoarseBits, kFine = 1 << kFineBits, kPerCoarse = kFine / kCoarse;
  std::vector<std::vector<uint8_t>> coarse(size_t(kCoarse) * kCoarse * kCoarse);
  for (int r = 0; r < kCoarse; ++r)
    for (int g = 0; g < kCoarse; ++g)
      for (int b = 0; b < kCoarse; ++b)
        candidates(CellAt(kCoarseBits, r, g, b), all, coarse[(size_t(r) * kCoarse + g) * kCoarse + b]);

  start_.assign(size_t(kFine) * kFine * kFine + 1, 0);
  std::vector<uint8_t> fine;
  for (int r = 0; r < kFine; ++r)
    for (int g = 0; g < kFine; ++g)
      for (int b = 0; b < kFine; ++b) {
        const size_t parent = (size_t(r / kPerCoarse) * kCoarse + g / kPerCoarse) * kCoarse + b / kPerCoarse;
        candidates(CellAt(kFineBits, r, g, b), coarse[parent], fine);
        const size_t cell = (size_t(r) * kFine + g) * kFine + b;
        start_[cell] = uint32_t(candidates_.size());
        candidates_.insert(candidates_.end(), fine.begin(), fine.end());
      }
  start_.back() = uint32_t(candidates_.size());
}

}  // namespace kestrix::media::gif
