#include "palette.h"

#include <algorithm>
#include <bit>
#include <string>

#include "bayer_matrix.h"
#include "kestrix/media/error.h"
#include "wu_quantiser.h"

namespace kestrix::media::gif {

namespace {

constexpr int kFirstSlotBits = 12;
constexpr int kMaxSlotBits = 21;  // 16 MiB of slots
constexpr uint64_t kColourMask = (uint64_t(1) << 24) - 1;
constexpr size_t kCellWords = 5;  // count, red, green, blue, squares
constexpr size_t kCells = size_t(1) << (3 * kWuCellBits);

uint32_t RgbOf(const uint8_t* bgra) { return (uint32_t(bgra[2]) << 16) | (uint32_t(bgra[1]) << 8) | bgra[0]; }

// Fibonacci hashing: the colour times 2^32 / golden ratio, top bits.
size_t SlotOf(uint32_t rgb, size_t slots) {
  const int bits = std::countr_zero(slots);
  return size_t((rgb * 0x9E3779B1u) >> (32 - bits));
}

}  // namespace

void ColourCounter::Add(const uint8_t* bgra, size_t pixels, AlphaRule rule) {
  // Runs of one colour are common in frames, so each run is counted once.
  uint32_t run_colour = 0;
  uint64_t run = 0;
  for (size_t i = 0; i < pixels; ++i, bgra += 4) {
    if (!MayBeOpaque(rule, bgra[3])) continue;
    const uint32_t rgb = RgbOf(bgra);
    if (run != 0 && rgb == run_colour) {
      ++run;
      continue;
    }
    if (run != 0) AddColour(run_colour, run);
    run_colour = rgb;
    run = 1;
  }
  if (run != 0) AddColour(run_colour, run);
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
      if (++used_ > slots_.size() / 4 * 3) Grow();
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
  if (!other.cells_.empty()) {
    if (cells_.empty()) FoldIntoCells();
    for (size_t i = 0; i < cells_.size(); ++i) cells_[i] += other.cells_[i];
    return;
  }
  for (uint64_t slot : other.slots_)
    if (slot != 0) AddColour(uint32_t(slot & kColourMask), slot >> kColourBits);
}

size_t ColourCounter::Distinct() const { return used_; }

std::vector<Rgb> ColourCounter::MakePalette(size_t maxColours) const {
  if (maxColours < 1 || maxColours > kMaxPaletteColours)
    throw Error(ErrorKind::kArgument, "a palette holds 1 to 256 colours, not " + std::to_string(maxColours));
  if (used_ == 0) return {Rgb{0, 0, 0}};
  if (cells_.empty() && used_ <= maxColours) {
    std::vector<uint32_t> colours;
    for (uint64_t slot : slots_)
      if (slot != 0) colours.push_back(uint32_t(slot & kColourMask));
    std::sort(colours.begin(), colours.end());
    std::vector<Rgb> palette;
    for (uint32_t c : colours) palette.push_back(Rgb{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    return palette;
  }
  WuQuantiser wu;
  if (cells_.empty()) {
    for (uint64_t slot : slots_)
      if (slot != 0) {
        const uint32_t c = uint32_t(slot & kColourMask);
        wu.AddColour(Rgb{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}, slot >> kColourBits);
      }
  } else {
    for (uint32_t i = 0; i < kCells; ++i) {
      const uint64_t* cell = &cells_[i * kCellWords];
      if (cell[0] != 0) wu.AddCell(i, cell[0], cell[1], cell[2], cell[3], cell[4]);
    }
  }
  return wu.Quantise(maxColours);
}

}  // namespace kestrix::media::gif
