#include "png_decoder.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include "command_error.h"
#include "text.h"

#define STBI_NO_STDIO  // files are read here, so paths work the same on Windows
#define STB_IMAGE_IMPLEMENTATION
#include "stb/stb_image.h"

namespace kxcli {

Image DecodeImageFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw WorkError(PathText(path) + ": cannot open");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw WorkError(PathText(path) + ": read failed");
  if (bytes.size() > size_t(std::numeric_limits<int>::max())) throw WorkError(PathText(path) + ": file too large");

  int width = 0, height = 0, channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> rgba(
      stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 4), stbi_image_free);
  if (!rgba) throw WorkError(PathText(path) + ": not a readable image: " + stbi_failure_reason());

  Image image;
  image.width = width;
  image.height = height;
  image.bgra.assign(rgba.get(), rgba.get() + size_t(width) * size_t(height) * 4);
  for (size_t i = 0; i < image.bgra.size(); i += 4) std::swap(image.bgra[i], image.bgra[i + 2]);
  return image;
}

}  // namespace kxcli
