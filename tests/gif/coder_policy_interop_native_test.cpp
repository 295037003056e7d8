// The writer's coder policy read back by independent decoders: giflib in this process,
// Pillow as a program.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gif/coder_policy_cases.h"
#include "gif/command_output.h"
#include "gif/giflib_memory.h"

namespace {

using kx::test::PolicyCase;
using kx::test::PolicyCases;
using kx::test::PolicyGif;
using Bytes = std::vector<uint8_t>;

using kx::test::MemoryInput;
using kx::test::ReadMemory;

Bytes GiflibPixels(const Bytes& stream) {
  MemoryInput input{&stream};
  int error = 0;
  GifFileType* gif = DGifOpen(&input, ReadMemory, &error);
  if (!gif) return {};
  Bytes pixels;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1) {
    const SavedImage& image = gif->SavedImages[0];
    pixels.assign(image.RasterBits, image.RasterBits + size_t(image.ImageDesc.Width) * image.ImageDesc.Height);
  }
  DGifCloseFile(gif, &error);
  return pixels;
}

Bytes PillowPixels(const PolicyCase& c, const Bytes& stream) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kestrix-policy-" + std::to_string(getpid()) + "-" + c.name + ".gif");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
  const std::string out = kx::test::CommandOutput("/usr/bin/python3 " KX_TEST_DATA "/pillow_read.py " + path.string());
  std::filesystem::remove(path);
  std::istringstream lines(out);
  std::string line, word, box;
  int x0, y0, x1, y1;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    if (fields >> word && word == "frame" && fields >> x0 >> y0 >> x1 >> y1 >> box) break;
  }
  Bytes pixels;
  for (size_t i = 0; i + 1 < box.size(); i += 2) pixels.push_back(uint8_t(std::stoi(box.substr(i, 2), nullptr, 16)));
  return pixels;
}

TEST(CoderPolicyInterop, GiflibReadsEveryCase) {
  for (const PolicyCase& c : PolicyCases()) EXPECT_TRUE(c.Accepts(GiflibPixels(PolicyGif(c, c.policy)))) << c.name;
}

TEST(CoderPolicyInterop, PillowReadsEveryCase) {
  for (const PolicyCase& c : PolicyCases()) EXPECT_TRUE(c.Accepts(PillowPixels(c, PolicyGif(c, c.policy)))) << c.name;
}

}  // namespace
