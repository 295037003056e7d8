// A colour quantiser for the GIF palette and the inverse colour table that palette
// mapping reads.
//
// Colours are counted in the 32768 cells of the 15-bit colour space that the inverse
// table indexes (5 bits each of red, green and blue), with the exact sums of each
// cell's colours. A source with no more distinct colours than the palette holds, each
// in a cell of its own, keeps its colours exactly. Otherwise the palette comes from a
// variance-driven median cut: the box of cells with the largest squared error is split
// where the two halves' summed squared error is smallest, until there are as many
// boxes as colours; each colour is its box's mean.
#ifndef KESTRIX_CLI_QUANTISER_H
#define KESTRIX_CLI_QUANTISER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace kxcli {

inline constexpr size_t kInverseTableSize = 32768;

// The inverse table's index of a colour: 5 bits of red, then green, then blue.
constexpr uint32_t CellOf(uint32_t red, uint32_t green, uint32_t blue) {
  return ((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3);
}

struct Palette {
  std::vector<std::array<uint8_t, 3>> colours;  // red, green, blue
  // Palette entries as the GIF calls read them: red, green, blue, one ignored byte.
  std::vector<uint8_t> Entries(size_t count) const;
};

class Quantiser {
 public:
  Quantiser();

  // Counts pixels (blue, green, red, alpha). With skipTransparent, pixels whose alpha is
  // below 128 (the ones palette mapping makes transparent) are left out.
  void Add(const uint8_t* bgra, size_t pixels, bool skipTransparent);

  // Adds what another quantiser counted, so frames can be counted on several threads.
  void Merge(const Quantiser& other);

  // At most maxColours colours, at least one.
  Palette Build(size_t maxColours) const;

  // 32768 palette indices: the entry nearest to each cell's colours.
  std::vector<uint8_t> InverseTable(const Palette& palette) const;

  // True when the colours counted fit a palette of maxColours exactly.
  bool ExactColoursFit(size_t maxColours) const;

 private:
  struct Cell {
    uint64_t count = 0;
    uint64_t red = 0, green = 0, blue = 0;  // sums of the cell's colours
    uint64_t squares = 0;                   // sum of red^2 + green^2 + blue^2
  };
  struct Box;

  double BoxError(const Box& box) const;
  void Measure(Box& box) const;
  bool Split(Box& box, Box& other) const;

  std::vector<Cell> cells_;
  // Distinct colours seen, until there are more than any palette holds.
  std::unordered_set<uint32_t> exact_;
  bool exact_overflow_ = false;
};

}  // namespace kxcli

#endif
