#include "stream_palette.h"

namespace kestrix::media::gif {

StreamPalette ChooseStreamPalette(ColourCounter counted, const GifWriterOptions& options, bool sawTransparency) {
  StreamPalette p;
  p.alpha = options.transparency != GifTransparency::kNone && sawTransparency;
  const size_t colours = size_t(options.colours);
  bool spare = false;
  if (p.alpha) {
    p.colours = counted.TakePalette(colours - 1);
    spare = true;
  } else if (counted.Distinct() <= colours) {
    p.colours = counted.TakePalette(colours);
    spare = options.diff && p.colours.size() < colours;
  } else {
    p.colours = counted.TakePalette(options.diff ? colours - 1 : colours);
    spare = options.diff;
  }
  if (p.colours.empty()) p.colours.push_back(Rgb{0, 0, 0});  // every pixel transparent
  p.spareIndex = spare ? int(p.colours.size()) : kNoTransparency;

  StreamHeader& h = p.header;
  h.width = options.width;
  h.height = options.height;
  const size_t table = p.colours.size() + (spare ? 1 : 0);
  h.depth = DepthForColours(table);
  h.palette.assign(table * 4, 0);
  for (size_t i = 0; i < p.colours.size(); ++i) {
    h.palette[i * 4] = p.colours[i].r;
    h.palette[i * 4 + 1] = p.colours[i].g;
    h.palette[i * 4 + 2] = p.colours[i].b;
  }
  h.loops = options.loops;
  h.background = p.alpha ? uint8_t(p.spareIndex) : 0;
  h.comment = options.comment;
  return p;
}

}  // namespace kestrix::media::gif
