// A small AVI of uncompressed frames: one video stream of 24-bit DIBs with an index, as
// the demo writes it and any player reads it.
#ifndef KESTRIX_MEDIA_UNCOMPRESSED_AVI_H
#define KESTRIX_MEDIA_UNCOMPRESSED_AVI_H

#include <cstdint>
#include <vector>

namespace kestrix::media {

// The file's bytes for frames of width x height BGRA pixels (top row first) at fps
// frames a second. Throws kArgument for a size or rate of 0 or less, a frame of another
// size, or a file past 4 GiB.
std::vector<uint8_t> UncompressedAvi(int width, int height, int fps, const std::vector<std::vector<uint8_t>>& frames);

}  // namespace kestrix::media

#endif
