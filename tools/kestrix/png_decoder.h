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

// What a file's first bytes say it is. Only a regular file is looked into: a pipe's
// bytes, once read, would be gone for the reader that needs them.
enum class ImageKind { kStillPng, kAnimatedPng, kOther };
ImageKind SniffImage(const std::filesystem::path& path);

// Throws WorkError naming the file and the reason when it cannot be read, is no PNG, is
// an animated PNG, has a side above max_side, or cannot be decoded.
Image DecodeImageFile(const std::filesystem::path& path, int max_side);

}  // namespace kxcli

#endif
