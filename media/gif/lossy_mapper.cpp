#include "lossy_mapper.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lzw_model.h"

namespace kestrix::media::gif {

namespace {

// The entries a pixel may move to: the mapper's and its nearest others. On the test clips
// more than this many within a budget were rare, and the closest of them were taken.
constexpr size_t kNearEntries = 24;
// A budget, in levels (Euclidean, RGB) at the highest level: kSmoothBudget in flat areas,
// up to kActivityCap more where a channel of the source steps by as much to a neighbour.
// At the highest level these take half off a mandelbrot zoom's GIF, at 39.6 dB blurred
// PSNR (54.5 lossless), as much as gifsicle's --lossy=200 takes at 39.8. Of the shares
// tried, this one of a budget in flat areas to one that grows with activity gave the
// highest PSNR at a size on the zoom and on testsrc2; more weight on activity spent the
// budget on edges that LZW codes no better for it.
constexpr int kSmoothBudget = 80;
constexpr int kActivityCap = 64;
constexpr int kMostBudget = kSmoothBudget + kActivityCap;
constexpr int kErrorBits = 4;  // errors are kept in sixteenths of a level
constexpr int kErrorScale = 1 << kErrorBits;
// Floyd-Steinberg's shares, in sixteenths: ahead, below behind, below; below ahead takes
// what is left, so no error is lost or made up.
constexpr int kAhead = 7, kBelowBehind = 3, kBelow = 5;
// Colours and errors are held red, green, blue and a fourth that stays 0: the channels'
// arithmetic then goes four abreast.
constexpr int kLanes = 4;
// The mapper's entry is taken without looking further where it continues the string and
// the error carried is at most half the budget (a quarter, squared).
constexpr int kOwnShare = 4;
// A string's list of longer strings is walked up to this length; past it, the entries
// near the wanted colour are asked about one by one (a root in noise has hundreds).
constexpr uint32_t kShortList = 8;

int SquaredDistance(const Rgb& a, const Rgb& b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

uint32_t PixelAt(const uint8_t* bgra, size_t i) {
  uint32_t v;
  std::memcpy(&v, bgra + i * 4, 4);
  return v;
}

// Floyd-Steinberg along a row: the errors carried to each pixel from the row above and
// the pixel before, and those spread to the row below. What a pixel gives the row below
// is summed as the row goes and each sum stored once, when no pixel adds to it any more;
// what it gives the next pixel is held until then. The chain from pixel to pixel then
// stays out of memory.
class RowDiffusion {
 public:
  // here: the errors reaching the row from the row above; below: those it gives the row
  // below, every pixel of the area's and one each side. Both kLanes a pixel.
  RowDiffusion(const int* here, int* below) : here_(here), below_(below) {}

  // The error reaching the next pixel.
  void Carried(int* error) const {
    for (int c = 0; c < kLanes; ++c) error[c] = here_[kLanes + c] + ahead_[c];
  }

  // To the next pixel: it made error (nullptr for none: the error carried to it is
  // dropped).
  void Spread(const int* error) {
    for (int c = 0; c < kLanes; ++c) {
      const int e = error ? error[c] : 0;
      // Shares rounded down, negative ones too: the last takes what they leave.
      const int ahead = (e * kAhead) >> kErrorBits, behind = (e * kBelowBehind) >> kErrorBits,
                under = (e * kBelow) >> kErrorBits;
      below_[c] = left_[c] + behind;
      left_[c] = at_[c] + under;
      at_[c] = e - ahead - behind - under;
      ahead_[c] = ahead;
    }
    here_ += kLanes;
    below_ += kLanes;
  }

  // After the last pixel of the row.
  void Finish() {
    for (int c = 0; c < kLanes; ++c) below_[c] = left_[c], below_[kLanes + c] = at_[c];
  }

 private:
  const int* here_;  // the pixel's
  int* below_;       // the one before the pixel's, below
  int ahead_[kLanes] = {};  // from the pixel before
  int left_[kLanes] = {};   // to below the pixel before, so far
  int at_[kLanes] = {};     // to below the pixel, so far
};

// The activity of the source around each pixel of an area, row by row from the top: the
// largest step of a channel to a neighbour. Each step is measured once, for both pixels
// it lies between.
class Activity {
 public:
  Activity(const uint8_t* bgra, int width, int height, const Rect& area)
      : bgra_(bgra), width_(width), height_(height), left_(area.left), right_(area.right),
        up_(size_t(area.right - area.left)), row_(up_.size()) {
    if (area.top > 0) StepsDown(area.top - 1, up_.data());
  }

  // Of row y's pixels in the area, y one more than the call before.
  const uint8_t* Row(int y) {
    const uint8_t* p = bgra_ + (size_t(y) * size_t(width_) + size_t(left_)) * 4;
    uint8_t ahead = left_ > 0 ? Step(p, p - 4) : 0;
    for (int x = left_; x < right_; ++x, p += 4) {
      const uint8_t behind = ahead;
      ahead = x + 1 < width_ ? Step(p, p + 4) : 0;
      row_[size_t(x - left_)] = std::max({up_[size_t(x - left_)], behind, ahead});
    }
    if (y + 1 < height_) {
      StepsDown(y, up_.data());
      for (size_t k = 0; k < row_.size(); ++k) row_[k] = std::max(row_[k], up_[k]);
    }
    return row_.data();
  }

 private:
  static uint8_t Step(const uint8_t* a, const uint8_t* b) {
    return uint8_t(std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])}));
  }

  // The steps from row y to the row below it.
  void StepsDown(int y, uint8_t* steps) const {
    const size_t stride = size_t(width_) * 4;
    const uint8_t* p = bgra_ + (size_t(y) * size_t(width_) + size_t(left_)) * 4;
    for (int x = left_; x < right_; ++x, p += 4) steps[x - left_] = Step(p, p + stride);
  }

  const uint8_t* bgra_;
  const int width_, height_, left_, right_;
  std::vector<uint8_t> up_;   // the steps from the row above to the row at hand
  std::vector<uint8_t> row_;  // the activity of the row at hand
};

}  // namespace

// A wanted colour in sixteenths of a level: red, green, blue and 0.
struct LossyMapper::Wanted {
  int c[kLanes];
  int DistanceTo(const Lanes& e) const {
    int d = 0;
    for (int k = 0; k < kLanes; ++k) d += (c[k] - e[size_t(k)]) * (c[k] - e[size_t(k)]);
    return d;
  }
  // At least the distance to e, without a square root: the largest difference of a
  // channel and half the other two.
  int LengthFrom(const Lanes& e) const {
    const int dr = std::abs(c[0] - e[0]), dg = std::abs(c[1] - e[1]), db = std::abs(c[2] - e[2]);
    const int most = std::max({dr, dg, db});
    return most + (dr + dg + db - most + 1) / 2;
  }
};

LossyMapper::LossyMapper(const std::vector<Rgb>& palette, int width, int height, int level, int spareIndex)
    : near_count_(std::min(kNearEntries, palette.size())), width_(width), height_(height), spare_index_(spareIndex) {
  for (const Rgb& e : palette) entries_.push_back({e.r * kErrorScale, e.g * kErrorScale, e.b * kErrorScale, 0});
  for (size_t a = 0; a < budgets_.size(); ++a)
    budgets_[a] = level * (kSmoothBudget + std::min(int(a), kActivityCap)) / kMostLevel * kErrorScale;
  std::vector<uint8_t> order(palette.size());
  const auto levels = [](int squared) { return int(std::ceil(std::sqrt(double(squared)) * kErrorScale)); };
  for (size_t e = 0; e < palette.size(); ++e) {
    for (size_t o = 0; o < order.size(); ++o) order[o] = uint8_t(o);
    const Rgb at = palette[e];
    std::sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) {
      const int da = SquaredDistance(palette[a], at), db = SquaredDistance(palette[b], at);
      return da != db ? da < db : a < b;
    });
    for (size_t o = 0; o < near_count_; ++o)
      near_.push_back({uint16_t(levels(SquaredDistance(palette[order[o]], at))), order[o]});
  }
}

int LossyMapper::MostDeviation(int level) { return 2 * level * kMostBudget / kMostLevel; }

uint64_t LossyMapper::Map(const uint8_t* bgra, const uint8_t* previousSource, uint8_t* indices,
                          const uint8_t* previousIndices, const CodingPlan& plan) const {
  const Rect& area = plan.area;
  LzwModel model(plan.policy, area.right - area.left, area.bottom - area.top);
  // Only entries the code size holds may be chosen: the plan fixed it.
  const size_t choices = std::min(entries_.size(), size_t(model.Roots()));
  const size_t span = size_t(area.right - area.left);
  // The errors reaching this row and the next, one pixel wider each side than the area.
  std::vector<int> here((span + 2) * kLanes, 0), below((span + 2) * kLanes, 0);
  Activity activity(bgra, width_, height_, area);
  const bool masked = plan.masked && previousIndices;
  const Lanes* entries = entries_.data();
  const int* budgets = budgets_.data();
  for (int y = area.top; y < area.bottom; ++y) {
    std::swap(here, below);
    const uint8_t* active = activity.Row(y) - area.left;
    const size_t row = size_t(y) * size_t(width_);
    const uint8_t* source = bgra + row * 4;
    const uint8_t* source_before = previousSource ? previousSource + row * 4 : nullptr;
    uint8_t* row_indices = indices + row;
    const uint8_t* indices_before = masked ? previousIndices + row : nullptr;
    RowDiffusion diffusion(here.data(), below.data());
    for (int x = area.left; x < area.right; ++x) {
      const int before = indices_before ? indices_before[x] : -1;
      const uint8_t mapped = row_indices[x];
      const bool steady = source_before && PixelAt(source, size_t(x)) == PixelAt(source_before, size_t(x));
      if (steady || mapped >= choices) {
        model.Add(mapped == before ? uint32_t(spare_index_) : mapped);
        diffusion.Spread(nullptr);
        continue;
      }
      const int budget = budgets[active[x]];
      const Lanes& entry = entries[mapped];
      int carried[kLanes];
      diffusion.Carried(carried);
      Wanted want;
      for (int k = 0; k < kLanes; ++k) want.c[k] = entry[size_t(k)] + std::clamp(carried[k], -budget, budget);
      const uint8_t chosen = Choose(model, want, budget, mapped, before, choices);
      if (chosen != mapped) row_indices[x] = chosen;
      int error[kLanes];
      for (int k = 0; k < kLanes; ++k) error[k] = want.c[k] - entries[chosen][size_t(k)];
      diffusion.Spread(error);
    }
    diffusion.Finish();
  }
  return model.Bytes();
}

uint8_t LossyMapper::Choose(LzwModel& model, const Wanted& want, int budget, uint8_t mapped, int before,
                        size_t choices) const {
  const bool masked = before >= 0;
  const auto coded = [&](uint32_t index) { return int(index) == before ? uint32_t(spare_index_) : index; };
  const Lanes& entry = entries_[mapped];
  const int reach = budget * budget;
  // Most pixels go on with the mapper's own entry, at the error carried: taken at once
  // where that is well within the budget.
  const int own = want.DistanceTo(entry);
  if (own * kOwnShare <= reach && model.Extend(coded(mapped))) return mapped;
  // The candidates are the mapper's entry and its nearest, closest to it first: one whose
  // distance from the entry passes the wanted colour's by more than the budget, or by
  // more than the closest found yet, is further than either from the wanted colour, and
  // so is every one after it.
  const Near* near = &near_[size_t(mapped) * near_count_];
  const int own_length = want.LengthFrom(entry) + 1;  // the entries' distances are rounded up
  const auto beyond = [&](size_t c, int closest) {
    const int past = near[c].distance - own_length;
    return past > 0 && past * past > std::min(closest, reach);
  };
  // Of the entries that continue the string, the closest to the wanted colour within the
  // budget, and the code of the string it makes: from the string's own list where it is
  // short, else asked about one by one (the entry the pixel showed before among them,
  // coded as the spare index where masked).
  int best = -1, best_distance = reach + 1;
  uint32_t best_code = LzwModel::kNoString;
  const auto consider = [&](int q, uint32_t code) {
    const int d = want.DistanceTo(entries_[size_t(q)]);
    if (d < best_distance) best = q, best_distance = d, best_code = code;
  };
  if (model.Continuations() > kShortList) {
    for (size_t c = 0; c < near_count_ && !beyond(c, best_distance); ++c) {
      if (near[c].index == before || near[c].index >= choices) continue;
      const uint32_t code = model.Continuation(near[c].index);
      if (code != LzwModel::kNoString) consider(near[c].index, code);
    }
    if (masked && size_t(before) < choices) {
      const uint32_t code = model.Continuation(uint32_t(spare_index_));
      if (code != LzwModel::kNoString) consider(before, code);
    }
  } else {
    model.ForEachContinuation([&](uint32_t symbol, uint32_t code) {
      const int q = masked && int(symbol) == spare_index_ ? before : int(symbol);
      if (size_t(q) < choices && !(masked && q == before && int(symbol) != spare_index_)) consider(q, code);
    });
  }
  if (best >= 0) {
    model.Follow(best_code);
    return uint8_t(best);
  }
  // Else the string ends here whatever the pixel: the closest of the candidates within
  // the budget, the mapper's entry where none is.
  int pick = mapped, pick_distance = reach + 1;
  for (size_t c = 0; c < near_count_ && !beyond(c, pick_distance); ++c) {
    if (near[c].index >= choices) continue;
    const int d = want.DistanceTo(entries_[near[c].index]);
    if (d < pick_distance) pick = near[c].index, pick_distance = d;
  }
  model.Add(coded(uint32_t(pick)));
  return uint8_t(pick);
}

}  // namespace kestrix::media::gif
