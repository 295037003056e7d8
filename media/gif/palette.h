// The colours of a GIF palette, gathered from the frames at full 24-bit precision.
//
// ColourCounter counts the distinct colours of the pixels an alpha rule keeps opaque in a
// hash of 24-bit colours. When a clip has more distinct colours than the hash may hold,
// the counter folds them into cells of 6 bits a channel that keep the exact sums of their
// colours, so its memory stays bounded (about 26 MiB at most) whatever it is fed.
//
// MakePalette returns every distinct colour, exactly, when they fit; otherwise Wu's
// quantiser cuts the colour space into boxes of least summed squared error, a few rounds
// of k-means move each entry to the exact mean of the colours nearest to it, and colours
// crowded into fewer cells than the palette has entries are cut one by one instead.
#ifndef KESTRIX_MEDIA_GIF_PALETTE_H
#define KESTRIX_MEDIA_GIF_PALETTE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "colour.h"

namespace kestrix::media::gif {

inline constexpr size_t kMaxPaletteColours = 256;

// Colours of pixels the rule keeps opaque, gathered frame by frame (on several threads,
// each its own counter, merged).
class ColourCounter {
 public:
  // BGRA, 4 bytes a pixel, packed. Under kDithered every pixel that the pattern can make
  // opaque somewhere counts.
  void Add(const uint8_t* bgra, size_t pixels, AlphaRule rule);
  // Rows firstRow, firstRow + rowStep and so on of a frame of width x height pixels.
  void AddRows(const uint8_t* bgra, size_t width, size_t height, size_t firstRow, size_t rowStep, AlphaRule rule);
  void Merge(const ColourCounter& other);

  // The number of distinct colours counted, exact up to kMaxExactColours; a counter that
  // has seen more says kMaxExactColours + 1.
  size_t Distinct() const;

  // 1..maxColours colours (maxColours 1..256): every distinct colour, exactly and in
  // ascending order, when they fit; otherwise a quantised palette at full precision. A
  // counter that saw no pixel gives one black entry.
  std::vector<Rgb> MakePalette(size_t maxColours) const;
  // The same palette from a counter that is done with, which is left empty: counts folded
  // into cells are let go of once the quantiser has them, before it runs.
  std::vector<Rgb> TakePalette(size_t maxColours);

  static constexpr size_t kMaxExactColours = size_t(3) << 19;  // 3/4 of the hash's 2^21 slots

 private:
  // A slot of the hash: the count above the low 24 bits, which hold the colour (0xRRGGBB);
  // 0 is an empty slot, since a colour held is counted at least once.
  static constexpr int kColourBits = 24;

  // least: the least pixel word (alpha above the colour) counted.
  void AddSpan(const uint8_t* bgra, size_t pixels, uint32_t least);
  size_t AddToHash(const uint8_t* bgra, size_t first, size_t pixels, uint32_t least);
  void AddColour(uint32_t rgb, uint64_t count);
  void Grow();
  void FoldIntoCells();

  std::vector<uint64_t> slots_;
  size_t used_ = 0;
  // Past kMaxExactColours: per cell of 6 bits a channel, the count, the sums of red, green
  // and blue, and the sum of squares, five words a cell.
  std::vector<uint64_t> cells_;
};

}  // namespace kestrix::media::gif

#endif
