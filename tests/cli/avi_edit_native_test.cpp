// kestrix avi on Linux, tried as users and their systems try it: links, owners, modes,
// extended attributes and holes kept; FIFOs, devices and read-only files refused; two
// editors at once; full disks and file-size limits; SIGKILL at random moments; output
// that cannot be written; hostile nesting and chunk counts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "cli/command_runner.h"
#include "kestrix/media/avi_editor.h"
#include "nlohmann/json.hpp"
#include "platform/file_calls.h"

namespace {

namespace fs = std::filesystem;
using kestrix::media::AviChanges;
using kestrix::media::AviEditor;
using kxtest::CommandPath;
using kxtest::Quote;
using kxtest::ReadWhole;
using kxtest::RunKestrix;
using kxtest::ScratchDir;
using kxtest::WriteWhole;
using nlohmann::json;

// Uses lstat, so a symbolic link is described itself and not the file it points to. When the call
// fails, the zeroed struct comes back, with st_ino and st_mode reading 0.
struct stat StatOf(const fs::path& path) {
  struct stat s {};
  lstat(path.c_str(), &s);
  return s;
}

// The exit status of a shell line, -1 when a signal ended it.
int Shell(const std::string& line) {
  const int raw = std::system(line.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string Probe(const std::string& path) {
  const fs::path out = fs::path(path).parent_path() / "ffprobe.out";  // any name of the file's may be the longest
  Shell(std::string(KX_FFPROBE) +
        " -v error -count_packets -show_entries stream=codec_type,nb_read_packets -of csv=p=0 " + Quote(path) + " >" +
        Quote(out.string()) + " 2>&1");
  const std::string text = ReadWhole(out);
  fs::remove(out);
  return text;
}

// Starts kestrix with args; in the child, before exec, prepare runs.
pid_t Start(const std::vector<std::string>& args, void (*prepare)() = nullptr) {
  const pid_t child = fork();
  if (child == 0) {
    // Runs after the fork, so a limit or signal setting made here stays out of the test process.
    // Resource limits and ignored signals both outlast the execv below.
    if (prepare) prepare();
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<std::string> all = {CommandPath().string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

// Reaps the child and folds both endings into one number: an exit status stays 0 to 255 and a
// signal becomes its negative, so SIGKILL gives -9 and cannot be taken for an exit. To be called
// once per child.
int Wait(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

class CliAviNative : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(kxtest::MakeDemoAvi(dir_, avi_)); }
  json Show(const std::string& path) {
    const auto r = RunKestrix({"avi", "show", path, "--json"}, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? json::parse(r.out) : json();
  }
  std::string Journal() const { return avi_ + ".kestrix-journal"; }
  ScratchDir dir_{"avi-native"};
  std::string avi_;
};

// An edit that wrote a new file and renamed it over the old one would pass a check of the
// contents, so this looks at what such a swap can lose: the inode, links, owner, mode and
// attributes. The cases share one AVI, and each check removes the link its prepare may have made.
TEST_F(CliAviNative, TheFileKeepsItsIdentity) {
  struct Case {
    const char* name;
    std::function<std::string()> prepare;  // gives the name to edit through
    std::function<void()> check;
  };
  const fs::path link = dir_ / "link.avi", hard = dir_ / "hard.avi";
  const Case cases[] = {
      {"a symbolic link is followed and left a link",
       [&] {
         fs::create_symlink(avi_, link);
         return link.string();
       },
       [&] {
         EXPECT_TRUE(fs::is_symlink(link));
         EXPECT_EQ(fs::read_symlink(link), fs::path(avi_));
         fs::remove(link);
       }},
      {"a hard link sees the change",
       [&] {
         fs::create_hard_link(avi_, hard);
         return avi_;
       },
       [&] {
         EXPECT_EQ(ReadWhole(hard), ReadWhole(avi_));
         EXPECT_EQ(StatOf(hard).st_nlink, 2u);
         fs::remove(hard);
       }},
      {"owner, mode and extended attributes stay",
       [&] {
         chmod(avi_.c_str(), 0640);
         // Only a privileged user may give a file away, so others check just the mode and the
         // attribute. The two ids differ, so that owner and group swapped would show.
         if (geteuid() == 0) {
           EXPECT_EQ(chown(avi_.c_str(), 4321, 4322), 0);
         }
         EXPECT_EQ(setxattr(avi_.c_str(), "user.kestrix.note", "kept", 4, 0), 0);
         return avi_;
       },
       [&] {
         const struct stat s = StatOf(avi_);
         EXPECT_EQ(s.st_mode & 07777, 0640u);
         if (geteuid() == 0) {
           EXPECT_EQ(s.st_uid, 4321u);
           EXPECT_EQ(s.st_gid, 4322u);
         }
         char value[16] = {};
         ASSERT_EQ(getxattr(avi_.c_str(), "user.kestrix.note", value, sizeof value), 4);
         EXPECT_STREQ(value, "kept");
       }},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = c.prepare();
    // Taken after prepare, as is the list of names, so that a link made for the case counts as
    // already there. It asks for avi_ and not target: for link.avi, lstat would give the link's
    // own inode.
    const ino_t inode = StatOf(avi_).st_ino;
    const auto names = dir_.Names();
    const std::string comment = "identity " + std::to_string(++round);
    const auto r = RunKestrix({"avi", "set", target, "--comment", comment}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(StatOf(avi_).st_ino, inode);
    EXPECT_EQ(dir_.Names(), names);
    EXPECT_EQ(Show(avi_).at("comment"), comment);
    c.check();
  }
}

// 256 MiB of media that is all hole: an edit must not fill it.
TEST_F(CliAviNative, ASparseFileKeepsItsHoles) {
  const fs::path sparse = dir_ / "sparse.avi";
  const std::string demo = ReadWhole(avi_);
  constexpr uint64_t kHole = uint64_t(256) << 20;
  {
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The demo's header list, then a media list whose frames are one hole, then an index.
    const size_t movi = demo.find("movi") - 8;
    std::string head = demo.substr(0, movi);
    // A list's size counts its 4-byte type and what follows, the RIFF size everything but the
    // first 8 bytes of the file. With the list at offset 1000, movi_size is 268435460 and
    // riff_size 268436484, for a file of 268436492 bytes.
    const uint32_t movi_size = uint32_t(4 + kHole), riff_size = uint32_t(movi - 8 + 8 + movi_size + 8 + 16);
    std::memcpy(&head[4], &riff_size, 4);
    head += std::string("LIST") + std::string(reinterpret_cast<const char*>(&movi_size), 4) + "movi";
    ASSERT_EQ(write(fd, head.data(), head.size()), ssize_t(head.size()));
    const std::string index = std::string("idx1\x10\0\0\0", 8) + std::string(16, '\0');
    ASSERT_EQ(pwrite(fd, index.data(), index.size(), off_t(head.size() + kHole)), ssize_t(index.size()));
    close(fd);
  }
  // Counted in units of 512 bytes, so the 16 allowed below are 8 KiB, while filling the hole would
  // add 524288.
  const blkcnt_t blocks = StatOf(sparse).st_blocks;
  const auto r = RunKestrix({"avi", "set", sparse.string(), "--comment", "sparse", "--reel", "S1"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Show(sparse.string()).at("comment"), "sparse");
  EXPECT_LE(StatOf(sparse).st_blocks, blocks + 16);  // a few KiB written, the hole untouched
  // Tdat and Cdat appended after the index, each behind a 16-byte guard chunk.
  EXPECT_EQ(fs::file_size(sparse), demo.find("movi") - 8 + 12 + kHole + 24 + 208 + 276 + 2 * 16);
}

TEST_F(CliAviNative, WhatCannotBeEditedIsRefusedAtOnce) {
  const std::string before = ReadWhole(avi_);
  const fs::path fifo = dir_ / "fifo.avi", readonly = dir_ / "readonly.avi", null = dir_ / "null.avi";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // A null device of the test's own where it may make one: the system's is shared.
  const std::string device = mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? null.string() : "/dev/null";
  fs::copy_file(avi_, readonly);
  // Root passes over the permission bits when it opens a file, so for root the refusal has to come
  // from the command's own look at the file.
  chmod(readonly.c_str(), 0444);
  struct Case {
    const char* name;
    std::string path;
    const char* says;
  };
  const Case cases[] = {
      {"a FIFO, without waiting for a writer", fifo.string(), "not a regular file"},
      {"a device", device, "not a regular file"},
      {"a read-only file, also to root", readonly.string(), "read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* sub : {"set", "show"}) {
      if (std::string(sub) == "show" && c.path == readonly.string()) continue;
      const fs::path err = dir_ / ".err";
      // Opening a FIFO to read blocks until a writer comes. If the command did that, timeout would
      // end it with 124 and the check for 1 would fail, instead of the test hanging.
      const std::string line = "timeout 10 " + Quote(CommandPath().string()) + " avi " + sub + " " + Quote(c.path) +
                               (std::string(sub) == "set" ? " --comment x" : "") + " 2>" + Quote(err.string());
      EXPECT_EQ(Shell(line), 1);
      EXPECT_NE(ReadWhole(err).find(c.says), std::string::npos) << ReadWhole(err);
      fs::remove(err);
    }
  }
  EXPECT_TRUE(fs::is_character_file(device));
  EXPECT_TRUE(ReadWhole(readonly) == before);
  EXPECT_FALSE(fs::exists(readonly.string() + ".kestrix-journal"));
}

// Each command changes one field and neither has --no-wait, so the later one must wait and then
// build on what the first wrote; if both read before either wrote, one change would be lost. Which
// comes first is up to the scheduler, hence ten rounds, each with new values.
TEST_F(CliAviNative, TwoEditorsAtOnceBothKeepTheirChange) {
  for (int round = 0; round < 10; ++round) {
    const std::string reel = "R" + std::to_string(round), comment = "C" + std::to_string(round);
    const pid_t a = Start({"avi", "set", avi_, "--reel", reel});
    const pid_t b = Start({"avi", "set", avi_, "--comment", comment});
    EXPECT_EQ(Wait(a), 0);
    EXPECT_EQ(Wait(b), 0);
    const json m = Show(avi_);
    EXPECT_EQ(m.at("reel").at("original"), reel);
    EXPECT_EQ(m.at("comment"), comment);
  }
}

// An editor that waits for the file while a rewrite renames a copy over it must edit
// the copy, not the old file the rename left without a name.
TEST_F(CliAviNative, AnEditorWaitingThroughARewriteEditsTheNewFile) {
  const std::string long_title(3000, 't');  // more than the padding holds
  pid_t waiting = 0;
  {
    AviEditor rewriting(avi_, AviEditor::Access::kWrite);
    kestrix::media::AviTagEdit edit;
    edit.set.push_back({kestrix::media::TagIdForKey("title"), long_title});
    ASSERT_FALSE(rewriting.TagsFit(edit));
    waiting = Start({"avi", "tag", avi_, "artist=waited"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // long enough to be waiting for the lock
    rewriting.RewriteTags(edit);
  }
  EXPECT_EQ(Wait(waiting), 0);
  const auto listed = RunKestrix({"avi", "tag", avi_, "--json"}, dir_);
  ASSERT_EQ(listed.status, 0) << listed.err;
  const json tags = json::parse(listed.out)["tags"];
  EXPECT_EQ(tags.value("title", ""), long_title);
  EXPECT_EQ(tags.value("artist", ""), "waited") << listed.out;
}

// Start takes a plain function pointer, which carries no data, so the limit comes through the
// environment inherited at the fork; without the variable it is 0. Lowering the hard limit too
// keeps an unprivileged command from raising it again.
void LimitFileSizeToNow() {
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = rlim_t(getenv("KX_TEST_LIMIT") ? atoll(getenv("KX_TEST_LIMIT")) : 0);
  setrlimit(RLIMIT_FSIZE, &limit);
}
void LimitFileSizeIgnoringTheSignal() {
  signal(SIGXFSZ, SIG_IGN);
  LimitFileSizeToNow();
}

TEST_F(CliAviNative, AFileSizeLimitLeavesTheFileAsItWas) {
  const std::string before = ReadWhole(avi_);
  // The limit is the present length of the AVI, so writes within the file go through and one that
  // starts at its end fails. It has to be set before Start, whose child gets a copy of the
  // environment.
  setenv("KX_TEST_LIMIT", std::to_string(before.size()).c_str(), 1);
  struct Case {
    const char* name;
    void (*prepare)();
    int status;
  };
  // The command ignores SIGXFSZ itself, so whatever the parent left it, the limit fails
  // the library's write with EFBIG and the edit is rolled back before exit 1.
  const Case cases[] = {{"SIGXFSZ ignored by the parent", LimitFileSizeIgnoringTheSignal, 1},
                        {"SIGXFSZ at its default", LimitFileSizeToNow, 1}};
  const std::string data = (dir_ / "data.bin").string();
  WriteWhole(data, std::string(100, 'd'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new chunk must grow the file past the limit.
    EXPECT_EQ(Wait(Start({"avi", "put", avi_, "nEw ", data}, c.prepare)), c.status);
    const auto get = RunKestrix({"avi", "get", avi_, "nEw "}, dir_);
    EXPECT_EQ(get.status, 1) << get.err;
    EXPECT_TRUE(ReadWhole(avi_) == before);
    EXPECT_FALSE(fs::exists(Journal()));
  }
  unsetenv("KX_TEST_LIMIT");
}

// A full disk: a small tmpfs in a mount namespace of this test's own, where the test
// may make one (root, or a user namespace).
TEST_F(CliAviNative, AFullDiskLeavesTheFileAsItWas) {
  // The child does the whole check, as its mounts vanish with it and a failed EXPECT there would
  // not reach the parent. Its exit code is the answer: 0 for a pass, 1 for a failure, 77 when
  // nothing could be mounted.
  const pid_t child = fork();
  if (child == 0) {
    const fs::path mnt = dir_ / "small";
    fs::create_directories(mnt);
    // The order matters: after unshare, mounts may still spread to the outer namespace, so they
    // are made private before the tmpfs is mounted, or it could show up outside.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=2m") != 0)
      _exit(77);
    const fs::path avi = mnt / "clip.avi";
    fs::copy_file(avi_, avi);
    {
      const int fd = open((mnt / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
      const std::string block(4096, 'f');
      while (write(fd, block.data(), block.size()) > 0) {
      }
      close(fd);
    }
    const std::string before = ReadWhole(avi);
    // Kept in the scratch directory, outside the small disk, where there would be no room for the
    // message.
    const fs::path err = dir_ / ".err";
    const int status = Shell(Quote(CommandPath().string()) + " avi set " + Quote(avi.string()) + " --comment full 2>" +
                             Quote(err.string()));
    const bool ok = status == 1 && ReadWhole(err).find("No space left") != std::string::npos &&
                    ReadWhole(avi) == before && !fs::exists(avi.string() + ".kestrix-journal");
    if (!ok) fprintf(stderr, "status %d: %s\n", status, ReadWhole(err).c_str());
    umount(mnt.c_str());
    _exit(ok ? 0 : 1);
  }
  const int status = Wait(child);
  if (status == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(status, 0);
}

TEST_F(CliAviNative, KilledAtRandomMomentsTheFileIsOldOrNew) {
  const std::string view = Probe(avi_);
  // An ffprobe that could not run would give the same error text before and after, and the
  // comparison at the end would pass on it.
  ASSERT_NE(view.find("video"), std::string::npos) << view;
  const std::string reference = (dir_ / "reference.avi").string();
  // Kills spread over the time a whole run takes on this build.
  fs::copy_file(avi_, reference);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Wait(Start({"avi", "set", reference, "--comment", "timing"})), 0);
  const auto run_time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 random(20261224);
  int killed = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    AviChanges changes;
    changes.comment = "round " + std::to_string(round);
    changes.reel = "K" + std::to_string(round);
    // The new bytes, from the same editor in this process.
    fs::copy_file(avi_, reference, fs::copy_options::overwrite_existing);
    AviEditor(reference, AviEditor::Access::kWrite).Set(changes);
    const std::string old_bytes = ReadWhole(avi_), new_bytes = ReadWhole(reference);
    const pid_t child = Start({"avi", "set", avi_, "--comment", *changes.comment, "--reel", *changes.reel});
    // The delay runs from 0 to the whole measured time: for a run of 5000 microseconds, 0 to 5000.
    // The seed is fixed, but the delays still scale with the run time.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (run_time.count() + 1)));
    kill(child, SIGKILL);
    killed += Wait(child) == -SIGKILL;
    // SIGKILL gives the command no chance to undo anything, so a half-made edit is rolled back
    // here from its journal. Either outcome is then allowed, and the next round starts from the
    // one that stands.
    AviEditor::Recover(avi_);
    const std::string now = ReadWhole(avi_);
    EXPECT_TRUE(now == old_bytes || now == new_bytes) << now.size() << " bytes";
    EXPECT_FALSE(fs::exists(Journal()));
  }
  EXPECT_GT(killed, 0);
  EXPECT_EQ(Probe(avi_), view);
}

TEST_F(CliAviNative, OutputThatCannotBeWrittenExitsOne) {
  // A full device of the test's own, in case the system's is not what it should be.
  const fs::path own = dir_ / "full";
  const std::string full = mknod(own.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0 ? own.string() : "/dev/full";
  ASSERT_TRUE(fs::is_character_file(full));
  for (const char* line : {"avi show %s", "avi show %s --json", "avi chunks %s", "avi chunks %s --json"}) {
    SCOPED_TRACE(line);
    char args[512];
    std::snprintf(args, sizeof args, line, Quote(avi_).c_str());
    const fs::path err = dir_ / ".err";
    // Only standard output goes to the full device, so the message can still arrive by standard
    // error. Buffered output may meet the failure only when it is flushed, so exit 1 depends on
    // the flush being checked too.
    EXPECT_EQ(Shell(Quote(CommandPath().string()) + " " + args + " >" + Quote(full) + " 2>" + Quote(err.string())), 1);
    EXPECT_NE(ReadWhole(err).find("standard output"), std::string::npos) << ReadWhole(err);
    fs::remove(err);
  }
}

TEST_F(CliAviNative, HostileFilesGetHonestAnswers) {
  // A file cut inside its index: listed up to the damage, named with the offset.
  const std::string demo = ReadWhole(avi_);
  const std::string cut = (dir_ / "cut.avi").string();
  // The RIFF size at the front still counts the 300 bytes cut off, so it claims more than the file
  // holds. Reading such a file gives a warning and exit 0, while set refuses to write to it.
  WriteWhole(cut, demo.substr(0, demo.size() - 300));
  for (const char* sub : {"show", "chunks"}) {
    const auto r = RunKestrix({"avi", sub, cut}, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("malformed at offset 0"), std::string::npos) << r.err;
  }
  const auto set = RunKestrix({"avi", "set", cut, "--comment", "x"}, dir_);
  EXPECT_EQ(set.status, 1);
  EXPECT_NE(set.err.find("malformed at offset"), std::string::npos) << set.err;

  // 100,000 nested lists: a listing of bounded depth.
  const uint32_t deep_size = 4 + 100000 * 12 + 12;
  std::string deep = std::string("RIFF") + std::string(reinterpret_cast<const char*>(&deep_size), 4) + "AVI ";
  for (int i = 0; i < 100000; ++i) {
    // Each list holds its type, the 12 bytes of each list inside it and the 12-byte leaf: 1200004
    // for the outermost, 16 for the innermost.
    const uint32_t size = uint32_t(4 + (100000 - i - 1) * 12 + 12);
    deep += std::string("LIST") + std::string(reinterpret_cast<const char*>(&size), 4) + "deep";
  }
  deep += std::string("leaf\4\0\0\0\0\0\0\0", 12);
  const std::string deep_path = (dir_ / "deep.avi").string();
  WriteWhole(deep_path, deep);
  const auto listing = RunKestrix({"avi", "chunks", deep_path}, dir_);
  EXPECT_EQ(listing.status, 0) << listing.err;
  // Even one byte per list would make 100,000, above the 65536 allowed, so passing means the
  // listing stopped on the way down.
  EXPECT_LT(listing.out.size(), 64u * 1024);
  EXPECT_NE(listing.err.find("levels deep"), std::string::npos) << listing.err;

  // More chunks than the walk takes: the limit is said, with exit 1.
  const uint32_t count = (1u << 20) + 1, form = 4 + count * 8;
  std::string many = std::string("RIFF") + std::string(reinterpret_cast<const char*>(&form), 4) + "AVI ";
  many.reserve(many.size() + size_t(count) * 8);
  for (uint32_t i = 0; i < count; ++i) many += std::string("tiny\0\0\0\0", 8);
  const std::string many_path = (dir_ / "many.avi").string();
  WriteWhole(many_path, many);
  for (const char* sub : {"show", "chunks"}) {
    const auto r = RunKestrix({"avi", sub, many_path}, dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("1048576"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// An edit of path stopped dead just before its commit, in a child: its journal stays.
void InterruptedEdit(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    kestrix::media::platform::Files().remove = [](const fs::path&) -> int { _exit(0); };
    AviChanges changes;
    changes.comment = "interrupted";
    AviEditor(path, AviEditor::Access::kWrite).Set(changes);
    _exit(1);
  }
  ASSERT_EQ(Wait(child), 0);
}

// The file is replaced under its name after an edit was interrupted (cp and ffmpeg -y
// both keep the inode): the journal is of other media and must not be rolled back.
TEST_F(CliAviNative, AJournalOfAFileSinceReplacedIsLeftAlone) {
  const std::string other = (dir_ / "other.avi").string();
  ASSERT_EQ(Shell(std::string(KX_FFMPEG) + " -v error -f lavfi -i testsrc=size=64x48:rate=25 -t 12 -c:v mjpeg " +
                  Quote(other)),
            0);
  const std::string other_view = Probe(other);
  struct Case {
    const char* name;
    std::string replace;
  };
  const Case cases[] = {
      {"cp onto the name", "cp " + Quote(other) + " " + Quote(avi_)},
      {"ffmpeg -y onto the name", std::string(KX_FFMPEG) + " -v error -y -i " + Quote(other) + " -c copy " + Quote(avi_)},
  };
  const std::string original = ReadWhole(avi_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWhole(avi_, original);
    ASSERT_NO_FATAL_FAILURE(InterruptedEdit(avi_));
    ASSERT_TRUE(fs::exists(Journal()));
    const ino_t inode = StatOf(avi_).st_ino;
    ASSERT_EQ(Shell(c.replace), 0);
    ASSERT_EQ(StatOf(avi_).st_ino, inode);
    const std::string replaced = ReadWhole(avi_);
    kxtest::ExpectJournalLeftAlone(avi_, dir_);
    EXPECT_TRUE(ReadWhole(avi_) == replaced);
    EXPECT_EQ(Probe(avi_), other_view);
    const auto discarded = RunKestrix({"avi", "recover", "--discard", avi_}, dir_);
    EXPECT_EQ(discarded.status, 0) << discarded.err;
    EXPECT_NE(discarded.err.find("removed"), std::string::npos) << discarded.err;
    EXPECT_FALSE(fs::exists(Journal()));
    EXPECT_EQ(RunKestrix({"avi", "set", avi_, "--comment", "new"}, dir_).status, 0);
    EXPECT_EQ(Show(avi_)["comment"], "new");
  }
}

// Names every command must take: the longest a folder holds, many-byte characters, and
// bytes that are not UTF-8 (shown escaped).
TEST_F(CliAviNative, LongAndOddNamesWorkOnEveryCommand) {
  std::string cjk;
  for (int i = 0; i < 80; ++i) cjk += "\xE6\x98\xA0";
  const std::pair<const char*, std::string> names[] = {
      {"240 bytes", std::string(236, 'b') + ".avi"},
      {"255 bytes", std::string(251, 'c') + ".avi"},
      {"80 CJK characters", cjk},
      {"not UTF-8", "u\xE9.avi"},
  };
  for (const auto& [what, name] : names) {
    SCOPED_TRACE(what);
    const std::string path = (dir_ / name).string();
    fs::copy_file(avi_, path);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"avi", "set", path, "--comment", "named"}, {"avi", "show", path},
          {"avi", "chunks", path}, {"avi", "recover", path}}) {
      const auto r = RunKestrix(args, dir_);
      EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
    }
    ASSERT_NO_FATAL_FAILURE(InterruptedEdit(path));
    const auto shown = RunKestrix({"avi", "show", path, "--json"}, dir_);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.err.find("rolled back"), std::string::npos) << shown.err;
    EXPECT_EQ(json::parse(shown.out)["comment"], "named");
    if (std::string(what) == "not UTF-8") {
      EXPECT_NE(shown.out.find("u\\\\xE9.avi"), std::string::npos) << shown.out;
    }
    EXPECT_EQ(Probe(path), Probe(avi_));
    fs::remove(path);
  }
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().string().find("kestrix-journal"), std::string::npos) << entry.path();
}

}  // namespace
