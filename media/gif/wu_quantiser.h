// Xiaolin Wu's colour quantiser ("Efficient Statistical Computations for Optimal Color
// Quantization", Graphics Gems II), over cells of 6 bits a channel.
//
// Each cell keeps the count, the exact sums of its colours and of their squares, so a
// box's mean and squared error are those of the colours themselves, not of the cells'
// corners. Boxes are cut, one at a time, where the two halves' summed squared error is
// least, always cutting the box with the largest error. The cells span only the range of
// levels the colours use on each channel, so a dark or faded clip is cut as finely as a
// full one. The boxes' means are then refined by a few rounds of k-means (Lloyd's
// algorithm) over the cells, each cell going to the nearest mean, which Wu's straight
// cuts cannot always give it.
//
// The moments take 11 MB, more than a small clip's colours are worth filling and
// summing: while few cells have colours they are kept as a list, and boxes are cut from
// it directly, each box holding its cells, with the same sums and so the same cuts.
#ifndef KESTRIX_MEDIA_GIF_WU_QUANTISER_H
#define KESTRIX_MEDIA_GIF_WU_QUANTISER_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "colour.h"

namespace kestrix::media::gif {

inline constexpr int kWuCellBits = 6;
inline constexpr int kWuCellsPerSide = 1 << kWuCellBits;

// The index of a colour's cell: 6 bits of red, then green, then blue.
constexpr uint32_t WuCellOf(uint32_t r, uint32_t g, uint32_t b) {
  constexpr int kDrop = 8 - kWuCellBits;
  return ((r >> kDrop) << (2 * kWuCellBits)) | ((g >> kDrop) << kWuCellBits) | (b >> kDrop);
}

class WuQuantiser {
 public:
  // The least and greatest level of each channel that colours will have.
  explicit WuQuantiser(Rgb lo = Rgb{0, 0, 0}, Rgb hi = Rgb{255, 255, 255});

  void AddColour(Rgb colour, uint64_t count);
  // A whole cell of the full range (WuCellOf) at once: its count, sums of red, green,
  // blue and of r^2 + g^2 + b^2.
  void AddCell(uint32_t cell, uint64_t count, uint64_t red, uint64_t green, uint64_t blue, uint64_t squares);

  // At most maxColours box means, at least one when anything was added.
  std::vector<Rgb> Quantise(size_t maxColours);

 private:
  struct Box;
  struct Point;
  struct Sums;
  // A listed cell: its moment index and sums, as the moments would hold them.
  struct Cell {
    uint32_t at;
    int64_t weight, red, green, blue;
    double squares;
  };

  void MakeMoments();
  std::vector<Point> Points() const;
  std::vector<Rgb> QuantiseCells(size_t maxColours);
  double MaximiseCells(const Box& box, const Cell* cells, size_t count, int axis, int& cut, const Sums& whole) const;
  bool CutCells(Box& box, Box& other, Cell* cells, size_t count, size_t& kept) const;
  void Refine(const std::vector<Point>& points, std::vector<uint8_t>& owner, std::vector<Rgb>& palette) const;
  void Cumulate();
  int64_t Volume(const Box& box, const std::vector<int64_t>& moment) const;
  int64_t Bottom(const Box& box, int axis, const std::vector<int64_t>& moment) const;
  int64_t Top(const Box& box, int axis, int position, const std::vector<int64_t>& moment) const;
  double Variance(const Box& box) const;
  double Maximise(const Box& box, int axis, int& cut, const int64_t whole[4]) const;
  bool Cut(Box& box, Box& other) const;
  Rgb Mean(const Box& box) const;

  // While few cells have colours, those cells, found by their moment index; then none.
  std::vector<Cell> cells_;
  std::unordered_map<uint32_t, uint32_t> cell_at_;
  int64_t added_ = 0;  // the count of everything added
  // Moments over cells 1..64 a side (plane 0 stays zero for the prefix sums): count, the
  // sums of red, green, blue, and of squares. Empty while the cells are listed.
  std::vector<int64_t> weight_, red_, green_, blue_;
  std::vector<double> squares_;
  int lo_[3], span_[3];  // each channel's least level and number of levels
};

}  // namespace kestrix::media::gif

#endif
