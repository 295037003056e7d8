// Where a clip's scenes begin, found frame by frame as the frames come, from a sample of
// each frame's pixels: a scene begins where a large share of the pixels change at once
// and the colours move away from those of the scene so far, or where, without a cut, they
// have drifted far from them (a crossfade, a pan onto other colours). Camera noise
// changes every pixel but moves few between the coarse cells compared, so it begins none.
//
// Each scene keeps a sample of its exact colours, from a sparser grid of each frame:
// enough to tell how far a palette is from the scene's colours, and so whether a palette
// of the scene's own pays for its colour table. It is kept until the palettes are
// chosen, at most 128 KiB a scene.
//
// The sample is a grid of pixels set by the frame's size alone, and the decisions are
// made in frame order on one thread, so the scenes do not depend on the number of threads.
#ifndef KESTRIX_MEDIA_GIF_SCENE_CUTS_H
#define KESTRIX_MEDIA_GIF_SCENE_CUTS_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "colour.h"

namespace kestrix::media::gif {

// The sampled colours of a scene.
class SceneSample {
 public:
  // The summed squared error of the sample mapped to the nearest entries of palette.
  double ErrorWith(const std::vector<Rgb>& palette) const;
  // The share of its error (in sixteenths, as FrameMapper takes it) that a pixel of the
  // scene mapped to palette passes on under error diffusion.
  int ErrorShare(const std::vector<Rgb>& palette) const;

 private:
  friend class SceneCuts;
  struct Colour {
    uint32_t rgb;  // 0xRRGGBB
    uint32_t count;
  };
  // visit(count, squared distance, index) of each colour's nearest entry.
  template <typename Visit>
  void ForEachNearest(const std::vector<Rgb>& palette, Visit visit) const;
  std::vector<Colour> colours_;
};

class SceneCuts {
 public:
  SceneCuts(int width, int height);

  // The next frame of BGRA pixels, previous the frame before (null for the first):
  // whether it begins a scene. The first frame begins none: it opens the first.
  bool Add(const uint8_t* bgra, const uint8_t* previous);

  // The sample of the scene that the frame last added ended, after Add said so.
  SceneSample TakeEnded() { return std::move(ended_); }
  // The sample of the current scene so far.
  SceneSample Current() const;

 private:
  static constexpr int kCoarseBits = 3;
  static constexpr size_t kCoarseCells = size_t(1) << (3 * kCoarseBits);

  template <typename Visit>
  void ForEachSampled(const uint8_t* bgra, size_t step, Visit visit) const;
  void Restart();

  const size_t width_, height_, step_, colour_step_;
  std::vector<double> frame_coarse_;  // the frame's sampled pixels in coarse cells
  std::vector<double> scene_coarse_;  // the scene's so far
  double frame_samples_ = 0, scene_samples_ = 0;
  std::unordered_map<uint32_t, uint32_t> colours_;  // the scene's sampled colours (0xRRGGBB), counted
  SceneSample ended_;
};

}  // namespace kestrix::media::gif

#endif
