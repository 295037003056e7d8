/*
 * Turns counted colours into a palette, the index kept back for transparency and the colour table
 * that holds both. ChooseStreamPalette builds on ChooseScenePalette, then fills in the stream-wide
 * header fields. The table's depth follows from the colours plus the spare entry, so both are
 * settled first.
 */
#include "stream_palette.h"

#include <utility>

namespace kestrix::media::gif {

namespace {

// The entries of a colour table: red, green, blue and an unused byte each; those past
// the colours (the spare index) black.
std::vector<uint8_t> TableEntries(const std::vector<Rgb>& colours, size_t entries) {
  std::vector<uint8_t> table(entries * 4, 0);
  for (size_t i = 0; i < colours.size(); ++i) {
    table[i * 4] = colours[i].r;
    table[i * 4 + 1] = colours[i].g;
    table[i * 4 + 2] = colours[i].b;
  }
  return table;
}

}  // namespace

StreamPalette ChooseScenePalette(ColourCounter counted, const GifWriterOptions& options, bool alpha) {
  StreamPalette p;
  p.alpha = alpha;
  const size_t colours = size_t(options.colours);
  bool spare = false;
  if (p.alpha) {
    p.colours = counted.TakePalette(colours - 1);
    spare = true;
  } else if (counted.Distinct() <= colours) {
    p.colours = counted.TakePalette(colours);
    // With 256 colours allowed, a source of 200 leaves room for the spare index; one that takes
    // all 256 goes without.
    spare = options.diff && p.colours.size() < colours;
  } else {
    p.colours = counted.TakePalette(options.diff ? colours - 1 : colours);
    spare = options.diff;
  }
  // Done before the spare index is set, which then becomes 1, past this black entry.
  if (p.colours.empty()) p.colours.push_back(Rgb{0, 0, 0});  // every pixel transparent
  p.spareIndex = spare ? int(p.colours.size()) : kNoTransparency;
  const size_t table = p.colours.size() + (spare ? 1 : 0);
  p.header.depth = DepthForColours(table);
  p.header.palette = TableEntries(p.colours, table);
  return p;
}

StreamPalette ChooseStreamPalette(ColourCounter counted, const GifWriterOptions& options, bool sawTransparency) {
  StreamPalette p =
      ChooseScenePalette(std::move(counted), options, options.transparency != GifTransparency::kNone && sawTransparency);
  StreamHeader& h = p.header;
  h.width = options.width;
  h.height = options.height;
  h.loops = options.loops;
  // A spare kept only for unchanged pixels leaves the background at 0.
  h.background = p.alpha ? uint8_t(p.spareIndex) : 0;
  h.comment = options.comment;
  return p;
}

}  // namespace kestrix::media::gif
