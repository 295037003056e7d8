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
#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "palette.h"

namespace kestrix::media::gif {

class PaletteSearch {
 public:
  // Until lookups have compared about scanBudget entries in all, each compares the colour
  // with every entry; the cells are then found once, by whichever thread asks next. A
  // small clip is mapped for less than the cells would cost to find; the answers are the
  // same either way.
  explicit PaletteSearch(const std::vector<Rgb>& palette, uint64_t scanBudget = kScanBudget);

  // The entry nearest by squared distance; of equally near entries, the first. Safe to
  // call from several threads.
  uint8_t Nearest(int r, int g, int b) const {
    if (!cells_ready_.load(std::memory_order_acquire)) return NearestBeforeCells(r, g, b);
    const uint32_t cell =
        (uint32_t(r >> kShift) << (2 * kCellBits)) | (uint32_t(g >> kShift) << kCellBits) | uint32_t(b >> kShift);
    const uint32_t found = cells_[cell];
    if (found < kListed) return uint8_t(found);
    const uint8_t* c = &lists_[found - kListed];
    const uint8_t* end = c + *c + 2;  // the count less one, then the entries
    // The distance above the entry: the least key is the nearest entry, the first of
    // equals, found without a branch the processor would guess wrong.
    uint32_t best = std::numeric_limits<uint32_t>::max();
    for (++c; c != end; ++c) best = std::min(best, Key(*c, r, g, b));
    return uint8_t(best);
  }

 private:
  // About a millisecond of comparisons: what finding the cells of a full palette costs.
  static constexpr uint64_t kScanBudget = uint64_t(1) << 22;
  static constexpr int kCellBits = 6;
  static constexpr int kShift = 8 - kCellBits;
  // A cell's word: its one entry, or kListed plus where its list (a count, then the
  // entries in ascending order) starts.
  static constexpr uint32_t kListed = 256;

  uint32_t Key(uint8_t entry, int r, int g, int b) const {
    const int dr = r - red_[entry], dg = g - green_[entry], db = b - blue_[entry];
    return uint32_t(dr * dr + dg * dg + db * db) << 8 | entry;
  }

  // Out of line, as the cells' path is the one that matters for long clips.
  uint8_t NearestBeforeCells(int r, int g, int b) const;
  void FindCells() const;

  int red_[kMaxPaletteColours], green_[kMaxPaletteColours], blue_[kMaxPaletteColours];
  const uint32_t entries_;
  const uint64_t scan_budget_;
  mutable std::atomic<uint64_t> scanned_{0};  // entries compared by lookups so far
  mutable std::once_flag cells_found_;
  mutable std::atomic<bool> cells_ready_{false};
  mutable std::vector<uint32_t> cells_;
  mutable std::vector<uint8_t> lists_;  // each list once, however many cells share it
};

// The last answers of a search for exact colours, for one thread: frames repeat colours
// far more often than they bring new ones. Direct-mapped; each slot holds a colour (high
// 24 bits) and its entry (low 8 bits).
class NearestCache {
 public:
  // Slots enough for about pixels colours, so that a small frame does not fill a cache
  // sized for a large one.
  NearestCache(const PaletteSearch& search, size_t pixels)
      // A slot can only be matched by a colour it holds, so slots start out holding white
      // with white's true answer: right for the one slot white hashes to, never matched
      // by any other colour elsewhere.
      : search_(search),
        shift_(32 - std::countr_zero(SlotsFor(pixels))),
        slots_(SlotsFor(pixels), (kWhite << 8) | search.Nearest(255, 255, 255)) {}

  uint8_t Nearest(int r, int g, int b) { return Nearest((uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b)); }

  // The colour as 0xRRGGBB.
  uint8_t Nearest(uint32_t rgb) { return Probe(*this).Nearest(rgb); }

  // The cache's slots and hash as plain values, for a loop to hold in registers: a loop
  // that stores bytes could otherwise write the cache's own fields, as far as the compiler
  // knows, and must read them again after every store.
  class Probe {
   public:
    explicit Probe(NearestCache& cache) : cache_(&cache), slots_(cache.slots_.data()), shift_(cache.shift_) {}
    uint8_t Nearest(uint32_t rgb) const {
      uint32_t& slot = slots_[(rgb * 0x9E3779B1u) >> shift_];
      if ((slot >> 8) == rgb) return uint8_t(slot);
      return cache_->Fill(slot, rgb);
    }

   private:
    NearestCache* cache_;
    uint32_t* slots_;
    int shift_;
  };

 private:
  // At most 256 KiB, within the second-level cache: frames repeat colours over far more
  // than a row.
  static constexpr size_t kLeastSlots = size_t(1) << 12;
  static constexpr size_t kMostSlots = size_t(1) << 16;
  static constexpr uint32_t kWhite = 0xFFFFFF;

  static size_t SlotsFor(size_t pixels) { return std::clamp(std::bit_ceil(pixels), kLeastSlots, kMostSlots); }

  // Out of line: inlined, the search would crowd the callers' loops out of registers.
  uint8_t Fill(uint32_t& slot, uint32_t rgb);

  const PaletteSearch& search_;
  const int shift_;
  std::vector<uint32_t> slots_;
};

}  // namespace kestrix::media::gif

#endif
