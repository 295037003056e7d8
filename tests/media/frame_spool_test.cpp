// The GIF writer's spool: frames come back exactly as they went in, whether their bands
// are compressed or stored, on one thread or several; a folder that cannot take the
// file, or a disk that fills, is a system error naming the folder and the bytes the
// spool needed, seen by the writer's caller.
#include "gif/frame_spool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kestrix/media/error.h"
#include "kestrix/media/gif_writer.h"
#include "platform/file_calls.h"

namespace {

using kestrix::media::Error;
using kestrix::media::ErrorKind;
using kestrix::media::gif::BestSpoolCodec;
using kestrix::media::gif::FrameSpool;
using kestrix::media::gif::SpoolCodec;
namespace platform = kestrix::media::platform;
namespace fs = std::filesystem;

using Frame = std::vector<uint8_t>;

class ScratchFolder {
 public:
  ScratchFolder() : path_(fs::temp_directory_path() / ("kestrix-spool-" + std::to_string(std::random_device()()))) {
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Puts the file seam back as it was, whatever a test changed.
class SavedFiles {
 public:
  SavedFiles() : saved_(platform::Files()) {}
  ~SavedFiles() { platform::Files() = saved_; }

 private:
  platform::FileCalls saved_;
};

// A clip with what the spool must tell apart: smooth rows (they compress), noise (it
// does not: stored as it is), a repeat, a change in one corner, translucent pixels.
std::vector<Frame> Clip(int width, int height, bool translucent) {
  std::mt19937 noise(11);
  std::vector<Frame> clip;
  Frame f(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &f[(size_t(y) * width + x) * 4];
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y), p[3] = 255;
    }
  clip.push_back(f);
  clip.push_back(f);  // a repeat: nothing stored
  for (int y = height / 2; y < height; ++y)
    for (int x = width / 3; x < width; ++x) f[(size_t(y) * width + x) * 4 + 1] = uint8_t(noise());
  clip.push_back(f);
  for (auto& byte : f) byte = uint8_t(noise());
  for (size_t i = 3; i < f.size(); i += 4) f[i] = translucent && i % 28 == 3 ? uint8_t(noise() % 255) : 255;
  clip.push_back(f);
  f[5 * 4] ^= 1;  // a single pixel
  clip.push_back(f);
  return clip;
}

std::vector<Frame> RoundTrip(FrameSpool& spool, const std::vector<Frame>& clip, bool opaque) {
  for (size_t k = 0; k < clip.size(); ++k) spool.Put(clip[k].data(), k ? clip[k - 1].data() : nullptr, opaque);
  spool.Rewind();
  std::vector<Frame> back;
  Frame frame(clip[0].size());
  while (spool.Next(frame.data(), back.empty() ? nullptr : back.back().data())) back.push_back(frame);
  return back;
}

TEST(FrameSpool, GivesEveryFrameBackExactly) {
  struct Case {
    const char* name;
    int width, height;
    bool translucent;
    SpoolCodec codec;
    size_t threads;
    uint64_t storedUpTo = 0;
  } cases[] = {
      {"one band, stored", 64, 48, false, SpoolCodec::kStored, 1},
      {"many bands, stored, threads", 700, 400, false, SpoolCodec::kStored, 4},
      {"many bands, the build's codec", 700, 400, false, BestSpoolCodec(), 1},
      {"many bands, the build's codec, threads", 700, 400, false, BestSpoolCodec(), 5},
      {"translucent, the build's codec, threads", 700, 400, true, BestSpoolCodec(), 3},
      {"a column", 1, 3000, false, BestSpoolCodec(), 2},
      {"the first frames stored, the rest coded", 700, 400, false, BestSpoolCodec(), 3, uint64_t(1) << 20},
  };
  ScratchFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Frame> clip = Clip(c.width, c.height, c.translucent);
    FrameSpool spool(folder.path(), c.width, c.height, c.threads, c.codec, c.storedUpTo);
    const std::vector<Frame> back = RoundTrip(spool, clip, !c.translucent);
    ASSERT_EQ(back.size(), clip.size());
    for (size_t k = 0; k < clip.size(); ++k) EXPECT_TRUE(back[k] == clip[k]) << "frame " << k;
  }
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

// Where the build compresses, rows that repeat themselves take under half their stored
// size; a clip of noise no more than its stored size.
TEST(FrameSpool, CompressesWhatRepeats) {
  if (BestSpoolCodec() == SpoolCodec::kStored) GTEST_SKIP() << "this build stores the frames as they are";
  ScratchFolder folder;
  const std::vector<Frame> smooth(3, Clip(640, 360, false)[0]);
  std::vector<Frame> noise = {Clip(640, 360, false)[3]};
  uint64_t bytes[2][2];
  for (int n = 0; n < 2; ++n)
    for (SpoolCodec codec : {SpoolCodec::kStored, SpoolCodec::kLz4}) {
      FrameSpool spool(folder.path(), 640, 360, 2, codec);
      RoundTrip(spool, n ? noise : smooth, true);
      bytes[n][codec == SpoolCodec::kLz4] = spool.bytes();
    }
  EXPECT_LT(bytes[0][1] * 2, bytes[0][0]);
  EXPECT_EQ(bytes[1][1], bytes[1][0]);

  // Frames put before the spool holds storedUpTo bytes are stored as they are.
  FrameSpool spool(folder.path(), 640, 360, 2, SpoolCodec::kLz4, bytes[0][0]);
  RoundTrip(spool, smooth, true);
  EXPECT_EQ(spool.bytes(), bytes[0][0]);
}

// write_at as a disk of limit bytes answers: ENOSPC for what goes past it.
uint64_t g_limit = 0;
int FullDiskWrite(platform::OsFile, const void*, size_t size, uint64_t offset) {
  return offset + size > g_limit ? ENOSPC : 0;
}

// Frames of one band are written as they are put; frames of several are compressed on
// the helpers meanwhile and written later, so the failure may come from a later Put or
// from Rewind: either way it names the folder and more bytes than the disk holds.
TEST(FrameSpool, AFullDiskNamesTheFolderAndTheBytesNeeded) {
  struct Case {
    int width, height;
    size_t threads;
    uint64_t limit;
  } cases[] = {{200, 100, 2, 0}, {200, 100, 2, 70000}, {700, 400, 4, 0}, {700, 400, 4, 1000000}};
  ScratchFolder folder;
  SavedFiles saved;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " up to " + std::to_string(c.limit));
    const std::vector<Frame> clip = Clip(c.width, c.height, false);
    g_limit = c.limit;
    platform::Files().write_at = FullDiskWrite;
    FrameSpool spool(folder.path(), c.width, c.height, c.threads, SpoolCodec::kStored);
    try {
      for (size_t k = 0; k < clip.size(); ++k) spool.Put(clip[k].data(), k ? clip[k - 1].data() : nullptr, true);
      spool.Rewind();
      ADD_FAILURE() << "a full disk took the frames";
    } catch (const Error& e) {
      const std::string what = e.what();
      EXPECT_EQ(e.kind(), ErrorKind::kSystem);
      EXPECT_EQ(e.code(), ENOSPC);
      EXPECT_NE(what.find(folder.path().string()), std::string::npos) << what;
      // The first frame alone needs 3 bytes a pixel and its head; the clip goes past the limit.
      const uint64_t needed = std::stoull(what.substr(what.find("needs more than ") + 16));
      EXPECT_GT(needed, c.limit) << what;
      EXPECT_GT(needed, uint64_t(c.width) * c.height * 3) << what;
    }
  }
}

int RefusedCreate(const fs::path&, uint32_t, platform::OsFile*) { return EACCES; }

TEST(FrameSpool, AFolderThatTakesNoFileNamesItself) {
  ScratchFolder folder;
  SavedFiles saved;
  platform::Files().create_new = RefusedCreate;
  try {
    FrameSpool spool(folder.path(), 640, 360, 1);
    ADD_FAILURE() << "the spool was made";
  } catch (const Error& e) {
    const std::string what = e.what();
    EXPECT_EQ(e.code(), EACCES);
    EXPECT_NE(what.find(folder.path().string()), std::string::npos) << what;
    EXPECT_NE(what.find("921600 bytes a frame"), std::string::npos) << what;
  }
}

// The writer's caller sees the spool's failure, from Add or at the latest from Finish,
// and the writer writes nothing of the GIF.
TEST(FrameSpool, TheWritersCallerSeesAFullDisk) {
  ScratchFolder folder;
  SavedFiles saved;
  g_limit = 100000;
  platform::Files().write_at = FullDiskWrite;
  kestrix::media::GifWriterOptions o;
  o.width = 200, o.height = 100;
  o.spoolFolder = folder.path();
  size_t written = 0;
  const std::vector<Frame> clip = Clip(200, 100, false);
  try {
    kestrix::media::GifWriter writer(o, [&](const uint8_t*, size_t size) { written += size; });
    for (int i = 0; i < 20; ++i)
      for (const Frame& f : clip) writer.Add(f.data(), f.size());
    writer.Finish();
    ADD_FAILURE() << "the GIF was finished";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ENOSPC) << e.what();
    EXPECT_NE(std::string(e.what()).find(folder.path().string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(written, 0u);
}

}  // namespace
