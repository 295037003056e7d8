#include "wu_quantiser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace kestrix::media::gif {

namespace {

constexpr int kSide = kWuCellsPerSide + 1;  // with the zero plane
constexpr size_t kMoments = size_t(kSide) * kSide * kSide;
constexpr int kRed = 0, kGreen = 1, kBlue = 2;
constexpr int kRefinements = 3;     // rounds of k-means; later ones move the means little
// Cells listed before the moments are made: cutting boxes from the list takes time in
// proportion to the cells in each box, so this many stay well below filling the moments.
constexpr size_t kListedCells = 4096;
// The list's sums of squares equal the moments' only while every sum, and the moments'
// differences of them, are whole numbers a double holds exactly: the count times the
// largest square (3 x 255^2), twice over, within 2^53.
constexpr int64_t kListedCount = int64_t(1) << 34;
constexpr size_t kNeighbours = 12;  // the means a cell may move to: its own mean's nearest

// Blue varies fastest, so the innermost loops over blue walk adjacent memory.
constexpr size_t At(int r, int g, int b) { return (size_t(r) * kSide + g) * kSide + b; }

// Unpacks a cell number (red in the high bits, blue in the low) and shifts each axis by one to
// step over the zero plane.
size_t MomentOf(uint32_t cell) {
  const int r = int(cell >> (2 * kWuCellBits)) + 1;
  const int g = int((cell >> kWuCellBits) & (kWuCellsPerSide - 1)) + 1;
  const int b = int(cell & (kWuCellsPerSide - 1)) + 1;
  return At(r, g, b);
}

// Converts before multiplying, because the product can overflow 64 bits: 12 million pixels at
// level 255 sum to 3.06e9, whose square is about 9.36e18, above the int64 limit of 9.22e18.
double Squared(int64_t v) { return double(v) * double(v); }

// The axis whose best cut scores highest; red on a tie, then green.
int BestAxis(const double scores[3]) {
  int axis = kRed;
  if (scores[kGreen] > scores[axis]) axis = kGreen;
  if (scores[kBlue] > scores[axis]) axis = kBlue;
  return axis;
}

// A moment index's coordinate on an axis.
int Coordinate(uint32_t at, int axis) {
  return axis == 0 ? int(at / (kSide * kSide)) : axis == 1 ? int(at / kSide % kSide) : int(at % kSide);
}

}  // namespace

// Bounds are exclusive below and inclusive above, in moment coordinates.
struct WuQuantiser::Box {
  // The defaults take in every cell, since coordinate 0 is excluded and the top one included.
  int lo[3] = {0, 0, 0};
  int hi[3] = {kWuCellsPerSide, kWuCellsPerSide, kWuCellsPerSide};
  // Counts cells, not pixels; a box of one cell has no position to cut at.
  int Volume() const { return (hi[0] - lo[0]) * (hi[1] - lo[1]) * (hi[2] - lo[2]); }
};

// A cell with colours, for k-means: its moment index, count and exact sums, and its mean.
struct WuQuantiser::Point {
  // Matches the index that At gives, so Quantise can look up the box that owns the cell.
  uint32_t at;
  int64_t count, sum[3];
  float mean[3];
};

// The sums over a box, the moments' Volume of each.
struct WuQuantiser::Sums {
  int64_t weight = 0, red = 0, green = 0, blue = 0;
  double squares = 0;
};

namespace {

template <typename Cell, typename Sums>
Sums SumOf(const Cell* cells, size_t count) {
  Sums s;
  for (size_t i = 0; i < count; ++i)
    s.weight += cells[i].weight, s.red += cells[i].red, s.green += cells[i].green, s.blue += cells[i].blue,
        s.squares += cells[i].squares;
  return s;
}

// Of the kind Variance gives, from a box's sums.
template <typename Sums>
double VarianceOf(const Sums& s) {
  if (s.weight == 0) return 0;
  const double mean_part = (Squared(s.red) + Squared(s.green) + Squared(s.blue)) / double(s.weight);
  return std::max(0.0, s.squares - mean_part);
}

}  // namespace

WuQuantiser::WuQuantiser(Rgb lo, Rgb hi)
    : lo_{lo.r, lo.g, lo.b}, span_{hi.r - lo.r + 1, hi.g - lo.g + 1, hi.b - lo.b + 1} {}

// Stretches the range lo..hi over the whole grid, so a narrow range gets finer cells. With lo 100
// and hi 103 the span is 4, and the levels 100 to 103 land at 0, 1/4, 1/2 and 3/4 of the side. The
// colour must lie within lo..hi: even hi itself scales to less than a full side, while a level
// outside would spill into another axis's bits.
void WuQuantiser::AddColour(Rgb c, uint64_t count) {
  const uint32_t r = c.r, g = c.g, b = c.b;
  auto cell = [&](int axis, uint32_t v) { return uint32_t((int(v) - lo_[axis]) * kWuCellsPerSide / span_[axis]); };
  const uint32_t index = (cell(0, r) << (2 * kWuCellBits)) | (cell(1, g) << kWuCellBits) | cell(2, b);
  AddCell(index, count, count * r, count * g, count * b, count * (r * r + g * g + b * b));
}

void WuQuantiser::AddCell(uint32_t cell, uint64_t count, uint64_t red, uint64_t green, uint64_t blue,
                          uint64_t squares) {
  const size_t i = MomentOf(cell);
  added_ += int64_t(count);
  if (weight_.empty()) {
    const auto [found, fresh] = cell_at_.try_emplace(uint32_t(i), uint32_t(cells_.size()));
    if (fresh) cells_.push_back(Cell{uint32_t(i), 0, 0, 0, 0, 0});
    Cell& c = cells_[found->second];
    c.weight += int64_t(count), c.red += int64_t(red), c.green += int64_t(green), c.blue += int64_t(blue);
    c.squares += double(squares);
    if (cells_.size() > kListedCells) MakeMoments();
    return;
  }
  weight_[i] += int64_t(count);
  red_[i] += int64_t(red);
  green_[i] += int64_t(green);
  blue_[i] += int64_t(blue);
  squares_[i] += double(squares);
}

// The listed cells into the moments, which take every cell from then on.
void WuQuantiser::MakeMoments() {
  for (auto* m : {&weight_, &red_, &green_, &blue_}) m->assign(kMoments, 0);
  squares_.assign(kMoments, 0.0);
  for (const Cell& c : cells_) {
    weight_[c.at] = c.weight, red_[c.at] = c.red, green_[c.at] = c.green, blue_[c.at] = c.blue;
    squares_[c.at] = c.squares;
  }
  std::vector<Cell>().swap(cells_);
  std::unordered_map<uint32_t, uint32_t>().swap(cell_at_);
}

// Turns the cells into moments: each entry becomes the sum over the box from the origin
// to it, so any box's sums take eight look-ups.
void WuQuantiser::Cumulate() {
  // For the current red plane, area holds at each blue the sum over the rows so far and all blues
  // up to it.
  std::vector<int64_t> area[4];
  for (auto& a : area) a.resize(kSide);
  std::vector<double> area_squares(kSide);
  std::vector<int64_t>* moments[4] = {&weight_, &red_, &green_, &blue_};
  for (int r = 1; r < kSide; ++r) {
    for (auto& a : area) std::fill(a.begin(), a.end(), 0);
    std::fill(area_squares.begin(), area_squares.end(), 0.0);
    for (int g = 1; g < kSide; ++g) {
      int64_t line[4] = {0, 0, 0, 0};
      double line_squares = 0;
      for (int b = 1; b < kSide; ++b) {
        // The plane below is already cumulative, while entry i still holds its raw cell; red must
        // therefore ascend, and each entry be read before it is overwritten.
        const size_t i = At(r, g, b), above = At(r - 1, g, b);
        for (int m = 0; m < 4; ++m) {
          std::vector<int64_t>& moment = *moments[m];
          // For rows {1, 2} and {3, 4} of the first plane, line runs 1, 3 and then 3, 7, and area
          // goes from {1, 3} to {4, 10}, where 10 is the sum of all four.
          line[m] += moment[i];
          area[m][b] += line[m];
          moment[i] = moment[above] + area[m][b];
        }
        line_squares += squares_[i];
        area_squares[b] += line_squares;
        squares_[i] = squares_[above] + area_squares[b];
      }
    }
  }
}

int64_t WuQuantiser::Volume(const Box& x, const std::vector<int64_t>& m) const {
  // Inclusion and exclusion over the eight corners: a corner counts as negative when an odd number
  // of its coordinates are lower bounds.
  return m[At(x.hi[0], x.hi[1], x.hi[2])] - m[At(x.hi[0], x.hi[1], x.lo[2])] - m[At(x.hi[0], x.lo[1], x.hi[2])] +
         m[At(x.hi[0], x.lo[1], x.lo[2])] - m[At(x.lo[0], x.hi[1], x.hi[2])] + m[At(x.lo[0], x.hi[1], x.lo[2])] +
         m[At(x.lo[0], x.lo[1], x.hi[2])] - m[At(x.lo[0], x.lo[1], x.lo[2])];
}

// The part of Volume that does not depend on the box's upper bound on the axis.
int64_t WuQuantiser::Bottom(const Box& x, int axis, const std::vector<int64_t>& m) const {
  switch (axis) {
    case kRed:
      return -m[At(x.lo[0], x.hi[1], x.hi[2])] + m[At(x.lo[0], x.hi[1], x.lo[2])] + m[At(x.lo[0], x.lo[1], x.hi[2])] -
             m[At(x.lo[0], x.lo[1], x.lo[2])];
    case kGreen:
      return -m[At(x.hi[0], x.lo[1], x.hi[2])] + m[At(x.hi[0], x.lo[1], x.lo[2])] + m[At(x.lo[0], x.lo[1], x.hi[2])] -
             m[At(x.lo[0], x.lo[1], x.lo[2])];
    default:
      return -m[At(x.hi[0], x.hi[1], x.lo[2])] + m[At(x.hi[0], x.lo[1], x.lo[2])] + m[At(x.lo[0], x.hi[1], x.lo[2])] -
             m[At(x.lo[0], x.lo[1], x.lo[2])];
  }
}

// The rest of Volume with the box's upper bound on the axis moved to position.
int64_t WuQuantiser::Top(const Box& x, int axis, int p, const std::vector<int64_t>& m) const {
  // With p at the box's own upper bound, Top plus Bottom equals Volume; with a smaller p it gives
  // the sums of the lower part.
  switch (axis) {
    case kRed:
      return m[At(p, x.hi[1], x.hi[2])] - m[At(p, x.hi[1], x.lo[2])] - m[At(p, x.lo[1], x.hi[2])] +
             m[At(p, x.lo[1], x.lo[2])];
    case kGreen:
      return m[At(x.hi[0], p, x.hi[2])] - m[At(x.hi[0], p, x.lo[2])] - m[At(x.lo[0], p, x.hi[2])] +
             m[At(x.lo[0], p, x.lo[2])];
    default:
      return m[At(x.hi[0], x.hi[1], p)] - m[At(x.hi[0], x.lo[1], p)] - m[At(x.lo[0], x.hi[1], p)] +
             m[At(x.lo[0], x.lo[1], p)];
  }
}

// The box's summed squared error about its mean.
double WuQuantiser::Variance(const Box& x) const {
  const int64_t w = Volume(x, weight_);
  if (w == 0) return 0;
  const double squares = squares_[At(x.hi[0], x.hi[1], x.hi[2])] - squares_[At(x.hi[0], x.hi[1], x.lo[2])] -
                         squares_[At(x.hi[0], x.lo[1], x.hi[2])] + squares_[At(x.hi[0], x.lo[1], x.lo[2])] -
                         squares_[At(x.lo[0], x.hi[1], x.hi[2])] + squares_[At(x.lo[0], x.hi[1], x.lo[2])] +
                         squares_[At(x.lo[0], x.lo[1], x.hi[2])] - squares_[At(x.lo[0], x.lo[1], x.lo[2])];
  // The error is the sum of squares less |sums|^2 / count. Two pixels with red 10 and 20 and no
  // green or blue give 500 - 900 / 2 = 50, which is 25 for each about the mean of 15.
  const double mean_part =
      (Squared(Volume(x, red_)) + Squared(Volume(x, green_)) + Squared(Volume(x, blue_))) / double(w);
  // Rounding in the doubles can leave a tiny negative where the true error is zero.
  return std::max(0.0, squares - mean_part);
}

// The cut along the axis that leaves the halves with the least summed squared error, which
// is the one maximising sum(|half's sums|^2 / half's count); cut < 0 when none splits.
double WuQuantiser::Maximise(const Box& x, int axis, int& cut, const int64_t whole[4]) const {
  const std::vector<int64_t>* moments[4] = {&weight_, &red_, &green_, &blue_};
  int64_t base[4];
  // Bottom does not change with the cut, so it is worked out once per axis and only Top is looked
  // up for each position.
  for (int m = 0; m < 4; ++m) base[m] = Bottom(x, axis, *moments[m]);
  double best = 0;
  cut = -1;
  for (int p = x.lo[axis] + 1; p < x.hi[axis]; ++p) {
    int64_t half[4];
    for (int m = 0; m < 4; ++m) half[m] = base[m] + Top(x, axis, p, *moments[m]);
    // A cut with an empty half separates nothing and would divide by zero. The check is repeated
    // below for the upper half, found by subtracting from the whole.
    if (half[0] == 0) continue;
    double score = (Squared(half[1]) + Squared(half[2]) + Squared(half[3])) / double(half[0]);
    for (int m = 0; m < 4; ++m) half[m] = whole[m] - half[m];
    if (half[0] == 0) continue;
    score += (Squared(half[1]) + Squared(half[2]) + Squared(half[3])) / double(half[0]);
    // Being strict, it keeps the lowest position among equal scores.
    if (score > best) {
      best = score;
      cut = p;
    }
  }
  return best;
}

bool WuQuantiser::Cut(Box& box, Box& other) const {
  const int64_t whole[4] = {Volume(box, weight_), Volume(box, red_), Volume(box, green_), Volume(box, blue_)};
  int cuts[3];
  double scores[3];
  for (int axis = 0; axis < 3; ++axis) scores[axis] = Maximise(box, axis, cuts[axis], whole);
  const int axis = BestAxis(scores);
  if (cuts[axis] < 0) return false;
  other = box;
  box.hi[axis] = cuts[axis];
  other.lo[axis] = cuts[axis];
  return true;
}

Rgb WuQuantiser::Mean(const Box& x) const {
  const int64_t w = Volume(x, weight_);
  // Rounds to nearest in whole numbers: a sum of 7 over 2 pixels gives (14 + 2) / 4 = 4. The box
  // must not be empty, or this divides by zero.
  auto channel = [&](const std::vector<int64_t>& m) { return uint8_t((Volume(x, m) * 2 + w) / (2 * w)); };
  return Rgb{channel(red_), channel(green_), channel(blue_)};
}

// Reads single cells, so it has to run before Cumulate replaces them with running sums.
std::vector<WuQuantiser::Point> WuQuantiser::Points() const {
  std::vector<Point> points;
  points.reserve(size_t(std::count_if(weight_.begin(), weight_.end(), [](int64_t w) { return w != 0; })));
  for (size_t i = 0; i < kMoments; ++i) {
    const int64_t w = weight_[i];
    if (w == 0) continue;
    const int64_t sum[3] = {red_[i], green_[i], blue_[i]};
    points.push_back(Point{
        uint32_t(i),
        w,
        {sum[0], sum[1], sum[2]},
        {float(double(sum[0]) / double(w)), float(double(sum[1]) / double(w)), float(double(sum[2]) / double(w))}});
  }
  return points;
}

// Lloyd's rounds: each cell moves to the nearest of its mean and that mean's nearest
// others, then each mean becomes the exact mean of its cells. Neither step can raise the
// summed squared error, so the palette only gets closer to the colours.
void WuQuantiser::Refine(const std::vector<Point>& points, std::vector<uint8_t>& owner,
                         std::vector<Rgb>& palette) const {
  const size_t k = palette.size();
  std::vector<std::array<double, 3>> centre(k);
  auto recentre = [&] {
    std::vector<std::array<int64_t, 4>> sums(k, {0, 0, 0, 0});
    for (size_t p = 0; p < points.size(); ++p) {
      auto& s = sums[owner[p]];
      for (int axis = 0; axis < 3; ++axis) s[axis] += points[p].sum[axis];
      s[3] += points[p].count;
    }
    // An entry that has lost all its cells keeps its last centre, which avoids a division by zero
    // and leaves the palette's size and numbering unchanged.
    for (size_t j = 0; j < k; ++j)
      if (sums[j][3] > 0)
        for (int axis = 0; axis < 3; ++axis) centre[j][axis] = double(sums[j][axis]) / double(sums[j][3]);
  };
  auto distance = [](const float a[3], const std::array<double, 3>& b) {
    const double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
  };
  recentre();
  std::vector<std::vector<uint8_t>> near(k);
  for (int round = 0; round < kRefinements && k > 1; ++round) {
    // The neighbour lists are rebuilt each round because the centres have moved since the last.
    for (size_t j = 0; j < k; ++j) {
      std::vector<std::pair<double, uint8_t>> others;
      for (size_t o = 0; o < k; ++o) {
        if (o == j) continue;
        const float c[3] = {float(centre[o][0]), float(centre[o][1]), float(centre[o][2])};
        others.emplace_back(distance(c, centre[j]), uint8_t(o));
      }
      const size_t keep = std::min(kNeighbours, others.size());
      std::partial_sort(others.begin(), others.begin() + keep, others.end());
      near[j].clear();
      for (size_t n = 0; n < keep; ++n) near[j].push_back(others[n].second);
    }
    bool moved = false;
    for (size_t p = 0; p < points.size(); ++p) {
      uint8_t best = owner[p];
      double best_distance = distance(points[p].mean, centre[best]);
      for (uint8_t o : near[owner[p]]) {
        const double d = distance(points[p].mean, centre[o]);
        // Equal distances go to the lower index, so the outcome does not depend on the order of
        // the neighbour list.
        if (d < best_distance || (d == best_distance && o < best)) best = o, best_distance = d;
      }
      moved = moved || best != owner[p];
      owner[p] = best;
    }
    // With no cell moved, the centres are already the means of their owners.
    if (!moved) break;
    recentre();
  }
  for (size_t j = 0; j < k; ++j) {
    auto level = [&](int axis) { return uint8_t(std::clamp(std::lround(centre[j][axis]), 0L, 255L)); };
    palette[j] = Rgb{level(0), level(1), level(2)};
  }
}

std::vector<Rgb> WuQuantiser::Quantise(size_t maxColours) {
  if (weight_.empty()) {
    if (added_ <= kListedCount) return QuantiseCells(maxColours);
    MakeMoments();
  }
  const std::vector<Point> points = Points();
  Cumulate();
  std::vector<Box> boxes(std::max<size_t>(maxColours, 1));
  std::vector<double> errors(boxes.size(), 0.0);
  size_t count = 1, next = 0;
  errors[0] = boxes[0].Volume() > 1 ? Variance(boxes[0]) : 0;
  while (count < boxes.size() && errors[next] > 0) {
    if (Cut(boxes[next], boxes[count])) {
      errors[next] = boxes[next].Volume() > 1 ? Variance(boxes[next]) : 0;
      errors[count] = boxes[count].Volume() > 1 ? Variance(boxes[count]) : 0;
      ++count;
    } else {
      errors[next] = 0;  // cannot be cut: all its colours share one plane of cells
    }
    next = size_t(std::max_element(errors.begin(), errors.begin() + count) - errors.begin());
  }
  // Each box's mean, and which of them each cell's colours start with.
  std::vector<Rgb> palette;
  std::vector<uint8_t> box_of(kMoments, 0);
  for (size_t i = 0; i < count; ++i) {
    const Box& x = boxes[i];
    if (Volume(x, weight_) == 0) continue;
    for (int r = x.lo[0] + 1; r <= x.hi[0]; ++r)
      for (int g = x.lo[1] + 1; g <= x.hi[1]; ++g)
        for (int b = x.lo[2] + 1; b <= x.hi[2]; ++b) box_of[At(r, g, b)] = uint8_t(palette.size());
    palette.push_back(Mean(x));
  }
  std::vector<uint8_t> owner(points.size());
  for (size_t p = 0; p < points.size(); ++p) owner[p] = box_of[points[p].at];
  Refine(points, owner, palette);
  return palette;
}

// Maximise over a box's listed cells: the sums of the part up to each position along the
// axis, from the cells' coordinates, are the moments' Bottom + Top there.
double WuQuantiser::MaximiseCells(const Box& x, const Cell* cells, size_t count, int axis, int& cut,
                                  const Sums& whole) const {
  Sums below[kSide];
  for (size_t i = 0; i < count; ++i) {
    Sums& s = below[Coordinate(cells[i].at, axis)];
    s.weight += cells[i].weight, s.red += cells[i].red, s.green += cells[i].green, s.blue += cells[i].blue;
  }
  double best = 0;
  cut = -1;
  int64_t half[4] = {0, 0, 0, 0};
  for (int p = x.lo[axis] + 1; p < x.hi[axis]; ++p) {
    half[0] += below[p].weight, half[1] += below[p].red, half[2] += below[p].green, half[3] += below[p].blue;
    if (half[0] == 0) continue;
    double score = (Squared(half[1]) + Squared(half[2]) + Squared(half[3])) / double(half[0]);
    const int64_t rest[4] = {whole.weight - half[0], whole.red - half[1], whole.green - half[2], whole.blue - half[3]};
    if (rest[0] == 0) continue;
    score += (Squared(rest[1]) + Squared(rest[2]) + Squared(rest[3])) / double(rest[0]);
    if (score > best) {
      best = score;
      cut = p;
    }
  }
  return best;
}

// Cut over the box's listed cells, which are reordered so that the box keeps the first
// kept of them and other the rest.
bool WuQuantiser::CutCells(Box& box, Box& other, Cell* cells, size_t count, size_t& kept) const {
  const Sums whole = SumOf<Cell, Sums>(cells, count);
  int cuts[3];
  double scores[3];
  for (int axis = 0; axis < 3; ++axis) scores[axis] = MaximiseCells(box, cells, count, axis, cuts[axis], whole);
  const int axis = BestAxis(scores);
  if (cuts[axis] < 0) return false;
  other = box;
  box.hi[axis] = cuts[axis];
  other.lo[axis] = cuts[axis];
  const int at = cuts[axis];
  kept = size_t(std::partition(cells, cells + count, [&](const Cell& c) { return Coordinate(c.at, axis) <= at; }) -
                cells);
  return true;
}

// Quantise over the listed cells: each box holds a run of them, and every sum the
// moments would give is summed from the run.
std::vector<Rgb> WuQuantiser::QuantiseCells(size_t maxColours) {
  std::vector<Box> boxes(std::max<size_t>(maxColours, 1));
  std::vector<size_t> first(boxes.size() + 1, 0);  // box i holds cells_[first[i] .. first[i] + size[i])
  std::vector<size_t> size(boxes.size(), 0);
  std::vector<double> errors(boxes.size(), 0.0);
  size[0] = cells_.size();
  auto error = [&](size_t i) {
    return boxes[i].Volume() > 1 ? VarianceOf(SumOf<Cell, Sums>(cells_.data() + first[i], size[i])) : 0;
  };
  size_t count = 1, next = 0;
  errors[0] = error(0);
  while (count < boxes.size() && errors[next] > 0) {
    size_t kept = 0;
    if (CutCells(boxes[next], boxes[count], cells_.data() + first[next], size[next], kept)) {
      first[count] = first[next] + kept;
      size[count] = size[next] - kept;
      size[next] = kept;
      errors[next] = error(next);
      errors[count] = error(count);
      ++count;
    } else {
      errors[next] = 0;
    }
    next = size_t(std::max_element(errors.begin(), errors.begin() + count) - errors.begin());
  }
  std::vector<Rgb> palette;
  std::vector<Point> points;
  std::vector<uint8_t> owner;
  for (size_t i = 0; i < count; ++i) {
    const Sums s = SumOf<Cell, Sums>(cells_.data() + first[i], size[i]);
    if (s.weight == 0) continue;
    for (size_t k = first[i]; k < first[i] + size[i]; ++k) {
      const Cell& c = cells_[k];
      if (c.weight == 0) continue;
      points.push_back(Point{c.at,
                             c.weight,
                             {c.red, c.green, c.blue},
                             {float(double(c.red) / double(c.weight)), float(double(c.green) / double(c.weight)),
                              float(double(c.blue) / double(c.weight))}});
      owner.push_back(uint8_t(palette.size()));
    }
    auto channel = [&](int64_t sum) { return uint8_t((sum * 2 + s.weight) / (2 * s.weight)); };
    palette.push_back(Rgb{channel(s.red), channel(s.green), channel(s.blue)});
  }
  Refine(points, owner, palette);
  return palette;
}

}  // namespace kestrix::media::gif
