// Still PNG images read with stb_image into true-colour pixels. The header is checked
// before any pixel is decoded, so a small file that declares a huge image costs nothing.
#ifndef KESTRIX_CLI_PNG_DECODER_H
#define KESTRIX_CLI_PNG_DECODER_H

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kxcli {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;  // top row first, 4 bytes a pixel: blue, green, red, alpha
};

// Throws WorkError naming the file and the reason when it cannot be read, is no PNG, is
// an animated PNG, has a side above max_side, or cannot be decoded.
Image DecodeImageFile(const std::filesystem::path& path, int max_side);

}  // namespace kxcli

#endif
