// Files for the media engines' tests: whole files read and written as bytes, a clip laid
// out as video writers lay one out, and a fresh folder for each test.
#ifndef KX_TESTS_MEDIA_MEDIA_TEST_FILES_H
#define KX_TESTS_MEDIA_MEDIA_TEST_FILES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "avi/riff_builder.h"
#include "cli/command_runner.h"

namespace kx::test {

inline Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Rewrites in place: the file keeps its identity, as after cp or ffmpeg -y onto it.
inline void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An AVI laid out as video writers do, with an INFO list and a JUNK pad; fill tells the
// media of one clip from another.
inline Bytes ClipAvi(uint8_t fill = 0xA5, size_t frame = 1000) {
  RiffBuilder riff;
  riff.Form("AVI ");
  riff.List("hdrl").Chunk("avih", 56);
  riff.List("strl").Chunk("strh", 56).Chunk("strf", 40).End().End();
  riff.List("INFO").Chunk("ISFT", std::string("Lavf60.16.100")).End();
  riff.Chunk("JUNK", 60, 0);
  riff.List("movi").Chunk("00dc", frame, fill).Chunk("00dc", frame - 1, fill).End();
  riff.Chunk("idx1", 32);
  return riff.Build();
}

// A fresh, empty folder for the running test. Named by the test, the process and a
// random number, so two runs at once (of this tree or another's) never share one.
inline std::filesystem::path MakeScratchFolder(const std::string& kind) {
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kestrix-" + kind + "-" + test + "-" +
                                                std::to_string(kxtest::ProcessId()) + "-" +
                                                std::to_string(std::random_device{}()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace kx::test

#endif
