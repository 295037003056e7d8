// The nearest palette entry to any 24-bit colour, at full precision, without a search of
// the whole palette.
//
// The colour cube is cut into cells 8 levels wide. Each cell lists the entries that can be
// nearest to some colour inside it: those whose least distance to the cell is no more than
// the smallest greatest distance of any entry. A colour is then compared with its cell's
// few candidates only. The lists are found coarse to fine, each cell testing only its
// parent's candidates, since an entry that is nearest somewhere in a cell is a candidate of
// every cell around it.
#ifndef KESTRIX_MEDIA_GIF_PALETTE_SEARCH_H
#define KESTRIX_MEDIA_GIF_PALETTE_SEARCH_H

#include <cstdint>
#include <vector>

#include "palette.h"

namespace kestrix::media::gif {

class PaletteSearch {
 public:
  explicit PaletteSearch(const std::vector<Rgb>& palette);

  // The entry nearest by squared distance; of equally near entries, the first.
  uint8_t Nearest(int r, int g, int b) const {
    const uint32_t cell = (uint32_t(r >> kFineShift) << (2 * kFineBits)) | (uint32_t(g >> kFineShift) << kFineBits) |
                          uint32_t(b >> kFineShift);
    const uint8_t* c = &candidates_[start_[cell]];
    const uint8_t* end = &candidates_[start_[cell + 1]];
    uint8_t best = *c;
    int best_distance = Distance(best, r, g, b);
    for (++c; c != end; ++c) {
      const int d = Distance(*c, r, g, b);
      if (d < best_distance) {
        best_distance = d;
        best = *c;
      }
    }
    return best;
  }

 private:
  static constexpr int kFineBits = 5;
  static constexpr int kFineShift = 8 - kFineBits;

  int Distance(uint8_t entry, int r, int g, int b) const {
    const int dr = r - red_[entry], dg = g - green_[entry], db = b - blue_[entry];
    return dr * dr + dg * dg + db * db;
  }

  std::vector<int> red_, green_, blue_;
  std::vector<uint32_t> start_;      // per cell, where its candidates begin; one more at the end
  std::vector<uint8_t> candidates_;  // each cell's in ascending entry order
};

}  // namespace kestrix::media::gif

#endif
