// The search behind maxSize: the highest quality whose GIF fits a number of bytes. The
// lossy level is given up first, then colours: all colours at the lowest lossy level
// that fits, else the most colours that fit at the highest level (halved until some fit,
// then split), and at that count the lowest level that fits. Sizes fall as the level
// rises, nearly always, and mostly as the colours fall; the choice is a setting that was
// measured to fit, so the GIF never exceeds the budget even where they do not.
#ifndef KESTRIX_MEDIA_GIF_SIZE_SEARCH_H
#define KESTRIX_MEDIA_GIF_SIZE_SEARCH_H

#include <cstdint>
#include <functional>

#include "kestrix/media/gif_writer.h"

namespace kestrix::media::gif {

// The GIF's bytes at a lossy level and a palette size, by a trial encode.
using TrialSize = std::function<uint64_t(int lossy, int colours)>;

// most: the budget; colours: the palette size asked for, the most tried. Throws kFormat
// naming the smallest size reached when no setting fits.
GifSizeChoice ChooseForSize(uint64_t most, int colours, const TrialSize& size);

}  // namespace kestrix::media::gif

#endif
