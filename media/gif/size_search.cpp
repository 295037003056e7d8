#include "size_search.h"

#include <map>
#include <string>
#include <utility>

#include "lossy_mapper.h"

namespace kestrix::media::gif {

namespace {

// Levels are tried in steps of this: each trial is an encode of every frame, and one
// step changes the size by about a hundredth.
constexpr int kLevelStep = 5;
constexpr int kLeastColours = 2;
constexpr int kMostLevel = LossyMapper::kMostLevel;

class Search {
 public:
  Search(uint64_t most, const TrialSize& size) : most_(most), size_(size) {}

  uint64_t Size(int lossy, int colours) {
    const auto key = std::make_pair(lossy, colours);
    auto at = sizes_.find(key);
    if (at == sizes_.end()) at = sizes_.emplace(key, size_(lossy, colours)).first;
    return at->second;
  }

  bool Fits(int lossy, int colours) { return Size(lossy, colours) <= most_; }

  // The lowest level that fits at colours, given that kMostLevel does.
  int LeastLevel(int colours) {
    if (Fits(0, colours)) return 0;
    int misses = 0, fits = kMostLevel / kLevelStep;  // in steps
    while (fits - misses > 1) {
      const int mid = (misses + fits) / 2;
      (Fits(mid * kLevelStep, colours) ? fits : misses) = mid;
    }
    return fits * kLevelStep;
  }

  // The most colours below `misses` that fit at kMostLevel, or 0 for none. Fewer colours
  // are not always fewer bytes (the diffusion's noise grows as they thin out), so the
  // counts are tried halving until one fits, and only then split.
  int MostColours(int misses) {
    int fits = misses / 2;
    while (fits >= kLeastColours && !Fits(kMostLevel, fits)) misses = fits, fits /= 2;
    if (fits < kLeastColours) {
      if (misses == kLeastColours || !Fits(kMostLevel, kLeastColours)) return 0;
      fits = kLeastColours;
    }
    while (misses - fits > 1) {
      const int mid = (fits + misses) / 2;
      (Fits(kMostLevel, mid) ? fits : misses) = mid;
    }
    return fits;
  }

  GifSizeChoice Chosen(int lossy, int colours) { return GifSizeChoice{lossy, colours, Size(lossy, colours)}; }

  [[noreturn]] void NoneFits() const {
    auto smallest = sizes_.begin();
    for (auto at = sizes_.begin(); at != sizes_.end(); ++at)
      if (at->second < smallest->second) smallest = at;
    throw Error(ErrorKind::kFormat, "no setting makes the GIF fit in " + std::to_string(most_) +
                                        " bytes: the smallest, " + std::to_string(smallest->first.second) +
                                        " colours at lossy level " + std::to_string(smallest->first.first) +
                                        ", is " + std::to_string(smallest->second) + " bytes");
  }

 private:
  const uint64_t most_;
  const TrialSize& size_;
  std::map<std::pair<int, int>, uint64_t> sizes_;  // by lossy level and colours
};

}  // namespace

GifSizeChoice ChooseForSize(uint64_t most, int colours, const TrialSize& size) {
  Search search(most, size);
  if (search.Fits(0, colours)) return search.Chosen(0, colours);
  if (search.Fits(kMostLevel, colours)) return search.Chosen(search.LeastLevel(colours), colours);
  const int fewer = search.MostColours(colours);
  if (fewer == 0) search.NoneFits();
  return search.Chosen(search.LeastLevel(fewer), fewer);
}

}  // namespace kestrix::media::gif
