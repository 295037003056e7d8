// Still images read with stb_image (PNG first of all) into true-colour pixels.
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

// Throws WorkError naming the file when it cannot be read or decoded.
Image DecodeImageFile(const std::filesystem::path& path);

}  // namespace kxcli

#endif
