// The search behind maxSize: the highest quality whose GIF fits a number of bytes. All
// colours at the lowest lossy level that fits, where one does; else, down a ladder of
// fewer colours (a quarter fewer each step), the lowest level that fits at each count,
// with the dither asked for and without dithering, and of those the one whose frames are
// nearest the source as a blur sees them. Which is best depends on the frames: a smooth
// zoom keeps most of its colours and takes high levels; a test pattern of flat areas
// gives colours up first, and at the smallest sizes the dither, whose noise costs more
// bytes than a few colours do. Sizes fall as the level rises, nearly always, and mostly
// as the colours fall; the choice is a setting that was measured to fit, so the GIF
// never exceeds the budget even where they do not.
#ifndef KESTRIX_MEDIA_GIF_SIZE_SEARCH_H
#define KESTRIX_MEDIA_GIF_SIZE_SEARCH_H

#include <cstdint>
#include <functional>
#include <vector>

#include "colour.h"
#include "kestrix/media/gif_writer.h"

namespace kestrix::media::gif {

// What a trial encode measured: the GIF's bytes, and the error of its frames as
// BlockError sums it (comparable between trials of the same frames).
struct Trial {
  uint64_t bytes = 0;
  double error = 0;
};

// A trial encode at a lossy level, a palette size and a dither.
using TrialEncode = std::function<Trial(int lossy, int colours, GifDither dither)>;

// most: the budget; colours, dither: as asked, colours the most tried. Throws kFormat
// naming the smallest size reached when no setting fits.
GifSizeChoice ChooseForSize(uint64_t most, int colours, GifDither dither, const TrialEncode& trial);

// The error a blur shows between frames and what a GIF of them shows: the squared
// differences of the mean colours of blocks of kBlock x kBlock pixels, summed over the
// frames. Dithering moves error into noise that a blur (and the eye) averages away, so
// the means are compared, not the pixels.
class BlockError {
 public:
  static constexpr int kBlock = 4;

  BlockError(const std::vector<Rgb>& palette, int width, int height);

  // A frame of BGRA pixels shown as indices into the palette; indices past it
  // (transparent) are left out.
  void Add(const uint8_t* bgra, const uint8_t* indices);

  double Total() const { return total_; }

 private:
  std::vector<Rgb> palette_;
  const int width_, height_;
  std::vector<int> sums_;  // a row of blocks: source and shown, red, green, blue, and pixels
  double total_ = 0;
};

}  // namespace kestrix::media::gif

#endif
