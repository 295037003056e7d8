// Where `kestrix gif -o TARGET` puts its bytes, for every kind of target a user may name
// and every name the command may use beside it: what is written where, and what is
// left in the folder afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>

#include "cli/command_runner.h"

#if !defined(_WIN32)
#  include <sched.h>
#  include <sys/mount.h>
#  include <sys/stat.h>
#  include <sys/sysmacros.h>
#  include "cli/child_process_posix.h"
#endif

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WINDOWS_UTF8
#include "stb/stb_image_write.h"

namespace {

namespace fs = std::filesystem;
using kxtest::ProcessId;
using kxtest::ReadWhole;
using kxtest::ScratchDir;
using kxtest::WriteWhole;

constexpr char kOld[] = "what the file held before";
constexpr char kPrecious[] = "a file nobody asked to change";
// A process id above any the systems give out: its process has surely ended.
constexpr char kEndedPid[] = "99999999";

struct Outcome {
  int status = -1;
  std::string out, err;
  unsigned long pid = 0;  // the command's process id
};

// Folder entries, sorted, for comparing with what a case expects to be left.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class OutputTargets : public ::testing::Test {
 public:
  void SetUp() override {
    for (int k = 0; k < 2; ++k) {
      std::vector<uint8_t> rgba(24 * 12 * 4);
      for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i % 4 == 3 ? 255 : (i * 37 + k * 91) % 256);
      const std::string path = (io_ / ("f" + std::to_string(k) + ".png")).string();
      ASSERT_NE(stbi_write_png(path.c_str(), 24, 12, 4, rgba.data(), 24 * 4), 0);
      frames_.push_back(path);
    }
    const Outcome reference = Gif("-");
    ASSERT_EQ(reference.status, 0) << reference.err;
    gif_ = reference.out;
    ASSERT_EQ(gif_.substr(0, 6), "GIF89a");
  }

  // `kestrix gif -q -o target FRAMES` run in the work folder; in_child runs in the
  // command's own process just before it starts (POSIX).
  Outcome Gif(const std::string& target, const std::function<void()>& in_child = nullptr) {
    std::vector<std::string> args = {"gif", "-q", "-o", target};
    args.insert(args.end(), frames_.begin(), frames_.end());
    Outcome run;
#if defined(_WIN32)
    const fs::path before = fs::current_path();
    fs::current_path(work_.path());
    const auto r = kxtest::RunKestrix(args, io_);
    fs::current_path(before);
    run = {r.status, r.out, r.err, 0};
#else
    kxtest::ChildOptions options;
    options.in_child = [&] {
      if (chdir(work_.path().c_str()) != 0) _exit(126);
      if (in_child) in_child();
    };
    kxtest::Child child(args, io_, options);
    const int raw = child.Wait();
    run = {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, child.Out(), child.Err(), static_cast<unsigned long>(child.pid())};
#endif
    return run;
  }

  fs::path At(const std::string& name) const { return work_ / name; }

  // Named by the process id too, so that two builds' runs at once keep apart.
  ScratchDir work_{"targets-work"};
  ScratchDir io_{"targets-io"};
  std::vector<std::string> frames_;
  std::string gif_;
  std::thread reader_;  // the FIFO case's reader
  std::string read_;
};

struct TargetCase {
  const char* name;
  // Makes what the case needs in the work folder and gives the -o argument.
  std::function<std::string(OutputTargets&)> prepare;
  // Checks what was written where; left: what the work folder holds afterwards, "{pid}"
  // standing for the command's process id.
  std::function<void(OutputTargets&, const Outcome&)> check;
  std::set<std::string> left;
  std::function<void()> in_child = nullptr;  // runs in the command's process, in the work folder
};

#if !defined(_WIN32)
// In the child, before the command starts: a private /dev holding only a null device, the
// command run in a process of its own, and the child's exit status that of the command,
// or kDevNullReplaced when /dev/null is no longer a character device afterwards. Where
// no mount namespace can be made (not root, no CAP_SYS_ADMIN) the row says so and ends.
constexpr int kDevNullReplaced = 99;
void RunInPrivateDev() {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0 || mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) != 0) {
    std::fprintf(stderr, "no private mount namespace here: the row is not run\n");
    _exit(0);
  }
  const pid_t command = fork();
  if (command == 0) return;  // on to exec the command
  int raw = 0;
  waitpid(command, &raw, 0);
  struct stat st;
  if (lstat("/dev/null", &st) != 0 || !S_ISCHR(st.st_mode)) _exit(kDevNullReplaced);
  _exit(WIFEXITED(raw) ? WEXITSTATUS(raw) : 128);
}
#endif

std::string WithPid(std::string name, unsigned long pid) {
  const size_t at = name.find("{pid}");
  if (at != std::string::npos) name.replace(at, 5, std::to_string(pid));
  return name;
}

TEST_F(OutputTargets, EachTargetGetsTheBytesAndNothingElseIsLeft) {
  const auto written = [](const char* file) {
    return [file](OutputTargets& t, const Outcome& r) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadWhole(t.At(file)), t.gif_) << file;
    };
  };
  std::vector<TargetCase> cases = {
      {"a new file", [](OutputTargets&) { return std::string("out.gif"); }, written("out.gif"), {"out.gif"}},
      {"a file replaced",
       [](OutputTargets& t) {
         WriteWhole(t.At("out.gif"), kOld);
         return std::string("out.gif");
       },
       written("out.gif"), {"out.gif"}},
      {"standard output", [](OutputTargets&) { return std::string("-"); },
       [](OutputTargets& t, const Outcome& r) {
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_EQ(r.out, t.gif_);
       },
       {}},
      {"a folder", [](OutputTargets& t) {
         fs::create_directory(t.At("out.gif"));
         return std::string("out.gif");
       },
       [](OutputTargets& t, const Outcome& r) {
         EXPECT_EQ(r.status, 1);
         EXPECT_NE(r.err.find("out.gif: is a folder"), std::string::npos) << r.err;
         EXPECT_TRUE(fs::is_empty(t.At("out.gif")));
       },
       {"out.gif"}},
      // A run killed outright left its working file; the process is gone, so the next
      // run for the same target clears it away.
      {"a working file of an ended run",
       [](OutputTargets& t) {
         WriteWhole(t.At(std::string("out.gif.kestrix-") + kEndedPid + "-abcdefghij.tmp"), kOld);
         return std::string("out.gif");
       },
       written("out.gif"), {"out.gif"}},
      // ... but a name of that shape that another running process holds stays.
      {"a working file of a running run",
       [](OutputTargets& t) {
         WriteWhole(t.At("out.gif.kestrix-" + std::to_string(ProcessId()) + "-abcdefghij.tmp"), kOld);
         return std::string("out.gif");
       },
       written("out.gif"), {"out.gif", "out.gif.kestrix-" + std::to_string(ProcessId()) + "-abcdefghij.tmp"}},
  };
#if !defined(_WIN32)
  const auto mode_of = [](const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  const mode_t mask = umask(022);
  umask(mask);
  std::vector<TargetCase> posix = {
      {"a new file has the umask's permissions", [](OutputTargets&) { return std::string("out.gif"); },
       [&](OutputTargets& t, const Outcome& r) {
         written("out.gif")(t, r);
         EXPECT_EQ(mode_of(t.At("out.gif")), 0666u & ~mask);
       },
       {"out.gif"}},
      {"a replaced file keeps its permissions",
       [](OutputTargets& t) {
         WriteWhole(t.At("out.gif"), kOld);
         fs::permissions(t.At("out.gif"), fs::perms(0640));
         return std::string("out.gif");
       },
       [&](OutputTargets& t, const Outcome& r) {
         written("out.gif")(t, r);
         EXPECT_EQ(mode_of(t.At("out.gif")), 0640u);
       },
       {"out.gif"}},
      // The link stays a link; its file, in another folder, is replaced there.
      {"a link to a file in another folder",
       [](OutputTargets& t) {
         fs::create_directory(t.At("sub"));
         WriteWhole(t.At("sub/real.gif"), kOld);
         fs::create_symlink("sub/real.gif", t.At("link.gif"));
         return std::string("link.gif");
       },
       [&](OutputTargets& t, const Outcome& r) {
         written("sub/real.gif")(t, r);
         EXPECT_TRUE(fs::is_symlink(t.At("link.gif")));
         EXPECT_EQ(Names(t.At("sub")), std::set<std::string>{"real.gif"});
       },
       {"link.gif", "sub"}},
      {"a dangling link", [](OutputTargets& t) {
         fs::create_symlink("made.gif", t.At("link.gif"));
         return std::string("link.gif");
       },
       [&](OutputTargets& t, const Outcome& r) {
         written("made.gif")(t, r);
         ASSERT_TRUE(fs::is_symlink(t.At("link.gif")));
         EXPECT_EQ(fs::read_symlink(t.At("link.gif")), "made.gif");
       },
       {"link.gif", "made.gif"}},
      // The name given gets the new file; the other name keeps the old one whole.
      {"a hard link", [](OutputTargets& t) {
         WriteWhole(t.At("out.gif"), kOld);
         fs::create_hard_link(t.At("out.gif"), t.At("other.gif"));
         return std::string("out.gif");
       },
       [&](OutputTargets& t, const Outcome& r) {
         written("out.gif")(t, r);
         EXPECT_EQ(ReadWhole(t.At("other.gif")), kOld);
       },
       {"other.gif", "out.gif"}},
      {"/dev/stdout", [](OutputTargets&) { return std::string("/dev/stdout"); },
       [](OutputTargets& t, const Outcome& r) {
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_EQ(r.out, t.gif_);
         EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
       },
       {}},
      // The name the command once used, planted as a link by someone who knows the
      // command's process id: the file it points to stays as it was.
      {"a link planted at the old working name",
       [](OutputTargets& t) {
         WriteWhole(t.At("victim"), kPrecious);
         return std::string("out.gif");
       },
       [&](OutputTargets& t, const Outcome& r) {
         written("out.gif")(t, r);
         EXPECT_EQ(ReadWhole(t.At("victim")), kPrecious);
       },
       {"out.gif", "victim", "out.gif.kestrix-{pid}-0.tmp"},
       [] {
         const std::string name = "out.gif.kestrix-" + std::to_string(getpid()) + "-0.tmp";
         if (symlink("victim", name.c_str()) != 0) _exit(125);
       }},
      // Written in place: a device cannot be replaced, and must not be.
      {"a character device", [](OutputTargets& t) {
         if (geteuid() != 0) return std::string("/dev/null");  // only root makes devices
         EXPECT_EQ(mknod(t.At("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         return std::string("null");
       },
       [](OutputTargets& t, const Outcome& r) {
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(fs::is_character_file(geteuid() == 0 ? t.At("null") : fs::path("/dev/null")));
       },
       {geteuid() == 0 ? "null" : ""}},
      // As root the old command replaced /dev/null itself with a regular file; here the
      // command runs in a mount namespace of its own, whose /dev/null is a fresh device
      // on a private /dev, looked at once the command has ended.
      {"/dev/null in a private mount namespace", [](OutputTargets&) { return std::string("/dev/null"); },
       [](OutputTargets&, const Outcome& r) { EXPECT_EQ(r.status, 0) << r.err; }, {}, RunInPrivateDev},
      {"a FIFO with a reader", [](OutputTargets& t) {
         EXPECT_EQ(mkfifo(t.At("pipe.gif").c_str(), 0600), 0);
         t.reader_ = std::thread([&t] { t.read_ = ReadWhole(t.At("pipe.gif")); });
         return std::string("pipe.gif");
       },
       [](OutputTargets& t, const Outcome& r) {
         EXPECT_EQ(r.status, 0) << r.err;
         t.reader_.join();
         EXPECT_EQ(t.read_, t.gif_);
         EXPECT_TRUE(fs::is_fifo(t.At("pipe.gif")));
       },
       {"pipe.gif"}},
      // A link of the working files' shape is not one the command made: it stays, and
      // so does the file it points to.
      {"a link planted at an ended run's working name",
       [](OutputTargets& t) {
         WriteWhole(t.At("victim"), kPrecious);
         fs::create_symlink("victim", t.At(std::string("out.gif.kestrix-") + kEndedPid + "-abcdefghij.tmp"));
         return std::string("out.gif");
       },
       [&](OutputTargets& t, const Outcome& r) {
         written("out.gif")(t, r);
         EXPECT_EQ(ReadWhole(t.At("victim")), kPrecious);
       },
       {"out.gif", "victim", std::string("out.gif.kestrix-") + kEndedPid + "-abcdefghij.tmp"}},
  };
  cases.insert(cases.end(), posix.begin(), posix.end());
#endif
  for (TargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(work_.path())) fs::remove_all(e.path());
    const Outcome r = Gif(c.prepare(*this), c.in_child);
    c.check(*this, r);
    std::set<std::string> left;
    for (const std::string& name : c.left)
      if (!name.empty()) left.insert(WithPid(name, r.pid));
    EXPECT_EQ(Names(work_.path()), left);
  }
}

}  // namespace
