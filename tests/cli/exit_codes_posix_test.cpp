// The command's exit status when its output cannot be written (a full disk, a file-size
// limit) or a signal stops it while a working file is open, with the folder listed
// afterwards: a failed or stopped run leaves nothing of its own behind, except a kill
// that nothing can catch, whose working file the next run clears away.
#include <gtest/gtest.h>

#include <set>

#include "cli/child_process_posix.h"
#include "cli/command_runner.h"

namespace {

namespace fs = std::filesystem;
using kxtest::Child;
using kxtest::ChildOptions;
using kxtest::ScratchDir;
using kxtest::StatusText;

constexpr int kFrameSide = 64;
constexpr int kFrames = 4;
constexpr size_t kFileLimit = 4096;  // well below the GIF of the noise frames

// Every name below folder, as paths relative to it.
std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(e.path(), folder).string());
  return names;
}

bool IsWorkingName(const std::string& name) {
  return name.find(".kestrix-") != std::string::npos && name.size() > 4 && name.substr(name.size() - 4) == ".tmp";
}

struct ExitCase {
  const char* name;
  std::vector<std::string> args;  // "{work}" stands for the work folder
  std::string stdout_path;        // empty: a file
  size_t file_limit = 0;          // 0: none
  int stop_signal = 0;            // sent while the command waits before its rename
  std::string status;             // as StatusText gives it
  std::string message;            // part of standard error
  std::set<std::string> left;     // what the work folder holds afterwards
};

TEST(CliExitCodes, FailedAndStoppedRunsTellAndLeaveNothingBehind) {
  // Named by the process id too, so that two builds' runs at once keep apart.
  const std::string pid = std::to_string(getpid());
  ScratchDir io("exit-io-" + pid);
  // Noise frames, so that the GIF is larger than the file-size limit.
  const fs::path raw = io / "frames.raw";
  std::string noise(size_t(kFrameSide) * kFrameSide * 4 * kFrames, '\0');
  uint32_t state = 12345;
  for (char& c : noise) c = char((state = state * 1103515245u + 12345u) >> 24);
  kxtest::WriteWhole(raw, noise);
  const std::string size = std::to_string(kFrameSide) + "x" + std::to_string(kFrameSide);
  const std::vector<std::string> gif = {"gif", "-q", "--raw", size, raw.string(), "-o"};
  const auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
    a.insert(a.end(), more);
    return a;
  };

  const ExitCase cases[] = {
      {"codecs to a full disk", {"codecs"}, "/dev/full", 0, 0, "exit 1",
       "standard output: write failed: No space left on device", {}},
      {"codecs --json to a full disk", {"codecs", "--json"}, "/dev/full", 0, 0, "exit 1", "No space left on device",
       {}},
      {"help to a full disk", {"codecs", "--help"}, "/dev/full", 0, 0, "exit 1", "No space left on device", {}},
      {"demo to a full disk", {"demo", "{work}/demo"}, "/dev/full", 0, 0, "exit 1", "No space left on device",
#ifdef KX_VIDEO
       {"demo", "demo/kestrix-demo.avi", "demo/kestrix-demo.gif", "demo/kestrix-demo.mp4"}},
#else
       {"demo", "demo/kestrix-demo.avi", "demo/kestrix-demo.gif"}},
#endif
      {"a GIF to standard output on a full disk", with(gif, {"-"}), "/dev/full", 0, 0, "exit 1",
       "standard output: write failed: No space left on device", {}},
      {"a GIF to /dev/full", with(gif, {"/dev/full"}), "", 0, 0, "exit 1",
       "/dev/full: write failed: No space left on device", {}},
      {"a GIF beyond the file-size limit", with(gif, {"{work}/out.gif"}), "", kFileLimit, 0, "exit 1",
       "File too large", {}},
      {"SIGTERM before the rename", with(gif, {"{work}/out.gif"}), "", 0, SIGTERM, "signal 15", "", {}},
      {"SIGINT before the rename", with(gif, {"{work}/out.gif"}), "", 0, SIGINT, "signal 2", "", {}},
      {"SIGHUP before the rename", with(gif, {"{work}/out.gif"}), "", 0, SIGHUP, "signal 1", "", {}},
      // Nothing can catch SIGKILL: the working file stays, for the next run to clear.
      {"SIGKILL before the rename", with(gif, {"{work}/out.gif"}), "", 0, SIGKILL, "signal 9", "", {"{working}"}},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir work("exit-work-" + pid);
    std::vector<std::string> args;
    for (std::string a : c.args) {
      if (const size_t at = a.find("{work}"); at != std::string::npos) a.replace(at, 6, work.path().string());
      args.push_back(a);
    }
    ChildOptions options;
    options.stdout_path = c.stdout_path;
    if (c.file_limit) options.file_limit = rlim_t(c.file_limit);
    options.stop_before_rename = c.stop_signal != 0;
    Child child(args, io, options);
    if (c.stop_signal) {
      ASSERT_TRUE(child.WaitForStop()) << child.Err();
      const std::set<std::string> stopped = Listing(work.path());
      ASSERT_EQ(stopped.size(), 1u);
      EXPECT_TRUE(IsWorkingName(*stopped.begin())) << *stopped.begin() << ": the working file, not yet renamed";
      child.Signal(c.stop_signal);
    }
    EXPECT_EQ(StatusText(child.Wait()), c.status);
    EXPECT_NE(child.Err().find(c.message), std::string::npos) << child.Err();
    const std::set<std::string> left = Listing(work.path());
    if (c.left == std::set<std::string>{"{working}"}) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(IsWorkingName(*left.begin())) << *left.begin();
      // The next run finds its process gone and clears the file away.
      Child again(args, io);
      EXPECT_EQ(StatusText(again.Wait()), "exit 0") << again.Err();
      EXPECT_EQ(Listing(work.path()), std::set<std::string>{"out.gif"});
    } else {
      EXPECT_EQ(left, c.left);
    }
  }
}

}  // namespace
