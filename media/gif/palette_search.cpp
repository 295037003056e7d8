#include "palette_search.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kestrix/media/error.h"

namespace kestrix::media::gif {

namespace {

// The passes' cell sizes, coarse to fine: 32, 8, then 4 levels wide.
constexpr int kPassBits[] = {3, 5, 6};

// The candidates of every cell of one pass: cell i's are items[start[i] .. start[i + 1]).
struct Pass {
  int bits = 0;
  std::vector<uint32_t> start;
  std::vector<uint8_t> items;
};

// The least and greatest squared distance from a colour to any colour of the cell whose
// lowest corner is lo and whose side is width levels.
void Bounds(const int lo[3], int width, const int colour[3], int& least, int& greatest) {
  least = greatest = 0;
  for (int axis = 0; axis < 3; ++axis) {
    const int v = colour[axis], low = lo[axis], high = lo[axis] + width - 1;
    const int below = v < low ? low - v : v > high ? v - high : 0;
    const int far = std::max(std::abs(v - low), std::abs(v - high));
    least += below * below;
    greatest += far * far;
  }
}

// Whether entry f is nearer than entry e to every colour of the cell. The difference of
// their squared distances, |e|^2 - |f|^2 - 2 p.(e - f), is linear in the colour p, so its
// least value over the cell is at the corner that pushes each axis against e - f.
bool Dominated(const int e[3], const int f[3], const int lo[3], int width) {
  int difference = 0;
  for (int axis = 0; axis < 3; ++axis) {
    const int towards = e[axis] - f[axis];
    const int p = towards > 0 ? lo[axis] + width - 1 : lo[axis];
    difference += e[axis] * e[axis] - f[axis] * f[axis] - 2 * p * towards;
  }
  return difference > 0;
}

// Each cell of the finer pass tests its parent's candidates: against the bound that the
// entry nearest at worst sets, then against that entry, then against one another.
Pass Refine(const Pass& parent, int bits, const std::vector<std::array<int, 3>>& colours) {
  Pass pass;
  pass.bits = bits;
  const int side = 1 << bits, width = 256 >> bits, down = bits - parent.bits;
  pass.start.reserve(size_t(side) * side * side + 1);
  std::vector<int> least;
  std::vector<uint8_t> kept;
  for (int r = 0; r < side; ++r)
    for (int g = 0; g < side; ++g)
      for (int b = 0; b < side; ++b) {
        const int ps = 1 << parent.bits;
        const size_t up = (size_t(r >> down) * ps + size_t(g >> down)) * ps + size_t(b >> down);
        const uint8_t* from = parent.items.data() + parent.start[up];
        const size_t count = parent.start[up + 1] - parent.start[up];
        const int lo[3] = {r * width, g * width, b * width};
        least.resize(count);
        int limit = std::numeric_limits<int>::max();
        size_t surest = 0;
        for (size_t k = 0; k < count; ++k) {
          int greatest = 0;
          Bounds(lo, width, colours[from[k]].data(), least[k], greatest);
          if (greatest < limit) limit = greatest, surest = k;
        }
        pass.start.push_back(uint32_t(pass.items.size()));
        // The bound first, which is cheap, then each survivor against the others.
        const int* f = colours[from[surest]].data();
        kept.clear();
        for (size_t k = 0; k < count; ++k)
          if (least[k] <= limit && !Dominated(colours[from[k]].data(), f, lo, width)) kept.push_back(from[k]);
        for (uint8_t e : kept) {
          const auto beats_e = [&](uint8_t o) {
            return o != e && Dominated(colours[e].data(), colours[o].data(), lo, width);
          };
          if (std::none_of(kept.begin(), kept.end(), beats_e)) pass.items.push_back(e);
        }
      }
  pass.start.push_back(uint32_t(pass.items.size()));
  return pass;
}

}  // namespace

PaletteSearch::PaletteSearch(const std::vector<Rgb>& palette) {
  if (palette.empty() || palette.size() > kMaxPaletteColours)
    throw Error(ErrorKind::kArgument, "a palette holds 1 to 256 colours, not " + std::to_string(palette.size()));
  std::vector<std::array<int, 3>> colours;
  for (size_t i = 0; i < palette.size(); ++i) {
    red_[i] = palette[i].r, green_[i] = palette[i].g, blue_[i] = palette[i].b;
    colours.push_back({palette[i].r, palette[i].g, palette[i].b});
  }
  // The whole cube as one cell whose candidates are every entry.
  Pass pass;
  pass.start = {0, uint32_t(palette.size())};
  for (size_t i = 0; i < palette.size(); ++i) pass.items.push_back(uint8_t(i));
  for (int bits : kPassBits) pass = Refine(pass, bits, colours);
  static_assert(kPassBits[std::size(kPassBits) - 1] == kCellBits);

  // Neighbouring cells mostly share their list, which is then kept once, so the lists
  // stay small enough for the processor's caches.
  cells_.resize(pass.start.size() - 1);
  std::unordered_map<std::string_view, uint32_t> kept;
  for (size_t i = 0; i < cells_.size(); ++i) {
    const uint32_t begin = pass.start[i], count = pass.start[i + 1] - begin;
    if (count == 1) {
      cells_[i] = pass.items[begin];
      continue;
    }
    const std::string_view list(reinterpret_cast<const char*>(pass.items.data()) + begin, count);
    const auto [at, added] = kept.try_emplace(list, uint32_t(lists_.size()));
    if (added) {
      lists_.push_back(uint8_t(count - 1));  // 2..256 candidates: the count less one fits a byte
      lists_.insert(lists_.end(), pass.items.begin() + begin, pass.items.begin() + begin + count);
    }
    cells_[i] = kListed + at->second;
  }
}

}  // namespace kestrix::media::gif
