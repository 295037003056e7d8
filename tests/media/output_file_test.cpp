// The output engine on both builds: a replaced file is the old one or the new one at
// every step of Commit, its bytes are durable before its new name and its folder after,
// a failure at any step leaves the old file and no working file, and abandoned outputs
// leave nothing. (Where each kind of target goes is held by the command's and the Python
// module's tests, which run this engine.)
#include "kestrix/media/output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kestrix/media/error.h"
#include "media_test_files.h"
#include "platform/file_calls.h"

namespace {

namespace fs = std::filesystem;
using kestrix::media::Error;
using kestrix::media::ErrorKind;
using kestrix::media::OutputFile;
using kxtest::ReadWhole;
using kxtest::WriteWhole;
namespace platform = kestrix::media::platform;

constexpr char kOld[] = "what the file held before";
constexpr char kNew[] = "the new output, written in two parts";

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// What the seam saw, in order, and what the target held at each step. The table holds
// plain function pointers, so the log is a global of this test.
struct Step {
  std::string call;
  std::string target_held;
};
std::vector<Step> g_steps;
fs::path g_target;
platform::FileCalls g_real;
int g_fail_sync = 0, g_fail_close = 0, g_fail_folder = 0;

int LoggedSync(platform::OsFile file) {
  g_steps.push_back({"sync", ReadWhole(g_target)});
  return g_fail_sync ? g_fail_sync : g_real.sync(file);
}

int LoggedClose(platform::OsFile file) {
  g_steps.push_back({"close", ReadWhole(g_target)});
  const int error = g_real.close(file);
  return g_fail_close ? g_fail_close : error;
}

int LoggedSyncFolder(const fs::path& folder) {
  g_steps.push_back({"sync folder", ReadWhole(g_target)});
  EXPECT_TRUE(fs::equivalent(folder, g_target.parent_path()));
  return g_fail_folder ? g_fail_folder : g_real.sync_folder(folder);
}

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kx::test::MakeScratchFolder("output");
    g_target = dir_ / "out.gif";
    g_real = platform::Files();
    g_steps.clear();
    g_fail_sync = g_fail_close = g_fail_folder = 0;
    platform::FileCalls& calls = platform::Files();
    calls.sync = LoggedSync;
    calls.close = LoggedClose;
    calls.sync_folder = LoggedSyncFolder;
  }
  void TearDown() override {
    platform::Files() = g_real;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Writes kNew in two parts and commits.
  static void WriteNew() {
    OutputFile out(g_target);
    const std::string text = kNew;
    out.Write(text.data(), 10);
    out.Write(text.data() + 10, text.size() - 10);
    out.Commit();
  }

  fs::path dir_;
};

TEST_F(OutputFileTest, BytesAreDurableBeforeTheRenameAndTheFolderAfter) {
  WriteWhole(g_target, kOld);
  WriteNew();
  EXPECT_EQ(ReadWhole(g_target), kNew);
  EXPECT_EQ(Names(dir_), std::set<std::string>{"out.gif"});
  const std::vector<std::string> order = {"sync", "close", "sync folder"};
  ASSERT_EQ(g_steps.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(g_steps[i].call, order[i]);
  EXPECT_EQ(g_steps[0].target_held, kOld);  // the new name comes only after the sync
  EXPECT_EQ(g_steps[2].target_held, kNew);  // and the folder is synced once it is there
}

TEST_F(OutputFileTest, AFailedStepLeavesTheOldFileOrReportsTheFolder) {
  struct Case {
    const char* name;
    int* fail;
    int error;
    const char* says;
    const char* target_after;
  } cases[] = {
      {"the working file's sync", &g_fail_sync, EIO, "out.gif: cannot make the file durable", kOld},
      {"its close (a network file system reports a full disk there)", &g_fail_close, ENOSPC,
       "out.gif: write failed", kOld},
      // The new file is in place, but a power cut could still take its name away.
      {"the folder's sync after the rename", &g_fail_folder, EIO,
       "out.gif: replaced, but its folder could not be made durable", kNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWhole(g_target, kOld);
    *c.fail = c.error;
    try {
      WriteNew();
      ADD_FAILURE() << "Commit succeeded";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kSystem);
      EXPECT_EQ(e.code(), c.error);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    *c.fail = 0;
    EXPECT_EQ(ReadWhole(g_target), c.target_after);
    EXPECT_EQ(Names(dir_), std::set<std::string>{"out.gif"});
  }
}

TEST_F(OutputFileTest, AnAbandonedOutputLeavesWhatWasThere) {
  WriteWhole(g_target, kOld);
  {
    OutputFile dropped(g_target);
    dropped.Write(kNew, 5);
    EXPECT_EQ(Names(dir_).size(), 2u);  // the target and its working file
  }
  OutputFile aborted(g_target);
  aborted.Write(kNew, 5);
  aborted.Abort();
  aborted.Abort();  // twice is once
  EXPECT_THROW(aborted.Commit(), Error);
  EXPECT_EQ(ReadWhole(g_target), kOld);
  EXPECT_EQ(Names(dir_), std::set<std::string>{"out.gif"});
  for (const Step& step : g_steps) EXPECT_EQ(step.call, "close") << "an output that is not kept is not synced";
}

TEST_F(OutputFileTest, TargetsThatCannotBeWrittenAreRefused) {
  fs::create_directory(dir_ / "folder");
  struct Case {
    const char* name;
    fs::path target;
    ErrorKind kind;
    const char* says;
  } cases[] = {
      {"an empty name", fs::path(), ErrorKind::kArgument, "the output's name is empty"},
      {"a folder", dir_ / "folder", ErrorKind::kSystem, "folder: is a folder, not a file"},
      {"a missing folder", dir_ / "missing" / "out.gif", ErrorKind::kSystem, "cannot make a working file beside it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      OutputFile out(c.target);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(Names(dir_), std::set<std::string>{"folder"});
}

// A large output's bytes are sent to the disk batch by batch while it is written, each
// batch once, in order, before the sync that makes them durable.
std::vector<std::pair<uint64_t, uint64_t>> g_sent;
int LoggedWriteback(platform::OsFile file, uint64_t offset, uint64_t size) {
  g_sent.push_back({offset, size});
  g_steps.push_back({"writeback", ReadWhole(g_target)});
  return g_real.start_writeback(file, offset, size);
}

TEST_F(OutputFileTest, ALargeOutputGoesToTheDiskWhileItIsWritten) {
  platform::Files().start_writeback = LoggedWriteback;
  g_sent.clear();
  const std::string piece(3 << 20, 'p');  // 3 MiB; batches of 8 MiB end inside pieces
  OutputFile out(g_target);
  for (int i = 0; i < 6; ++i) out.Write(piece.data(), piece.size());
  out.Commit();
  EXPECT_EQ(g_sent, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 9u << 20}, {9u << 20, 9u << 20}}));
  ASSERT_GE(g_steps.size(), 3u);
  EXPECT_EQ(g_steps[g_steps.size() - 3].call, "sync");  // after the last batch, as before
  EXPECT_EQ(fs::file_size(g_target), 18u << 20);
}

TEST_F(OutputFileTest, AFinishedOutputTakesNoMoreBytes) {
  OutputFile out(g_target);
  out.Write(kNew, 3);
  out.Commit();
  EXPECT_THROW(out.Write(kNew, 3), Error);
  EXPECT_THROW(out.Commit(), Error);
  EXPECT_EQ(ReadWhole(g_target), std::string(kNew, 3));
}

}  // namespace
