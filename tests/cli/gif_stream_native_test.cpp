// kestrix gif on raw frames from a pipe or a file, as a user runs it natively: colours
// that fit come back exactly through Pillow, a file read twice gives the GIF a pipe's
// spool gives, memory stays flat however many frames arrive, and a terminal is never
// sent the GIF's bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "cli/command_runner.h"
#include "nlohmann/json.hpp"

namespace {

using kxtest::CommandPath;
using kxtest::ReadWhole;
using kxtest::RunKestrix;
using kxtest::ScratchDir;
using kxtest::WriteWhole;

// RGBA frames, 4 bytes a pixel.
using Frame = std::vector<uint8_t>;
namespace fs = std::filesystem;

void Put(Frame& f, int width, int x, int y, int r, int g, int b) {
  uint8_t* p = &f[(size_t(y) * width + x) * 4];
  p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b), p[3] = 255;
}

// Colour bars with a strip of 182 near-black steps below: 190 colours, rolled sideways a
// little each frame.
std::vector<Frame> BarsClip(int width, int height, int frames) {
  static const int kBars[7][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                  {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
  std::vector<Frame> clip;
  for (int k = 0; k < frames; ++k) {
    Frame f(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const int at = (x + 7 * k) % width;
        const int* bar = kBars[at * 7 / width];
        if (y < height * 3 / 4) {
          Put(f, width, x, y, bar[0], bar[1], bar[2]);
        } else {
          const int step = std::min(at / 2, 181);
          Put(f, width, x, y, 7 + step, 3 + step, 20 + step / 2);
        }
      }
    clip.push_back(std::move(f));
  }
  return clip;
}

// Every grey level in a column of its own, rolled one column a frame.
std::vector<Frame> GreyRampClip(int frames, int height = 8) {
  std::vector<Frame> clip;
  for (int k = 0; k < frames; ++k) {
    Frame f(size_t(256) * height * 4);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < 256; ++x) {
        const int v = (x + k) % 256;
        Put(f, 256, x, y, v, v, v);
      }
    clip.push_back(std::move(f));
  }
  return clip;
}

std::string Raw(const std::vector<Frame>& clip) {
  std::string raw;
  for (const auto& f : clip) raw.append(reinterpret_cast<const char*>(f.data()), f.size());
  return raw;
}

// Bars, then every grey level: two scenes of 190 and 256 colours, more than a palette
// holds, each exact in a table of its own (on frames large enough to pay for one).
std::vector<Frame> BarsThenGreyClip(int frames) {
  std::vector<Frame> clip = BarsClip(256, 64, frames);
  for (Frame& f : GreyRampClip(frames, 64)) clip.push_back(std::move(f));
  return clip;
}

TEST(CliGifStream, ColoursThatFitComeBackExactlyThroughPillow) {
  struct Case {
    const char* name;
    int width, height;
    std::vector<Frame> clip;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"190-colour bars", 380, 60, BarsClip(380, 60, 5), {}},
      {"256-level grey ramp", 256, 8, GreyRampClip(5), {}},
      {"two scenes of their own colours", 256, 64, BarsThenGreyClip(4), {}},
      {"two scenes, each palette from its first 2 frames", 256, 64, BarsThenGreyClip(4), {"--palette-frames", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("stream-exact");
    const auto raw = dir / "clip.rgba";
    WriteWhole(raw, Raw(c.clip));
    const std::string gif = (dir / "out.gif").string();
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    std::vector<std::string> args = {"gif", "--raw", size, "--pix-fmt", "rgba", "-o", gif, "-"};
    args.insert(args.end() - 1, c.options.begin(), c.options.end());
    const auto r = RunKestrix(args, dir, raw.string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line = std::string(KX_PYTHON3) + " " + KX_TEST_DATA + "/gif_frames.py " + gif + " " +
                             raw.string() + " " + std::to_string(c.width) + " " + std::to_string(c.height) + " >" +
                             (dir / "pillow.json").string();
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
    const auto pillow = nlohmann::json::parse(ReadWhole(dir / "pillow.json"));
    EXPECT_EQ(pillow.at("frames"), c.clip.size());
    EXPECT_EQ(pillow.at("max"), 0);
  }
}

// A ball circling over a gradient, its colours from a small set so that the colour
// count stays the same however long the clip is; written a frame at a time.
void WriteBallFrames(const fs::path& path, int frames) {
  constexpr int kSide = 64;
  std::ofstream out(path, std::ios::binary);
  Frame f(size_t(kSide) * kSide * 4);
  for (int k = 0; k < frames; ++k) {
    const double angle = k * 0.21;
    const int cx = 32 + int(20 * std::cos(angle)), cy = 32 + int(20 * std::sin(angle));
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const bool ball = (x - cx) * (x - cx) + (y - cy) * (y - cy) < 64;
        Put(f, kSide, x, y, ball ? 240 : x * 4, ball ? 120 : y * 4, ball ? 20 : 128);
      }
    out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  }
}

// The peak resident memory of one run of the command, from the system's own count for
// that child. A forked child starts with this process's resident pages counted as its
// own (and one started by vfork or posix_spawn with this process's peak), so the test
// keeps itself small: frames are written to their file one at a time.
// With through_pipe the input comes from a pipe that a second child fills, so the
// command spools; else the file is its standard input, and it reads the file twice.
long PeakKilobytes(const std::vector<std::string>& args, const std::string& input, bool through_pipe) {
  const std::string path = CommandPath().string();
  std::vector<char*> argv = {const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipe_ends[2] = {-1, -1};
  pid_t feeder = -1;
  if (through_pipe) {
    EXPECT_EQ(pipe(pipe_ends), 0);
    feeder = fork();
    if (feeder == 0) {
      close(pipe_ends[0]);
      dup2(pipe_ends[1], 1);
      execl("/bin/cat", "cat", input.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipe_ends[1]);
  }
  const pid_t child = fork();
  if (child == 0) {
    const int in = through_pipe ? pipe_ends[0] : open(input.c_str(), O_RDONLY), null = open("/dev/null", O_WRONLY);
    dup2(in, 0), dup2(null, 1), dup2(null, 2);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  if (through_pipe) close(pipe_ends[0]);
  int status = 0;
  rusage usage{};
  EXPECT_EQ(wait4(child, &status, 0, &usage), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (feeder > 0) waitpid(feeder, nullptr, 0);
  return usage.ru_maxrss;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#  define KX_SANITIZED 1
#endif

// Frames from a pipe go to a spool file, frames from a file are read from it again;
// neither is held in memory: 2,000 frames take no more memory than 100, with or without
// a palette fixed from a sample.
TEST(CliGifStream, MemoryStaysFlatWithTheClipsLength) {
#if defined(KX_SANITIZED)
  GTEST_SKIP() << "the sanitizers keep freed memory aside, so the peak grows with the work done";
#endif
  ScratchDir dir("stream-memory");
  for (int frames : {100, 2000}) WriteBallFrames(dir / ("ball" + std::to_string(frames) + ".rgba"), frames);
  for (bool through_pipe : {true, false})
    for (const char* palette_frames : {"", "20"}) {
      SCOPED_TRACE(std::string(through_pipe ? "pipe" : "file") + " " + palette_frames);
      std::vector<long> peaks;
      for (int frames : {100, 2000}) {
        std::vector<std::string> args = {"gif", "--raw", "64x64", "--pix-fmt", "rgba", "-q", "-o",
                                         (dir / "out.gif").string(), "-"};
        if (*palette_frames) args.insert(args.end(), {"--palette-frames", palette_frames});
        peaks.push_back(PeakKilobytes(args, (dir / ("ball" + std::to_string(frames) + ".rgba")).string(), through_pipe));
      }
      // A frame of 64 x 64 is 16 KiB: holding every frame of the longer clip would add
      // some 30 MiB, a leak of a few hundred bytes a frame still 0.5 MiB.
      EXPECT_LE(peaks[1], peaks[0] + peaks[0] / 8) << peaks[0] << " KiB for 100 frames, " << peaks[1] << " for 2000";
    }
}

// A file is read a second time instead of spooled; the GIF is the one a pipe gives,
// whether the file is named, is standard input, or is standard input with a header
// already read past by the shell before the command starts.
TEST(CliGifStream, AFileReadTwiceGivesThePipesGif) {
  ScratchDir dir("stream-reread");
  const auto raw = dir / "ball.rgba", headed = dir / "headed.rgba";
  WriteBallFrames(raw, 12);
  const std::string header(64 * 64 * 4, 'h');
  WriteWhole(headed, header + ReadWhole(raw));
  const std::string command = kxtest::Quote(CommandPath().string());
  for (const char* palette_frames : {"", "--palette-frames 3"}) {
    SCOPED_TRACE(palette_frames);
    const std::string gif = " gif -q --raw 64x64 " + std::string(palette_frames) + " -o ";
    const auto run = [&](const std::string& name, const std::string& line) {
      const std::string out = (dir / (name + ".gif")).string();
      const std::string shell = "set -e; " + line.substr(0, line.find("@OUT")) + kxtest::Quote(out) +
                                line.substr(line.find("@OUT") + 4);
      EXPECT_EQ(std::system(shell.c_str()), 0) << shell;
      return ReadWhole(out);
    };
    const std::string file = kxtest::Quote(raw.string());
    const std::string piped = run("pipe", "cat " + file + " | " + command + gif + "@OUT -");
    ASSERT_FALSE(piped.empty());
    EXPECT_EQ(run("named", command + gif + "@OUT " + file), piped);
    EXPECT_EQ(run("stdin", command + gif + "@OUT - <" + file), piped);
    EXPECT_EQ(run("past-header", "{ dd bs=16384 count=1 of=/dev/null 2>/dev/null; " + command + gif + "@OUT -; } <" +
                                     kxtest::Quote(headed.string())),
              piped);
  }
}

// Frames of noise, which no compressor shrinks, so that the spool needs what it stores.
void WriteNoiseFrames(const fs::path& path, int frames) {
  std::ofstream out(path, std::ios::binary);
  uint32_t state = 1;
  Frame f(size_t(64) * 64 * 4);
  for (int k = 0; k < frames; ++k) {
    for (size_t i = 0; i < f.size(); ++i)
      f[i] = i % 4 == 3 ? 255 : uint8_t((state = state * 1664525u + 1013904223u) >> 24);
    out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  }
}

// A spool that cannot be written fails the GIF (exit 1) with a message naming the folder
// and the bytes the spool needed there, and leaves neither a GIF nor a spool file: under a
// file-size limit, and as root also on a full and on a read-only tmpfs (a folder without
// write permission otherwise, which root could still write).
TEST(CliGifStream, ASpoolThatCannotBeWrittenFailsTheGif) {
  ScratchDir dir("stream-spool-full");
  const auto raw = dir / "noise.rgba";
  WriteNoiseFrames(raw, 400);  // 4.9 MB of spool at 3 bytes a pixel
  const fs::path spool = dir / "spool";
  const bool root = geteuid() == 0;
  struct Case {
    const char* name;
    std::string setup;  // shell commands run first, in the scratch folder
    std::string limit;  // before the command, in its shell
    const char* says;
  } cases[] = {
      {"a file-size limit", "mkdir spool", "trap '' XFSZ; ulimit -f 512; ", "needs more than"},
      {"a full tmpfs", root ? "mkdir spool && mount -t tmpfs -o size=256k none spool" : "", "", "needs more than"},
      {"a folder that takes no file",
       root ? "mkdir spool && mount -t tmpfs -o ro,size=64k none spool" : "mkdir spool && chmod 555 spool", "",
       "bytes a frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup.empty()) continue;  // a tmpfs needs root
    const std::string cd = "cd " + kxtest::Quote(dir.path().string()) + " && ";
    if (std::system((cd + c.setup + " 2>/dev/null").c_str()) != 0) {
      if (std::system((cd + "umount spool 2>/dev/null; rmdir spool").c_str()) != 0) {}
      continue;  // no tmpfs here (a container without the right to mount)
    }
    const fs::path gif = dir / "out.gif";
    const std::string line = "cat " + kxtest::Quote(raw.string()) + " | TMPDIR=" + kxtest::Quote(spool.string()) +
                             " sh -c " +
                             kxtest::Quote(c.limit + "exec " + kxtest::Quote(CommandPath().string()) +
                                           " gif -q --raw 64x64 --pix-fmt rgba -o " + kxtest::Quote(gif.string()) +
                                           " -") +
                             " 2>" + kxtest::Quote((dir / "err").string());
    const int status = std::system(line.c_str());
    const std::string err = ReadWhole(dir / "err");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << line << "\n" << err;
    EXPECT_NE(err.find(spool.string()), std::string::npos) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(gif));
    EXPECT_TRUE(fs::is_empty(spool));
    EXPECT_EQ(std::system((cd + "{ umount spool 2>/dev/null; chmod 755 spool; rmdir spool; }").c_str()), 0);
    const std::vector<std::string> left = dir.Names();
    EXPECT_EQ(left.size(), 2u) << "left in the folder beside the input and the message";
  }
}

// Binary bytes would only garble a terminal: -o - is refused there, as gifsicle does.
TEST(CliGifStream, StandardOutputToATerminalIsRefused) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  ScratchDir dir("stream-terminal");
  const auto raw = dir / "ball.rgba";
  WriteBallFrames(raw, 2);
  const std::string line = kxtest::Quote(CommandPath().string()) + " gif --raw 64x64 -o - - <" +
                           kxtest::Quote(raw.string()) + " >" + terminal + " 2>" + (dir / "err").string();
  const int status = std::system(line.c_str());
  close(master);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(ReadWhole(dir / "err").find("standard output is a terminal"), std::string::npos);
}

}  // namespace
