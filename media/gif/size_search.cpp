/*
 * Looks for encode settings whose GIF fits a byte budget by running trial encodes, and measures
 * how far shown frames lie from their source by block means. ChooseForSize drives a Search, which
 * remembers trials by level, colours and dither, so asking again for a size or an error costs no
 * second encode. Use sets the dither of the questions that follow, so it comes before each ladder.
 */
#include "size_search.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lossy_mapper.h"

namespace kestrix::media::gif {

namespace {

constexpr int kLeastColours = 2;
constexpr int kMostLevel = LossyMapper::kMostLevel;

// The next count down the ladder: a quarter fewer, and at least one fewer.
int Fewer(int colours) { return std::min(colours - 1, colours * 3 / 4); }

class Search {
 public:
  Search(uint64_t most, const TrialEncode& trial) : most_(most), trial_(trial) {}

  void Use(GifDither dither) { dither_ = dither; }

  // The reference stays good while later trials are added, as a std::map does not move its
  // entries.
  const Trial& At(int lossy, int colours) {
    const auto key = std::make_tuple(lossy, colours, dither_);
    auto at = trials_.find(key);
    if (at == trials_.end()) at = trials_.emplace(key, trial_(lossy, colours, dither_)).first;
    return at->second;
  }

  bool Fits(int lossy, int colours) { return At(lossy, colours).bytes <= most_; }

  // The lowest level that fits at colours, given that kMostLevel does.
  int LeastLevel(int colours) {
    // Level 0 is tried on its own, so that below misses is a level measured not to fit and fits
    // one measured to fit. The level returned was therefore tried, even where sizes do not fall
    // evenly.
    if (Fits(0, colours)) return 0;
    int misses = 0, fits = kMostLevel;
    while (fits - misses > 1) {
      const int mid = (misses + fits) / 2;
      (Fits(mid, colours) ? fits : misses) = mid;
    }
    return fits;
  }

  GifSizeChoice Chosen(int lossy, int colours) {
    return GifSizeChoice{lossy, colours, At(lossy, colours).bytes, dither_};
  }

  [[noreturn]] void NoneFits() const {
    // ChooseForSize has tried a setting before it calls this, so trials_ is not empty.
    auto smallest = trials_.begin();
    for (auto at = trials_.begin(); at != trials_.end(); ++at)
      if (at->second.bytes < smallest->second.bytes) smallest = at;
    const auto [lossy, colours, dither] = smallest->first;
    throw Error(ErrorKind::kFormat, "no setting makes the GIF fit in " + std::to_string(most_) +
                                        " bytes: the smallest, " + std::to_string(colours) + " colours at lossy level " +
                                        std::to_string(lossy) + (dither == GifDither::kNone ? " undithered" : "") +
                                        ", is " + std::to_string(smallest->second.bytes) + " bytes");
  }

 private:
  const uint64_t most_;
  const TrialEncode& trial_;
  GifDither dither_ = GifDither::kNone;  // of the trials asked for
  std::map<std::tuple<int, int, GifDither>, Trial> trials_;
};

}  // namespace

// Down a ladder, the error of the lowest fitting level first falls (the level falls
// faster than the colours cost) and then rises: each ladder stops at the first count
// whose error is higher than the best one's, or that fits losslessly.
GifSizeChoice ChooseForSize(uint64_t most, int colours, GifDither dither, const TrialEncode& trial) {
  Search search(most, trial);
  search.Use(dither);
  if (search.Fits(0, colours)) return search.Chosen(0, colours);
  std::optional<GifSizeChoice> best;
  double best_error = 0;
  const std::vector<GifDither> ladders =
      dither == GifDither::kNone ? std::vector{dither} : std::vector{dither, GifDither::kNone};
  for (const GifDither ladder : ladders) {
    search.Use(ladder);
    // From 256 the counts go 192, 144, 108 and on; 2 goes to 1, which ends the loop.
    for (int count = colours; count >= kLeastColours; count = Fewer(count)) {
      if (!search.Fits(kMostLevel, count)) continue;
      const int level = search.LeastLevel(count);
      const double error = search.At(level, count).error;
      // best carries over from the dithered ladder, so the undithered one goes on only while it
      // beats that; a tie also ends a ladder and keeps the earlier choice.
      if (best && error >= best_error) break;
      best = search.Chosen(level, count), best_error = error;
      if (level == 0) break;
    }
  }
  if (!best) search.NoneFits();
  return *best;
}

// Seven sums a block, a partial one at the right edge included: a width of 10 gives 3 blocks, so
// 21 sums.
BlockError::BlockError(const std::vector<Rgb>& palette, int width, int height)
    : palette_(palette), width_(width), height_(height), sums_(size_t((width + kBlock - 1) / kBlock) * 7) {}

void BlockError::Add(const uint8_t* bgra, const uint8_t* indices) {
  for (int top = 0; top < height_; top += kBlock) {
    std::fill(sums_.begin(), sums_.end(), 0);
    for (int y = top; y < std::min(top + kBlock, height_); ++y) {
      const size_t row = size_t(y) * size_t(width_);
      for (int x = 0; x < width_; ++x) {
        const uint8_t index = indices[row + size_t(x)];
        if (index >= palette_.size()) continue;
        const uint8_t* p = bgra + (row + size_t(x)) * 4;
        const Rgb& shown = palette_[index];
        int* s = &sums_[size_t(x / kBlock) * 7];
        s[0] += p[2], s[1] += p[1], s[2] += p[0];
        s[3] += shown.r, s[4] += shown.g, s[5] += shown.b;
        ++s[6];
      }
    }
    for (size_t b = 0; b < sums_.size(); b += 7) {
      const int* s = &sums_[b];
      if (s[6] == 0) continue;
      for (int c = 0; c < 3; ++c) {
        // With 16 pixels whose red sums to 1600 in the source and 1648 as shown, d is -3 and 9 *
        // 16 = 144 is added, so a partly filled block counts by its pixels.
        const double d = double(s[c] - s[c + 3]) / s[6];
        total_ += d * d * s[6];
      }
    }
  }
}

}  // namespace kestrix::media::gif
