// Crash safety of the in-place AVI editor, natively: an edit (the library's metadata,
// a chunk, the INFO tags, the XMP packet) is stopped dead (_exit, no clean-up) at every
// write, sync, truncation and removal in turn, its own through the file seam and the
// library's through the C library's calls, which this program interposes. After each stop FFmpeg's reader must still read the file as before, and
// once recovered the file must be byte for byte the old one or the new one.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "kestrix/media/avi_editor.h"
#include "platform/file_calls.h"

namespace {

namespace fs = std::filesystem;
using kestrix::media::AviEditor;
namespace platform = kestrix::media::platform;
using Bytes = std::vector<uint8_t>;

constexpr int kStopped = 86;  // the exit status of a child stopped at its step

// Set in the child only: stop at step g_stop_at.
bool g_counting = false;
bool g_in_seam = false;
int g_steps = 0, g_stop_at = 0;

void Step() {
  if (g_counting && ++g_steps == g_stop_at) _exit(kStopped);
}

}  // namespace

// The library's own writes and syncs reach the C library through these.
extern "C" {
#define KX_INTERPOSE(ret, name, params, args)                                    \
  __attribute__((visibility("default"))) ret name params {                       \
    static auto real = reinterpret_cast<ret(*) params>(dlsym(RTLD_NEXT, #name)); \
    if (!g_in_seam && fd > 2) Step();                                            \
    return real args;                                                            \
  }
KX_INTERPOSE(ssize_t, write, (int fd, const void* data, size_t size), (fd, data, size))
KX_INTERPOSE(ssize_t, pwrite, (int fd, const void* data, size_t size, off_t at), (fd, data, size, at))
KX_INTERPOSE(ssize_t, pwrite64, (int fd, const void* data, size_t size, off64_t at), (fd, data, size, at))
KX_INTERPOSE(int, fsync, (int fd), (fd))
KX_INTERPOSE(int, fdatasync, (int fd), (fd))
KX_INTERPOSE(int, ftruncate, (int fd, off_t size), (fd, size))
#undef KX_INTERPOSE
}

namespace {

platform::FileCalls g_real;

// The seam's own steps, counted once (the C calls under them are not counted again).
template <class Fn, class... Args>
int SeamStep(Fn fn, Args... args) {
  Step();
  g_in_seam = true;
  const int result = fn(args...);
  g_in_seam = false;
  return result;
}

void CountSeamSteps() {
  g_real = platform::Files();
  platform::FileCalls& t = platform::Files();
  t.create_new = [](const fs::path& p, uint32_t m, platform::OsFile* f) {
    return SeamStep(g_real.create_new, p, m, f);
  };
  t.write_at = [](platform::OsFile f, const void* d, size_t s, uint64_t o) {
    return SeamStep(g_real.write_at, f, d, s, o);
  };
  t.truncate = [](platform::OsFile f, uint64_t s) { return SeamStep(g_real.truncate, f, s); };
  t.sync = [](platform::OsFile f) { return SeamStep(g_real.sync, f); };
  t.sync_data = [](platform::OsFile f) { return SeamStep(g_real.sync_data, f); };
  t.sync_folder = [](const fs::path& p) { return SeamStep(g_real.sync_folder, p); };
  t.remove = [](const fs::path& p) { return SeamStep(g_real.remove, p); };
}

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Rewrites in place, so the file keeps its identity for the journal.
void RestoreBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  size_t got;
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), got);
  pclose(pipe);
  return out;
}

// What FFmpeg's reader sees: each stream's type and packet count.
std::string Probe(const fs::path& path) {
  return Shell(std::string(KX_FFPROBE) +
               " -v error -count_packets -show_entries stream=codec_type,nb_read_packets -of "
               "csv=p=0 '" +
               path.string() + "' 2>&1");
}

// The decoded frames and sound, one checksum each.
std::string FrameChecksums(const fs::path& path) {
  return Shell(std::string(KX_FFMPEG) + " -v error -i '" + path.string() + "' -f framemd5 - 2>&1");
}

class AviCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kestrix-crash-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    path_ = dir_ / "clip.avi";
    // A few megabytes from another writer: MJPEG video and PCM sound, interleaved.
    Shell(std::string(KX_FFMPEG) +
          " -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
          "sine=frequency=440:sample_rate=22050 -t 4 -c:v mjpeg -q:v 2 -c:a pcm_s16le '" +
          path_.string() + "'");
    ASSERT_GT(fs::file_size(path_), 1u << 20);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, path_;
};

TEST_F(AviCrashTest, AnEditStoppedAtAnyStepIsOldOrNewOnceRecovered) {
  struct Case {
    const char* name;
    std::function<void(AviEditor&)> edit;
  };
  const Case cases[] = {
      {"set adds the timecode and comment lists",
       [](AviEditor& e) {
         kestrix::media::AviChanges c;
         c.comment = "graded take";
         c.reel = "A001";
         c.aspect = std::pair(1u, 1u);
         e.Set(c);
       }},
      {"put replaces a chunk of another size",
       [](AviEditor& e) { e.PutChunk(kestrix::media::MakeFourCC("hOst"), Bytes(333, 0x5A)); }},
      {"tag grows the INFO list into its JUNK and drops a tag",
       [](AviEditor& e) {
         kestrix::media::AviTagEdit t;
         t.set = {{kestrix::media::TagIdForKey("title"), "crash-safe title"}, {kestrix::media::TagIdForKey("ICMT"), "Köln"}};
         t.remove = {kestrix::media::TagIdForKey("software")};
         e.EditTags(t);
       }},
      {"tag stores an XMP packet beside the list",
       [](AviEditor& e) {
         kestrix::media::AviTagEdit t;
         t.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
         e.EditTags(t);
       }},
  };
  // The put case replaces a chunk the file already holds.
  AviEditor(path_, AviEditor::Access::kWrite).PutChunk(kestrix::media::MakeFourCC("hOst"), Bytes(100, 1));
  const Bytes old_bytes = ReadBytes(path_);
  const std::string old_view = Probe(path_), old_frames = FrameChecksums(path_);
  ASSERT_NE(old_view.find("video,100"), std::string::npos) << old_view;
  ASSERT_NE(old_view.find("audio"), std::string::npos) << old_view;
  ASSERT_NE(old_frames.find("0,         99,"), std::string::npos);  // the last of 100 video frames
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreBytes(path_, old_bytes);
    {
      AviEditor editor(path_, AviEditor::Access::kWrite);
      c.edit(editor);
    }
    const Bytes new_bytes = ReadBytes(path_);
    ASSERT_NE(new_bytes, old_bytes);
    EXPECT_EQ(Probe(path_), old_view);
    EXPECT_TRUE(FrameChecksums(path_) == old_frames);
    int stops = 0, new_after_recovery = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("stopped at step " + std::to_string(n));
      RestoreBytes(path_, old_bytes);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        CountSeamSteps();
        g_stop_at = n;
        AviEditor editor(path_, AviEditor::Access::kWrite);
        g_counting = true;
        c.edit(editor);
        g_counting = false;
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 0) break;  // every step passed: the edit ran to its end
      ASSERT_EQ(WEXITSTATUS(status), kStopped);
      ++stops;
      EXPECT_EQ(Probe(path_), old_view);
      AviEditor::Recover(path_);
      const Bytes now = ReadBytes(path_);
      EXPECT_TRUE(now == old_bytes || now == new_bytes) << "neither old nor new, " << now.size() << " bytes";
      new_after_recovery += now == new_bytes;
      EXPECT_FALSE(fs::exists(path_.string() + ".kestrix-journal"));
    }
    EXPECT_EQ(ReadBytes(path_), new_bytes);
    // Steps: the journal's creation, its two writes (what it holds, then its header),
    // its sync and its folder's, the edit's writes (the library's with its flush), the
    // file's sync, the journal's removal and its folder's sync; only a stop at the last
    // of them leaves the new file.
    EXPECT_GE(stops, 9);
    EXPECT_LE(new_after_recovery, 1);
  }
}

}  // namespace
