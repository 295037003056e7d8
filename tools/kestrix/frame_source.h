// The frames of one animation, all of one size: from image files, or raw true-colour
// frames from a pipe such as "ffmpeg -f rawvideo -pix_fmt bgra -".
#ifndef KESTRIX_CLI_FRAME_SOURCE_H
#define KESTRIX_CLI_FRAME_SOURCE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kxcli {

// The largest side the GIF screen descriptor can hold is 65535; the library's change
// scan is exact up to 10000.
inline constexpr int kMaxFrameSide = 10000;

struct FrameSet {
  int width = 0;
  int height = 0;
  std::vector<std::vector<uint8_t>> frames;  // BGRA, top row first
};

enum class PixelOrder { kBgra, kRgba };

FrameSet ReadImageFrames(const std::vector<std::string>& paths, bool quiet);

// Reads whole frames of width x height until the end of input; input that ends
// inside a frame is an error. path "-" is standard input.
FrameSet ReadRawFrames(const std::string& path, int width, int height, PixelOrder order, bool quiet);

}  // namespace kxcli

#endif
