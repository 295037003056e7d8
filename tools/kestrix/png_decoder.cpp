#include "png_decoder.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

#include "command_error.h"
#include "text.h"

#define STBI_NO_STDIO  // files are read here, so paths work the same on Windows
#define STBI_ONLY_PNG  // the command reads PNG frames; any other format is refused by name
#define STB_IMAGE_IMPLEMENTATION
#include "stb/stb_image.h"

namespace kxcli {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kChunkHead = 8;  // length and type
constexpr size_t kChunkCrc = 4;
constexpr size_t kIhdrSize = 13;
constexpr char kReadFormats[] = "frames are read from PNG files, or as raw pixels with --raw";

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::vector<uint8_t> ReadWhole(const std::filesystem::path& path) {
  const std::string name = PathText(path);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw WorkError(name + ": is a folder, not a PNG file");
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw WorkError(name + ": cannot open: " + (errno ? std::strerror(errno) : "unknown reason"));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw WorkError(name + ": read failed: " + (errno ? std::strerror(errno) : "unknown reason"));
  return bytes;
}

// The PNG's chunks up to its image data: IHDR gives the size, which is checked against
// the limit before anything is decoded, and an acTL chunk before the image data marks an
// animated PNG, whose further frames a still-image decoder would silently drop.
void CheckPngHeader(const std::vector<uint8_t>& bytes, const std::string& name, int max_side) {
  if (bytes.size() < sizeof kPngSignature || std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) != 0)
    throw WorkError(name + ": not a PNG file (" + kReadFormats + ")");
  size_t at = sizeof kPngSignature;
  bool first = true;
  while (bytes.size() - at >= kChunkHead) {
    const uint32_t length = BigEndian32(&bytes[at]);
    const std::string type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    const uint8_t* data = &bytes[at + kChunkHead];
    if (bytes.size() - at - kChunkHead < uint64_t(length) + kChunkCrc) break;  // cut short: the decoder says so
    if (first) {
      if (type != "IHDR" || length != kIhdrSize) throw WorkError(name + ": not a readable PNG: no image header");
      const uint32_t width = BigEndian32(data), height = BigEndian32(data + 4);
      if (width == 0 || height == 0) throw WorkError(name + ": not a readable PNG: the image is empty");
      if (width > uint32_t(max_side) || height > uint32_t(max_side))
        throw WorkError(name + ": is " + std::to_string(width) + "x" + std::to_string(height) +
                        "; frames larger than " + std::to_string(max_side) + " pixels a side are not supported");
      first = false;
    } else if (type == "acTL") {
      const std::string frames = length >= 4 ? std::to_string(BigEndian32(data)) + " frames" : "several frames";
      throw WorkError(name + ": is an animated PNG (" + frames +
                      "); only still PNG frames are read, one a file: split it into still images first");
    } else if (type == "IDAT") {
      return;
    }
    at += kChunkHead + length + kChunkCrc;
  }
}

}  // namespace

ImageKind SniffImage(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return ImageKind::kOther;
  std::ifstream in(path, std::ios::binary);
  uint8_t head[sizeof kPngSignature];
  if (!in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, kPngSignature, sizeof head) != 0)
    return ImageKind::kOther;
  // The chunks' heads up to the image data: an acTL among them makes it animated.
  uint8_t chunk[kChunkHead];
  while (in.read(reinterpret_cast<char*>(chunk), sizeof chunk)) {
    const std::string type(reinterpret_cast<const char*>(chunk + 4), 4);
    if (type == "acTL") return ImageKind::kAnimatedPng;
    if (type == "IDAT") break;
    in.seekg(std::streamoff(BigEndian32(chunk)) + std::streamoff(kChunkCrc), std::ios::cur);
  }
  return ImageKind::kStillPng;
}

Image DecodeImageFile(const std::filesystem::path& path, int max_side) {
  const std::string name = PathText(path);
  const std::vector<uint8_t> bytes = ReadWhole(path);
  if (bytes.size() > size_t(std::numeric_limits<int>::max())) throw WorkError(name + ": file too large");
  CheckPngHeader(bytes, name, max_side);

  int width = 0, height = 0, channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> rgba(
      stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 4), stbi_image_free);
  if (!rgba) throw WorkError(name + ": not a readable PNG: " + stbi_failure_reason());

  Image image;
  image.width = width;
  image.height = height;
  image.bgra.assign(rgba.get(), rgba.get() + size_t(width) * size_t(height) * 4);
  for (size_t i = 0; i < image.bgra.size(); i += 4) std::swap(image.bgra[i], image.bgra[i + 2]);
  return image;
}

}  // namespace kxcli
