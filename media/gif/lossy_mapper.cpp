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
// At the highest level these took 36 % off a mandelbrot zoom's GIF at 46.3 dB blurred
// PSNR (54.5 lossless); half of them, only 27 % off at most.
constexpr int kSmoothBudget = 20;
constexpr int kActivityCap = 64;
constexpr int kMostBudget = kSmoothBudget + kActivityCap;
constexpr int kErrorBits = 4;  // errors are kept in sixteenths of a level
constexpr int kErrorScale = 1 << kErrorBits;
// Floyd-Steinberg's shares, in sixteenths: ahead, below behind, below; below ahead takes
// what is left, so no error is lost or made up.
constexpr int kAhead = 7, kBelowBehind = 3, kBelow = 5;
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

// The largest difference of a channel from the pixel's neighbour in the source.
int ChannelDistance(const uint8_t* a, const uint8_t* b) {
  return std::max(std::max(std::abs(a[0] - b[0]), std::abs(a[1] - b[1])), std::abs(a[2] - b[2]));
}

// The error a pixel made, in sixteenths, to the pixel ahead (after at) and the three
// below (around below).
void Diffuse(int* at, int* below, int red, int green, int blue) {
  const int error[3] = {red, green, blue};
  for (int c = 0; c < 3; ++c) {
    // Shares rounded down, negative ones too: the last takes what they leave.
    const int ahead = (error[c] * kAhead) >> kErrorBits, behind = (error[c] * kBelowBehind) >> kErrorBits,
              under = (error[c] * kBelow) >> kErrorBits;
    at[c + 3] += ahead;
    below[c - 3] += behind;
    below[c] += under;
    below[c + 3] += error[c] - ahead - behind - under;
  }
}

}  // namespace

// A wanted colour in sixteenths, red, green, blue.
struct LossyMapper::Pixel {
  int c[3];
  int DistanceTo(const Rgb& e) const {
    const int dr = c[0] - e.r * kErrorScale, dg = c[1] - e.g * kErrorScale, db = c[2] - e.b * kErrorScale;
    return dr * dr + dg * dg + db * db;
  }
};

LossyMapper::LossyMapper(const std::vector<Rgb>& palette, int width, int height, int level, int spareIndex)
    : palette_(palette), near_(palette.size()), width_(width), height_(height), level_(level),
      spare_index_(spareIndex) {
  std::vector<uint8_t> order(palette.size());
  const auto levels = [](int squared) { return int(std::ceil(std::sqrt(double(squared)) * kErrorScale)); };
  for (size_t e = 0; e < palette.size(); ++e) {
    for (size_t o = 0; o < order.size(); ++o) order[o] = uint8_t(o);
    const Rgb at = palette[e];
    std::sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) {
      const int da = SquaredDistance(palette[a], at), db = SquaredDistance(palette[b], at);
      return da != db ? da < db : a < b;
    });
    const size_t n = std::min(kNearEntries, order.size());
    for (size_t o = 0; o < n; ++o) near_[e].push_back({order[o], levels(SquaredDistance(palette[order[o]], at))});
  }
}

int LossyMapper::MostDeviation(int level) { return 2 * level * kMostBudget / kMostLevel; }

// In levels, from the activity around (x, y) in the source.
int LossyMapper::Budget(const uint8_t* bgra, int x, int y) const {
  const uint8_t* p = bgra + (size_t(y) * size_t(width_) + size_t(x)) * 4;
  int activity = 0;
  if (x > 0) activity = ChannelDistance(p, p - 4);
  if (x + 1 < width_) activity = std::max(activity, ChannelDistance(p, p + 4));
  if (y > 0) activity = std::max(activity, ChannelDistance(p, p - size_t(width_) * 4));
  if (y + 1 < height_) activity = std::max(activity, ChannelDistance(p, p + size_t(width_) * 4));
  return level_ * (kSmoothBudget + std::min(activity, kActivityCap)) / kMostLevel;
}

uint64_t LossyMapper::Map(const uint8_t* bgra, const uint8_t* previousSource, uint8_t* indices,
                          const uint8_t* previousIndices, const CodingPlan& plan) const {
  const Rect& area = plan.area;
  LzwModel model(plan.policy, area.right - area.left, area.bottom - area.top);
  // Only entries the code size holds may be chosen: the plan fixed it.
  const size_t choices = std::min(palette_.size(), size_t(model.Roots()));
  const size_t span = size_t(area.right - area.left);
  // The errors reaching this row and the next, one pixel wider each side than the area.
  std::vector<int> here((span + 2) * 3, 0), below((span + 2) * 3, 0);
  const bool masked = plan.masked && previousIndices;
  for (int y = area.top; y < area.bottom; ++y) {
    std::swap(here, below);
    std::fill(below.begin(), below.end(), 0);
    for (int x = area.left; x < area.right; ++x) {
      const size_t i = size_t(y) * size_t(width_) + size_t(x);
      const int before = masked ? previousIndices[i] : -1;
      auto coded = [&](uint32_t index) { return int(index) == before ? uint32_t(spare_index_) : index; };
      const uint8_t mapped = indices[i];
      const bool steady = previousSource && PixelAt(bgra, i) == PixelAt(previousSource, i);
      if (steady || mapped >= palette_.size()) {
        model.Add(coded(mapped));
        continue;
      }
      const int budget = Budget(bgra, x, y) * kErrorScale;
      int* carried = &here[(size_t(x - area.left) + 1) * 3];
      const Rgb& entry = palette_[mapped];
      const Pixel want{{entry.r * kErrorScale + std::clamp(carried[0], -budget, budget),
                        entry.g * kErrorScale + std::clamp(carried[1], -budget, budget),
                        entry.b * kErrorScale + std::clamp(carried[2], -budget, budget)}};
      const int reach = budget * budget;
      // Most pixels go on with the mapper's own entry, at the error carried: taken at once
      // where that is well within the budget.
      const int own = want.DistanceTo(entry);
      if (own * kOwnShare <= reach && model.Extend(coded(mapped))) {
        Diffuse(carried, &below[(size_t(x - area.left) + 1) * 3], want.c[0] - entry.r * kErrorScale,
                want.c[1] - entry.g * kErrorScale, want.c[2] - entry.b * kErrorScale);
        continue;
      }
      // The mapper's entry and its nearest within the budget and the error carried of it
      // (one further is further than the budget from the wanted colour; the list is
      // closest first), and the one before, coded as the spare index where masked.
      const std::vector<Near>& near = near_[mapped];
      const auto within = [&](size_t c) {
        const int past = near[c].distance - budget;
        return past <= 0 || past * past <= own;
      };
      // Of the entries that continue the string, the closest to the wanted colour within
      // the budget: from the string's own list where it is short, else asked about one by
      // one.
      int best = -1, best_distance = reach + 1;
      const auto consider = [&](int q) {
        const int d = want.DistanceTo(palette_[size_t(q)]);
        if (d < best_distance) best = q, best_distance = d;
      };
      if (model.Continuations() > kShortList) {
        for (size_t c = 0; c < near.size() && within(c); ++c)
          if (near[c].index != before && near[c].index < choices && model.Continues(near[c].index))
            consider(near[c].index);
        if (before >= 0 && size_t(before) < choices && model.Continues(uint32_t(spare_index_)))
          consider(before);
      } else {
        model.ForEachContinuation([&](uint32_t symbol) {
          const int q = masked && int(symbol) == spare_index_ ? before : int(symbol);
          if (q >= 0 && size_t(q) < choices && !(masked && q == before && int(symbol) != spare_index_))
            consider(q);
        });
      }
      // Else the string ends here whatever the pixel: the closest of the candidates
      // within the budget.
      int pick = mapped;
      if (best < 0) {
        int pick_distance = reach + 1;
        for (size_t c = 0; c < near.size() && within(c); ++c) {
          if (near[c].index >= choices) continue;
          const int d = want.DistanceTo(palette_[near[c].index]);
          if (d < pick_distance) pick = near[c].index, pick_distance = d;
        }
      }
      const int chosen = best >= 0 ? best : pick;
      indices[i] = uint8_t(chosen);
      model.Add(coded(uint32_t(chosen)));
      const Rgb& got = palette_[size_t(chosen)];
      Diffuse(carried, &below[(size_t(x - area.left) + 1) * 3], want.c[0] - got.r * kErrorScale,
              want.c[1] - got.g * kErrorScale, want.c[2] - got.b * kErrorScale);
    }
  }
  return model.Bytes();
}

}  // namespace kestrix::media::gif
