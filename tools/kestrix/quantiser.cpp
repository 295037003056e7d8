/*
 * Reduces the colours of counted pixels to a palette of at most 256 entries and maps each cell of
 * the colour cube to its nearest entry. Add and Merge fill the per-cell totals and a small set of
 * distinct colours; Build reads them to choose between the exact colours and splitting boxes.
 * InverseTable reads the same totals, so it belongs on the quantiser that did the counting, after
 * the last Add or Merge.
 */
#include "quantiser.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kxcli {

namespace {

constexpr int kCellBits = 5;
constexpr int kCellsPerSide = 1 << kCellBits;
// Palette indices are stored in one byte, so this limit must not grow past 256.
constexpr size_t kMaxPaletteColours = 256;
constexpr uint8_t kAlphaOpaqueFrom = 128;  // palette mapping's transparency threshold

uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b; }

}  // namespace

// A box of cells, inclusive bounds per channel in 5-bit units, with its totals.
struct Quantiser::Box {
  int lo[3] = {0, 0, 0};
  // A new box spans the whole cube, which Build relies on for its first box.
  int hi[3] = {kCellsPerSide - 1, kCellsPerSide - 1, kCellsPerSide - 1};
  uint64_t count = 0;
  double sum[3] = {0, 0, 0};
  double squares = 0;
  // Set by Measure only, so it is stale once the bounds change until the box is measured again.
  double error = 0;
};

std::vector<uint8_t> Palette::Entries(size_t count) const {
  // Unused entries stay black, and a count below the palette's size never cuts colours off: 10
  // colours with count 256 give 1024 bytes.
  std::vector<uint8_t> entries(std::max(count, colours.size()) * 4, 0);
  for (size_t i = 0; i < colours.size(); ++i) {
    entries[i * 4 + 0] = colours[i][0];
    entries[i * 4 + 1] = colours[i][1];
    entries[i * 4 + 2] = colours[i][2];
  }
  return entries;
}

Quantiser::Quantiser() : cells_(kInverseTableSize) {}

void Quantiser::Add(const uint8_t* bgra, size_t pixels, bool skipTransparent) {
  // No packed colour exceeds 0xFFFFFF, so the first counted pixel always differs from this start
  // value. Remembering the last colour spares a set lookup for each pixel in a run of equal ones.
  uint32_t last = std::numeric_limits<uint32_t>::max();
  for (size_t i = 0; i < pixels; ++i, bgra += 4) {
    if (skipTransparent && bgra[3] < kAlphaOpaqueFrom) continue;
    const uint8_t b = bgra[0], g = bgra[1], r = bgra[2];
    Cell& cell = cells_[CellOf(r, g, b)];
    ++cell.count;
    cell.red += r;
    cell.green += g;
    cell.blue += b;
    cell.squares += uint32_t(r) * r + uint32_t(g) * g + uint32_t(b) * b;
    const uint32_t rgb = Rgb(r, g, b);
    if (!exact_overflow_ && rgb != last) {
      exact_.insert(rgb);
      last = rgb;
      // The 257th distinct colour rules out an exact palette of any size, so the set is dropped
      // and stays unused from then on.
      if (exact_.size() > kMaxPaletteColours) {
        exact_overflow_ = true;
        exact_.clear();
      }
    }
  }
}

void Quantiser::Merge(const Quantiser& other) {
  for (size_t i = 0; i < kInverseTableSize; ++i) {
    Cell& cell = cells_[i];
    const Cell& more = other.cells_[i];
    cell.count += more.count;
    cell.red += more.red;
    cell.green += more.green;
    cell.blue += more.blue;
    cell.squares += more.squares;
  }
  // One side's overflow decides the result, since its set was emptied and a union would miss
  // colours.
  exact_overflow_ = exact_overflow_ || other.exact_overflow_;
  if (!exact_overflow_) exact_.insert(other.exact_.begin(), other.exact_.end());
  if (exact_overflow_ || exact_.size() > kMaxPaletteColours) {
    exact_overflow_ = true;
    exact_.clear();
  }
}

bool Quantiser::ExactColoursFit(size_t maxColours) const {
  if (exact_overflow_ || exact_.size() > maxColours) return false;
  std::unordered_set<uint32_t> cells;
  // Two colours in one cell would share one table index, so they cannot both be kept: (0,0,0) and
  // (7,7,7) both fall in cell 0.
  for (uint32_t rgb : exact_)
    if (!cells.insert(CellOf(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF)).second) return false;
  return true;
}

// Recomputes the totals from the cells within the bounds; the cell index is built in the same bit
// order as CellOf.
void Quantiser::Measure(Box& box) const {
  box.count = 0;
  box.sum[0] = box.sum[1] = box.sum[2] = 0;
  box.squares = 0;
  for (int r = box.lo[0]; r <= box.hi[0]; ++r)
    for (int g = box.lo[1]; g <= box.hi[1]; ++g)
      for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
        const Cell& cell = cells_[size_t((r << 10) | (g << 5) | b)];
        if (cell.count == 0) continue;
        box.count += cell.count;
        box.sum[0] += double(cell.red);
        box.sum[1] += double(cell.green);
        box.sum[2] += double(cell.blue);
        box.squares += double(cell.squares);
      }
  box.error = BoxError(box);
}

double Quantiser::BoxError(const Box& box) const {
  if (box.count == 0) return 0;
  const double n = double(box.count);
  // The summed squared distance to the mean, without a second pass over the pixels. Two pixels
  // with red 0 and 8 and no other colour have squares 64 and sum 8, so 64 - 64 / 2 = 32, which is
  // 16 for each pixel around the mean 4.
  return box.squares - (box.sum[0] * box.sum[0] + box.sum[1] * box.sum[1] + box.sum[2] * box.sum[2]) / n;
}

// Projects the box onto each axis and cuts where the two halves' squared error is
// least; false when the box is a single non-empty cell and cannot be split.
bool Quantiser::Split(Box& box, Box& other) const {
  struct Slice {
    uint64_t count = 0;
    double sum[3] = {0, 0, 0};
    double squares = 0;
  };
  double best = std::numeric_limits<double>::infinity();
  int best_axis = -1, best_cut = 0;
  for (int axis = 0; axis < 3; ++axis) {
    const int span = box.hi[axis] - box.lo[axis] + 1;
    if (span < 2) continue;
    std::vector<Slice> slices(static_cast<size_t>(span));
    for (int r = box.lo[0]; r <= box.hi[0]; ++r)
      for (int g = box.lo[1]; g <= box.hi[1]; ++g)
        for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
          const Cell& cell = cells_[size_t((r << 10) | (g << 5) | b)];
          if (cell.count == 0) continue;
          const int at[3] = {r, g, b};
          Slice& s = slices[size_t(at[axis] - box.lo[axis])];
          s.count += cell.count;
          s.sum[0] += double(cell.red);
          s.sum[1] += double(cell.green);
          s.sum[2] += double(cell.blue);
          s.squares += double(cell.squares);
        }
    // Running totals of the slices up to the cut; the right half follows by subtraction, so one
    // pass over the cells serves every cut on this axis. The bounds of these two boxes are not
    // set, as BoxError reads only the totals.
    Box left;
    for (int cut = 0; cut + 1 < span; ++cut) {
      const Slice& s = slices[size_t(cut)];
      left.count += s.count;
      for (int c = 0; c < 3; ++c) left.sum[c] += s.sum[c];
      left.squares += s.squares;
      // A cut with all pixels on one side would spend a palette entry on an empty box.
      if (left.count == 0 || left.count == box.count) continue;
      Box right;
      right.count = box.count - left.count;
      for (int c = 0; c < 3; ++c) right.sum[c] = box.sum[c] - left.sum[c];
      right.squares = box.squares - left.squares;
      const double total = BoxError(left) + BoxError(right);
      // The strict comparison keeps the first of equal cuts, such as those that differ only by
      // empty slices.
      if (total < best) {
        best = total;
        best_axis = axis;
        best_cut = box.lo[axis] + cut;
      }
    }
  }
  if (best_axis < 0) return false;
  // Copied before either bound moves, so the halves meet at the cut without a gap or an overlap.
  other = box;
  box.hi[best_axis] = best_cut;
  other.lo[best_axis] = best_cut + 1;
  Measure(box);
  Measure(other);
  return true;
}

Palette Quantiser::Build(size_t maxColours) const {
  maxColours = std::clamp<size_t>(maxColours, 1, kMaxPaletteColours);
  Palette palette;
  if (ExactColoursFit(maxColours)) {
    std::vector<uint32_t> sorted(exact_.begin(), exact_.end());
    // The set's iteration order is unspecified; sorting gives the same colours the same palette
    // indices each time.
    std::sort(sorted.begin(), sorted.end());
    for (uint32_t rgb : sorted) palette.colours.push_back({uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)});
    if (palette.colours.empty()) palette.colours.push_back({0, 0, 0});
    return palette;
  }

  std::vector<Box> boxes(1);
  Measure(boxes[0]);
  std::vector<bool> splittable(1, true);
  while (boxes.size() < maxColours) {
    size_t pick = boxes.size();
    // Picks the box with the largest error; pick equal to the number of boxes means none was
    // found, and the palette then ends up smaller than asked.
    for (size_t i = 0; i < boxes.size(); ++i)
      if (splittable[i] && boxes[i].error > 0 && (pick == boxes.size() || boxes[i].error > boxes[pick].error)) pick = i;
    if (pick == boxes.size()) break;
    Box other;
    if (!Split(boxes[pick], other)) {
      // A single cell holding several colours has an error above zero but no cut. Without this
      // mark it would be picked again forever.
      splittable[pick] = false;
      continue;
    }
    boxes.push_back(other);
    splittable.push_back(true);
  }
  for (const Box& box : boxes) {
    if (box.count == 0) continue;
    const double n = double(box.count);
    palette.colours.push_back({uint8_t(std::lround(box.sum[0] / n)), uint8_t(std::lround(box.sum[1] / n)),
                               uint8_t(std::lround(box.sum[2] / n))});
  }
  if (palette.colours.empty()) palette.colours.push_back({0, 0, 0});
  return palette;
}

std::vector<uint8_t> Quantiser::InverseTable(const Palette& palette) const {
  std::vector<uint8_t> table(kInverseTableSize, 0);
  const size_t n = palette.colours.size();
  for (uint32_t index = 0; index < kInverseTableSize; ++index) {
    const Cell& cell = cells_[index];
    // A cell's own colours are what it will be asked for; an empty cell stands for
    // its centre.
    double target[3];
    // With an exact palette each filled cell holds one colour, so its mean is that colour and it
    // maps to its own entry at distance 0.
    if (cell.count != 0) {
      target[0] = double(cell.red) / double(cell.count);
      target[1] = double(cell.green) / double(cell.count);
      target[2] = double(cell.blue) / double(cell.count);
    } else {
      // The middle of the 8 values a 5-bit step covers: step 3 gives 24 | 4 = 28, within 24 to 31.
      target[0] = double(((index >> 10) & 31) << 3 | 4);
      target[1] = double(((index >> 5) & 31) << 3 | 4);
      target[2] = double((index & 31) << 3 | 4);
    }
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < n; ++i) {
      const double dr = palette.colours[i][0] - target[0];
      const double dg = palette.colours[i][1] - target[1];
      const double db = palette.colours[i][2] - target[2];
      const double d = dr * dr + dg * dg + db * db;
      // Equal distances go to the lower palette index.
      if (d < best) {
        best = d;
        table[index] = uint8_t(i);
      }
    }
  }
  return table;
}

}  // namespace kxcli
