#include "palette_search.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "kestrix/media/error.h"

namespace kestrix::media::gif {

namespace {

// Each pass halves the cells of the one before, from the whole cube down to cells
// 4 levels wide, so each cell has eight children and each child two ends per axis.
constexpr int kChildren = 8;
constexpr int kSpans = 6;  // two halves of each axis
// Up to this many candidates, each is tried against every other.
constexpr size_t kPairwise = 16;
constexpr int kLanes = 8;  // the spans, padded so that a pair's margins take whole registers

// The candidates of every cell of one pass.
struct Pass {
  int bits = 0;
  std::vector<uint32_t> start;  // cell i's are items[start[i] .. start[i] + count[i])
  std::vector<uint16_t> count;
  std::vector<uint8_t> items;
};

// Finds which of a cell's candidates each of its children keeps: those that no other
// candidate beats everywhere in the child. f beats e when nearer to every colour of the
// child, or as near everywhere and first in the palette. The difference of their squared
// distances is linear in the colour, so it is least at a corner, and the corner is found
// axis by axis.
class Sieve {
 public:
  explicit Sieve(const std::vector<Rgb>& palette) {
    for (size_t i = 0; i < palette.size(); ++i)
      colour_[0][i] = palette[i].r, colour_[1][i] = palette[i].g, colour_[2][i] = palette[i].b;
  }

  // Takes the cell's candidates, from[0 .. count) in the palette's order, its lowest
  // corner and its children's width.
  void Load(const uint8_t* from, size_t count, const int lo[3], int width) {
    from_ = from, count_ = count;
    if (count <= kPairwise) return Pairwise(lo, width);
    for (int axis = 0; axis < 3; ++axis)
      for (int half = 0; half < 2; ++half) {
        Span& s = spans_[2 * axis + half];
        const int first = lo[axis] + half * width, last = first + width - 1;
        for (size_t k = 0; k < count; ++k) {
          const int v = colour_[axis][from[k]], low = v - first, high = v - last;
          const int outside = std::max({0, -low, high});
          s.low[k] = low * low, s.high[k] = high * high;
          s.least[k] = outside * outside, s.greatest[k] = std::max(s.low[k], s.high[k]);
        }
      }
  }

  // Writes the candidates that the child (its halves as bits: red 4, green 2, blue 1)
  // keeps, in the palette's order, to out; returns how many.
  size_t Keep(int child, uint8_t* out) {
    if (count_ <= kPairwise) {
      size_t n = 0;
      for (size_t k = 0; k < count_; ++k) out[n] = from_[k], n += (beaten_[k] >> child & 1) ^ 1;
      return n;
    }
    const Span& r = spans_[(child >> 2) & 1];
    const Span& g = spans_[2 + ((child >> 1) & 1)];
    const Span& b = spans_[4 + (child & 1)];
    // The entry nearest at worst bounds every other's least distance, which is cheap
    // and leaves few to compare with one another.
    int limit = std::numeric_limits<int>::max();
    for (size_t k = 0; k < count_; ++k) limit = std::min(limit, r.greatest[k] + g.greatest[k] + b.greatest[k]);
    size_t n = 0;
    for (size_t k = 0; k < count_; ++k) {
      order_[n] = uint32_t(r.greatest[k] + g.greatest[k] + b.greatest[k]) << 8 | uint32_t(k);
      n += r.least[k] + g.least[k] + b.least[k] <= limit;
    }
    if (n == 1) return *out = from_[order_[0] & 0xFF], 1;
    // One that beats another is no farther at worst, and when as far, first; so in that
    // order none beats one before it, and since beating is transitive, trying each
    // against those kept so far is enough.
    std::sort(order_, order_ + n);
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t e = order_[i] & 0xFF;
      const Ends ends = {{r.low[e], r.high[e], g.low[e], g.high[e], b.low[e], b.high[e]}, e};
      bool beaten = false;
      for (size_t w = 0; w < kept; ++w) beaten |= Beats(winners_[w], ends);
      winners_[kept] = ends;
      kept += !beaten;
    }
    std::memset(flags_, 0, count_);
    for (size_t w = 0; w < kept; ++w) flags_[winners_[w].at] = 1;
    n = 0;
    for (size_t k = 0; k < count_; ++k) out[n] = from_[k], n += flags_[k];
    return n;
  }

 private:
  // Each entry's squared distances to one half of the cell along one axis: to its two
  // ends, and the least and greatest.
  struct Span {
    int low[kMaxPaletteColours], high[kMaxPaletteColours];
    int least[kMaxPaletteColours], greatest[kMaxPaletteColours];
  };
  // Few candidates are each tried against every other for all eight children at once:
  // the least margin along an axis is the same for the four children on one half, so a
  // pair costs six of them and eight sums.
  void Pairwise(const int lo[3], int width) {
    for (size_t k = 0; k < count_; ++k)
      for (int i = 0; i < kSpans; ++i) {
        const int first = lo[i / 2] + (i % 2) * width, low = colour_[i / 2][from_[k]] - first, high = low - (width - 1);
        ends_[k].low[i] = low * low, ends_[k].high[i] = high * high;
      }
    std::memset(beaten_, 0, count_);
    for (size_t e = 0; e < count_; ++e) {
      unsigned beaten = beaten_[e];
      for (size_t f = e + 1; f < count_; ++f) {
        // By how much e is farther than f at the ends nearest f, and f than e at the
        // ends nearest e; on a tie e, the first, wins.
        int fe[kLanes], ef[kLanes];
        for (int i = 0; i < kLanes; ++i) {
          const int low = ends_[e].low[i] - ends_[f].low[i], high = ends_[e].high[i] - ends_[f].high[i];
          fe[i] = std::min(low, high), ef[i] = -std::max(low, high);
        }
        beaten |= Children(fe, 0);
        beaten_[f] |= uint8_t(Children(ef, 1));
      }
      beaten_[e] = uint8_t(beaten);
    }
  }

  // The children where the margins m (along each axis, on each half) and the tie add up
  // to a win, a bit each.
  static unsigned Children(const int m[kSpans], int tie) {
    const int r0 = tie + m[0], r1 = tie + m[1];
    const int a = r0 + m[2], b = r0 + m[3], c = r1 + m[2], d = r1 + m[3];
    return unsigned(a + m[4] > 0) | unsigned(a + m[5] > 0) << 1 | unsigned(b + m[4] > 0) << 2 |
           unsigned(b + m[5] > 0) << 3 | unsigned(c + m[4] > 0) << 4 | unsigned(c + m[5] > 0) << 5 |
           unsigned(d + m[4] > 0) << 6 | unsigned(d + m[5] > 0) << 7;
  }

  // A candidate's squared distances to the child's ends, red's first, and its position.
  struct Ends {
    int d[6];
    uint32_t at;
  };

  static bool Beats(const Ends& f, const Ends& e) {
    const int margin = (f.at < e.at ? 1 : 0) + std::min(e.d[0] - f.d[0], e.d[1] - f.d[1]) +
                       std::min(e.d[2] - f.d[2], e.d[3] - f.d[3]) + std::min(e.d[4] - f.d[4], e.d[5] - f.d[5]);
    return margin > 0;
  }

  int colour_[3][kMaxPaletteColours];
  const uint8_t* from_ = nullptr;
  size_t count_ = 0;
  Span spans_[kSpans];  // red's two halves, then green's, then blue's
  uint32_t order_[kMaxPaletteColours];
  Ends winners_[kMaxPaletteColours];
  uint8_t flags_[kMaxPaletteColours];
  // The spans' ends again, candidate by candidate and padded, for the pairs.
  struct Ends8 {
    int low[kLanes] = {}, high[kLanes] = {};
  };
  Ends8 ends_[kPairwise];
  uint8_t beaten_[kMaxPaletteColours];  // a bit for each child where another beats it
};

// Each cell of a pass hands its candidates to its eight children; out(cell, list, count)
// takes each child's own.
template <typename Out>
void Refine(const Pass& parent, Sieve& sieve, Out out) {
  const int side = 1 << parent.bits, width = 128 >> parent.bits;
  uint8_t kept[kMaxPaletteColours];
  uint32_t up = 0;
  for (int r = 0; r < side; ++r)
    for (int g = 0; g < side; ++g)
      for (int b = 0; b < side; ++b, ++up) {
        const uint8_t* from = parent.items.data() + parent.start[up];
        const size_t count = parent.count[up];
        const int lo[3] = {r * width * 2, g * width * 2, b * width * 2};
        if (count > 1) sieve.Load(from, count, lo, width);
        for (int child = 0; child < kChildren; ++child) {
          const uint32_t cr = uint32_t(2 * r + (child >> 2)), cg = uint32_t(2 * g + ((child >> 1) & 1)),
                         cb = uint32_t(2 * b + (child & 1));
          const uint32_t cell = (((cr << (parent.bits + 1)) | cg) << (parent.bits + 1)) | cb;
          if (count == 1)
            out(cell, from, 1);
          else
            out(cell, kept, sieve.Keep(child, kept));
        }
      }
}

Pass Refine(const Pass& parent, Sieve& sieve) {
  Pass pass;
  pass.bits = parent.bits + 1;
  const size_t cells = size_t(1) << (3 * pass.bits);
  pass.start.resize(cells);
  pass.count.resize(cells);
  Refine(parent, sieve, [&](uint32_t cell, const uint8_t* kept, size_t count) {
    pass.start[cell] = uint32_t(pass.items.size());
    pass.count[cell] = uint16_t(count);
    pass.items.insert(pass.items.end(), kept, kept + count);
  });
  return pass;
}

// Whether the stored list (its count less one, then its entries) holds entries[0 .. count).
bool Same(const uint8_t* list, const uint8_t* entries, size_t count) {
  if (size_t(list[0]) + 1 != count) return false;
  for (size_t i = 0; i < count; ++i)
    if (list[i + 1] != entries[i]) return false;
  return true;
}

// The lists already stored, found by their bytes: open addressing over where each starts.
class ListIndex {
 public:
  explicit ListIndex(std::vector<uint8_t>& lists) : lists_(lists), slots_(kFirstSlots, kEmpty) {}

  // Where the list of entries[0 .. count) starts, stored now if new.
  uint32_t Find(const uint8_t* entries, size_t count) {
    const uint32_t hash = Hash(entries, count);
    for (size_t slot = hash & (slots_.size() - 1);; slot = (slot + 1) & (slots_.size() - 1)) {
      const uint32_t at = slots_[slot];
      if (at == kEmpty) break;
      if (Same(&lists_[at], entries, count)) return at;
    }
    const uint32_t at = uint32_t(lists_.size());
    lists_.push_back(uint8_t(count - 1));  // 2..256 candidates: the count less one fits a byte
    lists_.insert(lists_.end(), entries, entries + count);
    Insert(hash, at);
    if (++stored_ * 2 > slots_.size()) Grow();
    return at;
  }

 private:
  static constexpr size_t kFirstSlots = 1024;
  static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();

  static uint32_t Hash(const uint8_t* bytes, size_t n) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < n; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
  }

  void Insert(uint32_t hash, uint32_t at) {
    size_t slot = hash & (slots_.size() - 1);
    while (slots_[slot] != kEmpty) slot = (slot + 1) & (slots_.size() - 1);
    slots_[slot] = at;
  }

  void Grow() {
    std::vector<uint32_t> old(slots_.size() * 2, kEmpty);
    old.swap(slots_);
    for (uint32_t at : old)
      if (at != kEmpty) Insert(Hash(&lists_[at + 1], size_t(lists_[at]) + 1), at);
  }

  std::vector<uint8_t>& lists_;
  std::vector<uint32_t> slots_;
  size_t stored_ = 0;
};

}  // namespace

PaletteSearch::PaletteSearch(const std::vector<Rgb>& palette, uint64_t scanBudget)
    : entries_(uint32_t(palette.size())), scan_budget_(scanBudget) {
  if (palette.empty() || palette.size() > kMaxPaletteColours)
    throw Error(ErrorKind::kArgument, "a palette holds 1 to 256 colours, not " + std::to_string(palette.size()));
  for (size_t i = 0; i < palette.size(); ++i) red_[i] = palette[i].r, green_[i] = palette[i].g, blue_[i] = palette[i].b;
}

uint8_t PaletteSearch::NearestBeforeCells(int r, int g, int b) const {
  if (scanned_.fetch_add(entries_, std::memory_order_relaxed) >= scan_budget_) {
    std::call_once(cells_found_, [this] {
      FindCells();
      cells_ready_.store(true, std::memory_order_release);
    });
    return Nearest(r, g, b);
  }
  uint32_t best = std::numeric_limits<uint32_t>::max();
  for (uint32_t e = 0; e < entries_; ++e) best = std::min(best, Key(uint8_t(e), r, g, b));
  return uint8_t(best);
}

void PaletteSearch::FindCells() const {
  std::vector<Rgb> palette(entries_);
  for (uint32_t i = 0; i < entries_; ++i) palette[i] = Rgb{uint8_t(red_[i]), uint8_t(green_[i]), uint8_t(blue_[i])};
  // The whole cube as one cell whose candidates are every entry.
  Pass pass;
  pass.start = {0};
  pass.count = {uint16_t(palette.size())};
  for (size_t i = 0; i < palette.size(); ++i) pass.items.push_back(uint8_t(i));
  // Some 40 KiB of working tables: on the heap, whatever stack the caller's thread has.
  const auto sieve = std::make_unique<Sieve>(palette);
  while (pass.bits + 1 < kCellBits) pass = Refine(pass, *sieve);

  // Neighbouring cells mostly share their list, which is then kept once, so the lists
  // stay small enough for the processor's caches.
  cells_.resize(size_t(1) << (3 * kCellBits));
  ListIndex index(lists_);
  uint32_t last = 0;  // where the last list stored or found starts: siblings often share one
  Refine(pass, *sieve, [&](uint32_t cell, const uint8_t* kept, size_t count) {
    if (count == 1) {
      cells_[cell] = kept[0];
      return;
    }
    if (lists_.empty() || !Same(&lists_[last], kept, count)) last = index.Find(kept, count);
    cells_[cell] = kListed + last;
  });
}

uint8_t NearestCache::Fill(uint32_t& slot, uint32_t rgb) {
  const uint8_t found = search_.Nearest(int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
  slot = (rgb << 8) | found;
  return found;
}

}  // namespace kestrix::media::gif
