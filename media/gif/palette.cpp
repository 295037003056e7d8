#include "palette.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bayer_matrix.h"
#include "kestrix/media/error.h"
#include "wu_quantiser.h"

namespace kestrix::media::gif {

namespace {

constexpr int kFirstSlotBits = 12;
constexpr int kMaxSlotBits = 21;  // 16 MiB of slots
constexpr int kSparseSlotBits = 17;  // 1 MiB of slots
constexpr uint64_t kColourMask = (uint64_t(1) << 24) - 1;
constexpr size_t kCellWords = 5;  // count, red, green, blue, squares
constexpr size_t kCells = size_t(1) << (3 * kWuCellBits);

Rgb RgbFrom(uint64_t slot) { return Rgb{uint8_t(slot >> 16), uint8_t(slot >> 8), uint8_t(slot)}; }

uint32_t RgbOf(const uint8_t* bgra) { return (uint32_t(bgra[2]) << 16) | (uint32_t(bgra[1]) << 8) | bgra[0]; }

// A pixel as one word, alpha above the colour, so one comparison tests the alpha rule.
uint32_t WordOf(const uint8_t* bgra) { return (uint32_t(bgra[3]) << 24) | RgbOf(bgra); }

// The rules keep every alpha from some least one up; 255 is kept by all.
uint32_t LeastOpaqueWord(AlphaRule rule) {
  uint32_t alpha = 0;
  while (alpha < 255 && !MayBeOpaque(rule, uint8_t(alpha))) ++alpha;
  return alpha << 24;
}

// The colours a hash holds before it grows: a quarter of its slots, so that most colours
// lie in their first slot and the probe's loop ends where the processor guesses (at 3/4
// a pixel's colour is often a slot or two on, a guess missed per pixel that costs more
// than the misses of a larger hash in the caches). From kSparseSlotBits up, hashes fill
// to 3/4, so that a long clip's memory grows no more than before with its colours, and
// the memory bound stays that of kMaxSlotBits.
size_t Room(size_t slots) { return slots < (size_t(1) << kSparseSlotBits) ? slots / 4 : slots / 4 * 3; }

#if defined(__SSE2__)
constexpr size_t kRunBlock = 16;

// Bit n set where pixel n of the kRunBlock at bgra differs from the pixel before it (at
// bgra - 4, which the caller has).
uint32_t RunStarts(const uint8_t* bgra) {
  uint32_t same = 0;
  for (int q = 0; q < 4; ++q) {
    const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + 16 * q));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + 16 * q - 4));
    same |= uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(now, before)))) << (4 * q);
  }
  return ~same & 0xFFFFu;
}
#endif

// Fibonacci hashing: the colour times 2^32 / golden ratio, top bits. shift: 32 less the
// bits of a slot's number.
int SlotShift(size_t slots) { return 32 - std::countr_zero(slots); }
size_t SlotOf(uint32_t rgb, int shift) { return size_t((rgb * 0x9E3779B1u) >> shift); }
size_t SlotOf(uint32_t rgb, size_t slots) { return SlotOf(rgb, SlotShift(slots)); }

struct WeightedColour {
  Rgb colour;
  uint64_t count;
};

int Channel(const Rgb& c, int axis) { return axis == 0 ? c.r : axis == 1 ? c.g : c.b; }

// A group of colours with its count, sums and squared error about its mean.
struct Group {
  std::vector<WeightedColour> colours;
  double count = 0, sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};

  explicit Group(std::vector<WeightedColour> members) : colours(std::move(members)) {
    for (const WeightedColour& c : colours)
      for (int axis = 0; axis < 3; ++axis) {
        const double v = Channel(c.colour, axis), w = double(c.count);
        sum[axis] += w * v;
        squares[axis] += w * v * v;
      }
    for (const WeightedColour& c : colours) count += double(c.count);
  }
  double Error(int axis) const { return squares[axis] - sum[axis] * sum[axis] / count; }
  double Error() const { return Error(0) + Error(1) + Error(2); }
  Rgb Mean() const {
    auto channel = [&](int axis) { return uint8_t(std::clamp(std::lround(sum[axis] / count), 0L, 255L)); };
    return Rgb{channel(0), channel(1), channel(2)};
  }
};

// Variance-driven median cut over exact colours: the group with the largest squared error
// is split across its axis of largest error at its mean, until there are as many groups
// as colours or none has two colours left.
std::vector<Rgb> MedianCut(std::vector<WeightedColour> colours, size_t maxColours) {
  std::vector<Group> groups;
  groups.emplace_back(std::move(colours));
  while (groups.size() < maxColours) {
    size_t worst = 0;
    for (size_t i = 1; i < groups.size(); ++i)
      if (groups[i].Error() > groups[worst].Error()) worst = i;
    const Group& g = groups[worst];
    if (g.colours.size() < 2 || g.Error() <= 0) break;
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (g.Error(a) > g.Error(axis)) axis = a;
    // The mean lies strictly between the least and greatest level of an axis with error,
    // so both halves have colours.
    const double mean = g.sum[axis] / g.count;
    std::vector<WeightedColour> low, high;
    for (const WeightedColour& c : g.colours) (Channel(c.colour, axis) < mean ? low : high).push_back(c);
    groups[worst] = Group(std::move(low));
    groups.emplace_back(std::move(high));
  }
  std::vector<Rgb> palette;
  for (const Group& g : groups) palette.push_back(g.Mean());
  return palette;
}

void CheckPaletteSize(size_t maxColours) {
  if (maxColours < 1 || maxColours > kMaxPaletteColours)
    throw Error(ErrorKind::kArgument, "a palette holds 1 to 256 colours, not " + std::to_string(maxColours));
}

// Wu's quantiser over a counter's cells (kCellWords words each).
WuQuantiser CellsQuantiser(const std::vector<uint64_t>& cells) {
  WuQuantiser wu;
  for (uint32_t i = 0; i < kCells; ++i) {
    const uint64_t* cell = &cells[i * kCellWords];
    if (cell[0] != 0) wu.AddCell(i, cell[0], cell[1], cell[2], cell[3], cell[4]);
  }
  return wu;
}

}  // namespace

void ColourCounter::Add(const uint8_t* bgra, size_t pixels, AlphaRule rule) {
  AddSpan(bgra, pixels, LeastOpaqueWord(rule));
}

void ColourCounter::AddRows(const uint8_t* bgra, size_t width, size_t height, size_t firstRow, size_t rowStep,
                            AlphaRule rule) {
  const uint32_t least = LeastOpaqueWord(rule);
  for (size_t y = firstRow; y < height; y += rowStep) AddSpan(bgra + y * width * 4, width, least);
}

void ColourCounter::AddSpan(const uint8_t* bgra, size_t pixels, uint32_t least) {
  size_t i = 0;
  while (i < pixels && cells_.empty()) i = AddToHash(bgra, i, pixels, least);
  for (; i < pixels; ++i) {
    const uint32_t word = WordOf(bgra + i * 4);
    if (word >= least) AddColour(word & uint32_t(kColourMask), 1);
  }
}

// The hash's loop, run by run: a run of pixels of one colour (and alpha) is counted
// at once, and a colour seen before is mostly found in its first slot, a branch the
// processor guesses right. The runs are found sixteen pixels at a time in SSE2
// registers, as a mask of where each starts: a test of each pixel against the one
// before would be guessed wrong about as often as right. It is faster than a loop pixel
// by pixel wherever runs are long, and slower only where they are short (the figures
// are in bench/README.md). Returns where it stopped: at the end, or at the start of the
// run after one whose new colour made the hash grow (or fold into cells).
size_t ColourCounter::AddToHash(const uint8_t* bgra, size_t i, size_t pixels, uint32_t least) {
  if (slots_.empty()) slots_.assign(size_t(1) << kFirstSlotBits, 0);
  uint64_t* const slots = slots_.data();
  const size_t mask = slots_.size() - 1;
  const int shift = SlotShift(slots_.size());
  const size_t room = Room(slots_.size());
  // false once the hash is too full for the next new colour.
  auto count = [&](uint32_t word, size_t run) {
    if (word < least) return true;
    const uint32_t rgb = word & uint32_t(kColourMask);
    const uint64_t counted = uint64_t(run) << kColourBits;
    size_t s = SlotOf(rgb, shift);
    uint64_t slot = slots[s];
    while (slot != 0 && (slot & kColourMask) != rgb) slot = slots[s = (s + 1) & mask];
    slots[s] = slot != 0 ? slot + counted : counted | rgb;
    return slot != 0 || ++used_ <= room;
  };
  size_t start = i, at = i + 1;
  uint32_t word = WordOf(bgra + i * 4);
#if defined(__SSE2__)
  for (; at + kRunBlock <= pixels; at += kRunBlock) {
    for (uint32_t starts = RunStarts(bgra + at * 4); starts != 0; starts &= starts - 1) {
      const size_t next = at + size_t(std::countr_zero(starts));
      if (!count(word, next - start)) {
        Grow();
        return next;
      }
      start = next;
      word = WordOf(bgra + next * 4);
    }
  }
#endif
  for (; at < pixels; ++at) {
    const uint32_t next = WordOf(bgra + at * 4);
    if (next == word) continue;
    if (!count(word, at - start)) {
      Grow();
      return at;
    }
    start = at;
    word = next;
  }
  if (!count(word, pixels - start)) Grow();
  return pixels;
}

void ColourCounter::AddColour(uint32_t rgb, uint64_t count) {
  if (!cells_.empty()) {
    const uint64_t r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    uint64_t* cell = &cells_[WuCellOf(uint32_t(r), uint32_t(g), uint32_t(b)) * kCellWords];
    cell[0] += count;
    cell[1] += count * r;
    cell[2] += count * g;
    cell[3] += count * b;
    cell[4] += count * (r * r + g * g + b * b);
    return;
  }
  if (slots_.empty()) slots_.assign(size_t(1) << kFirstSlotBits, 0);
  const size_t mask = slots_.size() - 1;
  for (size_t s = SlotOf(rgb, slots_.size());; s = (s + 1) & mask) {
    uint64_t& slot = slots_[s];
    if (slot == 0) {
      slot = (count << kColourBits) | rgb;
      if (++used_ > Room(slots_.size())) Grow();
      return;
    }
    if ((slot & kColourMask) == rgb) {
      slot += count << kColourBits;
      return;
    }
  }
}

void ColourCounter::Grow() {
  if (slots_.size() >= (size_t(1) << kMaxSlotBits)) {
    FoldIntoCells();
    return;
  }
  std::vector<uint64_t> old(slots_.size() * 2, 0);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (uint64_t slot : old) {
    if (slot == 0) continue;
    size_t s = SlotOf(uint32_t(slot & kColourMask), slots_.size());
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = slot;
  }
}

void ColourCounter::FoldIntoCells() {
  std::vector<uint64_t> slots;
  slots.swap(slots_);
  cells_.assign(kCells * kCellWords, 0);
  for (uint64_t slot : slots)
    if (slot != 0) AddColour(uint32_t(slot & kColourMask), slot >> kColourBits);
  used_ = kMaxExactColours + 1;
}

void ColourCounter::Merge(const ColourCounter& other) {
  if (&other == this) {  // the hash would grow under the loop that reads it
    const ColourCounter copy = other;
    Merge(copy);
    return;
  }
  if (!other.cells_.empty()) {
    if (cells_.empty()) FoldIntoCells();
    for (size_t i = 0; i < cells_.size(); ++i) cells_[i] += other.cells_[i];
    return;
  }
  // The other hash read in slot order gives its colours in the order of their first slots;
  // a smaller hash would pile them into one run that each later colour walks to its end.
  if (cells_.empty()) {
    if (slots_.empty()) slots_.assign(size_t(1) << kFirstSlotBits, 0);
    while (slots_.size() < other.slots_.size()) Grow();
  }
  for (uint64_t slot : other.slots_)
    if (slot != 0) AddColour(uint32_t(slot & kColourMask), slot >> kColourBits);
}

size_t ColourCounter::Distinct() const { return used_; }

std::vector<Rgb> ColourCounter::MakePalette(size_t maxColours) const {
  CheckPaletteSize(maxColours);
  if (used_ == 0) return {Rgb{0, 0, 0}};
  if (cells_.empty() && used_ <= maxColours) {
    std::vector<uint32_t> colours;
    for (uint64_t slot : slots_)
      if (slot != 0) colours.push_back(uint32_t(slot & kColourMask));
    std::sort(colours.begin(), colours.end());
    std::vector<Rgb> palette;
    for (uint32_t c : colours) palette.push_back(RgbFrom(c));
    return palette;
  }
  if (!cells_.empty()) return CellsQuantiser(cells_).Quantise(maxColours);
  Rgb lo{255, 255, 255}, hi{0, 0, 0};
  for (uint64_t slot : slots_) {
    if (slot == 0) continue;
    const Rgb c = RgbFrom(slot);
    lo = Rgb{std::min(lo.r, c.r), std::min(lo.g, c.g), std::min(lo.b, c.b)};
    hi = Rgb{std::max(hi.r, c.r), std::max(hi.g, c.g), std::max(hi.b, c.b)};
  }
  WuQuantiser wu(lo, hi);
  for (uint64_t slot : slots_)
    if (slot != 0) wu.AddColour(RgbFrom(slot), slot >> kColourBits);
  std::vector<Rgb> palette = wu.Quantise(maxColours);
  if (palette.size() < maxColours) {
    // Wu's boxes cannot cut inside a cell, so colours crowded into fewer cells than the
    // palette has entries (which makes them few) are cut again, colour by colour.
    std::vector<WeightedColour> colours;
    for (uint64_t slot : slots_)
      if (slot != 0) colours.push_back(WeightedColour{RgbFrom(slot), slot >> kColourBits});
    palette = MedianCut(std::move(colours), maxColours);
  }
  return palette;
}

std::vector<Rgb> ColourCounter::TakePalette(size_t maxColours) {
  if (cells_.empty()) {
    std::vector<Rgb> palette = MakePalette(maxColours);
    *this = ColourCounter();
    return palette;
  }
  CheckPaletteSize(maxColours);
  WuQuantiser wu = CellsQuantiser(cells_);
  *this = ColourCounter();
  return wu.Quantise(maxColours);
}

}  // namespace kestrix::media::gif
