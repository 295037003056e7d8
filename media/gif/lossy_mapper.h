// Lossy LZW inside the mapping: a frame's indices, as the mapper chose them, re-picked in
// the order the coder reads them so that more pixels continue the string the coder is
// building, where a palette entry close enough to the wanted colour does.
//
// The coder's strings are followed by an LzwModel over exactly the pixels it will code
// (the plan's area, masked or not). At each pixel the source changed, the wanted colour
// is the mapper's entry plus the error carried from pixels re-picked before; among the
// entries within the budget of it, the one closest that continues the string is taken,
// else the closest within the budget (the mapper's own entry when none is). The budget
// grows with the level and with the activity around the pixel in the source: noise and
// fine detail hide an error that a smooth area shows. The error made is diffused
// (Floyd-Steinberg, in sixteenths of a level) to the pixels ahead that are re-picked too,
// so an area keeps its mean colour; each channel of it is held within the budget.
//
// Pixels the source left as they were keep their index, and transparent ones stay
// transparent: what is steady in the source stays steady in the GIF. In a masked plan,
// the entry a pixel showed in the frame before is coded as the spare index, so choosing it
// continues the masked runs.
//
// A frame is re-picked in one pass in raster order over its area, after the frame before
// is settled: the choices depend on every pixel coded before them.
#ifndef KESTRIX_MEDIA_GIF_LOSSY_MAPPER_H
#define KESTRIX_MEDIA_GIF_LOSSY_MAPPER_H

#include <array>
#include <cstdint>
#include <vector>

#include "colour.h"
#include "frame_coder.h"

namespace kestrix::media::gif {

class LzwModel;

class LossyMapper {
 public:
  static constexpr int kMostLevel = 100;

  // level 1 to kMostLevel; spareIndex: the coder's (the index masked pixels are coded
  // as).
  LossyMapper(const std::vector<Rgb>& palette, int width, int height, int level, int spareIndex);

  // Re-picks the indices inside plan's area of a frame the plan does not repeat.
  // bgra, previousSource: the frame and the one before (null for the first);
  // previousIndices with it. Returns the bytes of the image data the coder will write
  // for the frame as planned.
  uint64_t Map(const uint8_t* bgra, const uint8_t* previousSource, uint8_t* indices, const uint8_t* previousIndices,
               const CodingPlan& plan) const;

  // The most any channel of a re-picked pixel may differ from the mapper's entry, at a
  // level: twice the largest budget (the carried error, then the pick).
  static int MostDeviation(int level);

 private:
  struct Wanted;
  // The entry for a pixel the source changed, added to model; before: the entry the
  // pixel showed in the frame before where the plan is masked, else -1.
  uint8_t Choose(LzwModel& model, const Wanted& want, int budget, uint8_t mapped, int before, size_t choices) const;

  using Lanes = std::array<int, 4>;  // red, green, blue in sixteenths of a level, and 0
  std::vector<Lanes> entries_;        // the palette's colours
  struct Near {
    uint16_t distance;  // from the entry, in sixteenths of a level, rounded up
    uint8_t index;
  };
  size_t near_count_;       // entries in each list
  std::vector<Near> near_;  // each entry's list of its nearest others, closest first
  std::array<int, 256> budgets_;  // by the activity around a pixel, in sixteenths of a level
  int width_, height_;
  int spare_index_;
};

}  // namespace kestrix::media::gif

#endif
