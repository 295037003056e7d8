// Inputs the command refuses and pages it prints, each with the message a user needs:
// the file's name and the reason. Nothing is written for a refused run.
#include <gtest/gtest.h>

#include <cstring>

#include "cli/command_runner.h"
#include "nlohmann/json.hpp"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WINDOWS_UTF8
#include "stb/stb_image_write.h"

namespace {

namespace fs = std::filesystem;
using kxtest::RunKestrix;
using kxtest::ScratchDir;
using kxtest::WriteWhole;

constexpr size_t kSignatureSize = 8;
constexpr size_t kIhdrEnd = kSignatureSize + 8 + 13 + 4;  // the first chunk, its CRC included

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string BigEndian(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string Chunk(const std::string& type, const std::string& data) {
  return BigEndian(uint32_t(data.size())) + type + data + BigEndian(Crc32(type + data));
}

std::string StillPng(int width, int height) {
  std::vector<uint8_t> rgba(size_t(width) * height * 4, 0x80);
  int size = 0;
  unsigned char* png = stbi_write_png_to_mem(rgba.data(), width * 4, width, height, 4, &size);
  std::string bytes(reinterpret_cast<char*>(png), size_t(size));
  STBIW_FREE(png);
  return bytes;
}

// A still PNG whose header declares another size: what a decoder would be asked for.
std::string PngDeclaring(uint32_t width, uint32_t height) {
  const std::string still = StillPng(1, 1);
  const std::string ihdr = BigEndian(width) + BigEndian(height) + still.substr(kSignatureSize + 16, 5);
  return still.substr(0, kSignatureSize) + Chunk("IHDR", ihdr) + still.substr(kIhdrEnd);
}

// An animated PNG: an acTL chunk (3 frames, looping) before the image data.
std::string AnimatedPng() {
  const std::string still = StillPng(2, 2);
  return still.substr(0, kIhdrEnd) + Chunk("acTL", BigEndian(3) + BigEndian(0)) + still.substr(kIhdrEnd);
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // "{dir}/" stands for the scratch folder
  int status;
  std::vector<std::string> said;      // each found in standard error (or output, for pages)
  std::vector<std::string> not_said;  // none of these found there
};

TEST(CliRefusals, EachNamesTheFileAndTheReason) {
  ScratchDir dir("refusals");
  WriteWhole(dir / "good.png", StillPng(4, 4));
  WriteWhole(dir / "huge.png", PngDeclaring(20000, 20000));
  WriteWhole(dir / "animated.png", AnimatedPng());
  WriteWhole(dir / "photo.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + std::string(64, '\0'));
  fs::create_directory(dir / "folder.png");
  const std::string out = (dir / "out.gif").string();

  const RefusalCase cases[] = {
      {"a PNG declaring 20000 x 20000", {"gif", "-q", "-o", out, "{dir}/good.png", "{dir}/huge.png"}, 1,
       {"huge.png: is 20000x20000", "not supported"}, {}},
#ifdef KX_VIDEO
      // Read by FFmpeg's libraries, which find these two broken.
      {"an animated PNG", {"gif", "-q", "-o", out, "{dir}/animated.png"}, 1, {"animated.png: ", "a damaged PNG"}, {}},
      {"a JPEG", {"gif", "-q", "-o", out, "{dir}/photo.jpg"}, 1, {"photo.jpg: ", "a damaged JPEG"}, {}},
#else
      {"an animated PNG", {"gif", "-q", "-o", out, "{dir}/animated.png"}, 1,
       {"animated.png: is an animated PNG (3 frames)"}, {}},
      {"a JPEG", {"gif", "-q", "-o", out, "{dir}/photo.jpg"}, 1, {"photo.jpg: not a PNG file", "PNG", "--raw"}, {}},
#endif
      {"a folder as a frame", {"gif", "-q", "-o", out, "{dir}/folder.png"}, 1, {"folder.png: is a folder"},
       {"basic_filebuf"}},
      {"a missing frame", {"gif", "-q", "-o", out, "{dir}/missing.png"}, 1, {"missing.png: cannot open: "}, {}},
      {"an empty output name", {"gif", "-q", "-o", "", "{dir}/good.png"}, 2, {"output's name is empty"}, {}},
      {"codecs help", {"codecs", "--help"}, 0, {"--json"}, {"COMMAND"}},
      {"demo help", {"demo", "--help"}, 0, {"dir"}, {"COMMAND"}},
      {"the command's help", {"--help"}, 0, {"kestrix COMMAND --help"}, {}},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (std::string a : c.args) {
      if (a.rfind("{dir}/", 0) == 0) a = (dir / a.substr(6)).string();
      args.push_back(a);
    }
    const auto r = RunKestrix(args, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string said = c.status == 0 ? r.out : r.err;
    for (const std::string& s : c.said) EXPECT_NE(said.find(s), std::string::npos) << said;
    for (const std::string& s : c.not_said) EXPECT_EQ(said.find(s), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(out));
  }
}

// The audio drivers by the names a user knows them by; the handle, an address inside
// the command's process, is not shown.
TEST(CliRefusals, CodecsJsonNamesAudioDriversWithoutTheirHandles) {
  ScratchDir dir("codecs-json");
  const auto r = RunKestrix({"codecs", "--audio", "--json"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json audio = nlohmann::json::parse(r.out).at("audio");
  for (const auto& entry : audio) {
    SCOPED_TRACE(entry.dump());
    EXPECT_TRUE(entry.at("driver").is_object());
    EXPECT_FALSE(entry.at("driver").at("shortName").get<std::string>().empty());
    EXPECT_FALSE(entry.at("driver").at("longName").get<std::string>().empty());
    EXPECT_EQ(entry.at("tag").get<std::string>().substr(0, 2), "0x");
  }
#if defined(_WIN32)
  EXPECT_FALSE(audio.empty());  // Wine's own ACM drivers
#endif
}

}  // namespace
