// The palette a stream is written with, chosen from the clip's colours once the first
// pass is done, and the stream's header that carries it.
//
// One index is kept back for transparency: for the frames' own transparent pixels, or
// else for the unchanged pixels of changed rectangles. A source whose colours fit the
// palette keeps them all, and gives up the masking when none is left.
#ifndef KESTRIX_MEDIA_GIF_STREAM_PALETTE_H
#define KESTRIX_MEDIA_GIF_STREAM_PALETTE_H

#include <vector>

#include "gif_pieces.h"
#include "kestrix/media/gif_writer.h"
#include "palette.h"

namespace kestrix::media::gif {

struct StreamPalette {
  std::vector<Rgb> colours;             // what the frames are mapped to
  bool alpha = false;                   // the frames have transparent pixels of their own
  int spareIndex = kNoTransparency;     // the index kept back, past the colours, if any
  StreamHeader header;
};

// counted: the clip's colours, let go of as the palette is made; sawTransparency: some
// frame had a pixel the options' transparency makes transparent.
StreamPalette ChooseStreamPalette(ColourCounter counted, const GifWriterOptions& options, bool sawTransparency);

// A scene's own palette, for a local colour table (in header.depth and header.palette;
// the rest of the header unused), from its colours alone. alpha: keep an index back
// for transparent pixels, which a later frame may have.
StreamPalette ChooseScenePalette(ColourCounter counted, const GifWriterOptions& options, bool alpha);

}  // namespace kestrix::media::gif

#endif
