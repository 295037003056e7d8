// The demo's AVI as the engine makes it: the chunks a player looks for, in order, read
// back by the editor's own walk, and the sizes and rates it refuses.
#include "kestrix/media/uncompressed_avi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/media/avi_editor.h"
#include "kestrix/media/error.h"
#include "media_test_files.h"

namespace {

namespace fs = std::filesystem;
using kestrix::media::AviChunk;
using kestrix::media::AviEditor;
using kestrix::media::Error;
using kestrix::media::ErrorKind;
using kestrix::media::FourCCText;
using kestrix::media::UncompressedAvi;

TEST(UncompressedAvi, HoldsOneStreamOfFramesWithAnIndex) {
  const int width = 5, height = 3;  // rows of 15 bytes, padded to 16
  // Four BGRA pictures of 5 * 3 * 4 = 60 bytes each, with no padding; the padded rows exist only
  // in the AVI.
  const std::vector<std::vector<uint8_t>> frames(4, std::vector<uint8_t>(size_t(width) * height * 4, 0x80));
  const std::vector<uint8_t> bytes = UncompressedAvi(width, height, 12, frames);
  const fs::path dir = kx::test::MakeScratchFolder("avi"), path = dir / "clip.avi";
  kx::test::WriteBytes(path, bytes);
  ASSERT_EQ(fs::file_size(path), bytes.size());
  std::vector<std::string> seen;
  {
    // The editor lives in a block of its own so that the file is closed before the folder is
    // removed, which Windows would refuse while it is open.
    AviEditor editor(path, AviEditor::Access::kRead);
    EXPECT_TRUE(editor.WalkChunks([&](const AviChunk& c) {
                  // One space for each level of depth, then the id, then the list type where there
                  // is one, so a single comparison checks nesting and order together.
                  seen.push_back(std::string(size_t(c.depth), ' ') + FourCCText(c.id) +
                                 (c.listType ? " " + FourCCText(c.listType) : ""));
                  return true;
                }).well_formed);
    EXPECT_FALSE(editor.Read().interleaved);
  }
  fs::remove_all(dir);
  // "RIFF AVI " ends in a space because a FOURCC has four characters. The frames' own chunks
  // inside movi are not expected from the walk.
  const std::vector<std::string> expected = {"RIFF AVI ", " LIST hdrl", "  avih", "  LIST strl", "   strh",
                                             "   strf",   " LIST movi", " idx1"};
  EXPECT_EQ(seen, expected);
}

TEST(UncompressedAvi, RefusesSizesAndRatesOfNothing) {
  // 16 bytes are exactly one 2x2 BGRA frame, so the case without a rate has nothing else wrong,
  // while 3x2 would need 24.
  const std::vector<std::vector<uint8_t>> one(1, std::vector<uint8_t>(16));
  struct Case {
    const char* what;
    int width, height, fps;
    std::vector<std::vector<uint8_t>> frames;
  };
  const Case cases[] = {
      {"no width", 0, 4, 10, {}},
      {"no rate", 2, 2, 0, one},
      {"a frame of another size", 3, 2, 10, one},
      {"past 4 GiB", 65535, 65535, 10, one},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      UncompressedAvi(c.width, c.height, c.fps, c.frames);
      // Not fatal, so the cases after an accepted one still run.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kArgument);
    }
  }
}

}  // namespace
