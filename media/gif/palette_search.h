// The nearest palette entry to any 24-bit colour, at full precision, without a search of
// the whole palette.
//
// The colour cube is cut into cells 4 levels wide. Each cell lists the entries that can be
// nearest to some colour inside it: an entry is left out when its least distance to the
// cell exceeds another's greatest, or when another entry is nearer to every colour of the
// cell (or as near, and first). Two cells in three then have one entry, which is the
// answer; a colour in any other cell is compared with its cell's few candidates. The lists
// are found coarse to fine, halving the cells each time, each cell testing only its
// parent's candidates, since an entry left out of a cell can be nearest nowhere inside it.
#ifndef KESTRIX_MEDIA_GIF_PALETTE_SEARCH_H
#define KESTRIX_MEDIA_GIF_PALETTE_SEARCH_H

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "palette.h"

namespace kestrix::media::gif {

class PaletteSearch {
 public:
  explicit PaletteSearch(const std::vector<Rgb>& palette);

  // The entry nearest by squared distance; of equally near entries, the first.
  uint8_t Nearest(int r, int g, int b) const {
    const uint32_t cell =
        (uint32_t(r >> kShift) << (2 * kCellBits)) | (uint32_t(g >> kShift) << kCellBits) | uint32_t(b >> kShift);
    const uint32_t found = cells_[cell];
    if (found < kListed) return uint8_t(found);
    const uint8_t* c = &lists_[found - kListed];
    const uint8_t* end = c + *c + 2;  // the count less one, then the entries
    // The distance above the entry: the least key is the nearest entry, the first of
    // equals, found without a branch the processor would guess wrong.
    uint32_t best = std::numeric_limits<uint32_t>::max();
    for (++c; c != end; ++c) best = std::min(best, (uint32_t(Distance(*c, r, g, b)) << 8) | *c);
    return uint8_t(best);
  }

 private:
  static constexpr int kCellBits = 6;
  static constexpr int kShift = 8 - kCellBits;
  // A cell's word: its one entry, or kListed plus where its list (a count, then the
  // entries in ascending order) starts.
  static constexpr uint32_t kListed = 256;

  int Distance(uint8_t entry, int r, int g, int b) const {
    const int dr = r - red_[entry], dg = g - green_[entry], db = b - blue_[entry];
    return dr * dr + dg * dg + db * db;
  }

  int red_[kMaxPaletteColours], green_[kMaxPaletteColours], blue_[kMaxPaletteColours];
  std::vector<uint32_t> cells_;
  std::vector<uint8_t> lists_;  // each list once, however many cells share it
};

// The last answers of a search for exact colours, for one thread: frames repeat colours
// far more often than they bring new ones. Direct-mapped; each slot holds a colour (high
// 24 bits) and its entry (low 8 bits).
class NearestCache {
 public:
  explicit NearestCache(const PaletteSearch& search)
      // A slot can only be matched by a colour it holds, so slots start out holding white
      // with white's true answer: right for the one slot white hashes to, never matched
      // by any other colour elsewhere.
      : search_(search), slots_(kSlots, (kWhite << 8) | search.Nearest(255, 255, 255)) {}

  uint8_t Nearest(int r, int g, int b) { return Nearest((uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b)); }

  // The colour as 0xRRGGBB.
  uint8_t Nearest(uint32_t rgb) {
    uint32_t& slot = slots_[(rgb * 0x9E3779B1u) >> (32 - kSlotBits)];
    if ((slot >> 8) == rgb) return uint8_t(slot);
    return Fill(slot, rgb);
  }

 private:
  // 256 KiB, within the second-level cache: frames repeat colours over far more than a row.
  static constexpr int kSlotBits = 16;
  static constexpr uint32_t kSlots = uint32_t(1) << kSlotBits;
  static constexpr uint32_t kWhite = 0xFFFFFF;

  // Out of line: inlined, the search would crowd the callers' loops out of registers.
  uint8_t Fill(uint32_t& slot, uint32_t rgb);

  const PaletteSearch& search_;
  std::vector<uint32_t> slots_;
};

}  // namespace kestrix::media::gif

#endif
