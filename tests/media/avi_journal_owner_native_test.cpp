// Journals made by other accounts, natively: one user plants a journal beside another
// user's file; the file's owner (or root) then only reads it, recovers it or edits it.
// The planted journal must never be applied, whatever it says, and a journal root made
// for another account's file must be that account's to remove. Each account is a
// child process that switches uid, so the test runs as root and is skipped elsewhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "interrupted_edit.h"
#include "journal_bytes.h"
#include "kestrix/media/avi_editor.h"
#include "kestrix/media/error.h"
#include "media_test_files.h"
#include "platform/file_calls.h"

namespace {

namespace fs = std::filesystem;
using kestrix::media::AviEditor;
using kestrix::media::AviRecovery;
using kestrix::media::Error;
using kx::test::Bytes;
using kx::test::ClipAvi;
using kx::test::Comment;
using kx::test::InterruptedEdit;
using kx::test::JournalParts;
using kx::test::ReadBytes;
using kx::test::WriteBytes;
namespace platform = kestrix::media::platform;

constexpr uid_t kOwner = 2000, kPlanter = 1234;

// Runs what in a child acting as uid (and gid of the same number); true when it said
// so. The child's complaints go to standard error.
bool AsUser(uid_t uid, const std::function<bool()>& what) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(3);
    bool ok = false;
    try {
      ok = what();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "uid %u: %s\n", unsigned(uid), e.what());
    }
    std::fflush(nullptr);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Says(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return true;
  std::fprintf(stderr, "expected \"%s\" in: %s\n", part.c_str(), text.c_str());
  return false;
}

std::string RecoverMessage(const fs::path& path) {
  try {
    AviEditor::Recover(path);
  } catch (const Error& e) {
    return e.what();
  }
  return "(recovered)";
}

class AviJournalOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as the users 1234 and 2000 in child processes";
    dir_ = kx::test::MakeScratchFolder("owner");
    saved_ = platform::Files();
  }
  void TearDown() override {
    platform::Files() = saved_;
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The owner's file in a folder, and the bytes of a journal its own interrupted edit
  // made (taken by root, who then restores the file): a valid journal to twist.
  void MakeFile(const fs::path& folder, mode_t folder_mode, uid_t file_owner, mode_t file_mode) {
    fs::create_directories(folder);
    path_ = folder / "clip.avi";
    WriteBytes(path_, ClipAvi());
    InterruptedEdit(path_, "own");
    journal_ = fs::path(path_.string() + ".kestrix-journal");
    own_ = ReadBytes(journal_);
    fs::remove(journal_);
    WriteBytes(path_, ClipAvi());
    ASSERT_EQ(chown(path_.c_str(), file_owner, file_owner), 0);
    ASSERT_EQ(chmod(path_.c_str(), file_mode), 0);
    ASSERT_EQ(chmod(folder.c_str(), folder_mode), 0);
  }
  fs::path dir_, path_, journal_;
  Bytes own_;
  platform::FileCalls saved_;
};

struct Planted {
  const char* name;
  void (*twist)(JournalParts&);
};

const Planted kPlanted[] = {
    {"length 0", [](JournalParts& p) { p.length = 0, p.ranges.clear(), p.images.clear(), p.samples.clear(); }},
    {"length 2^40", [](JournalParts& p) { p.length = uint64_t(1) << 40; }},
    {"length 2^62", [](JournalParts& p) { p.length = uint64_t(1) << 62; }},
    {"a range at 0", [](JournalParts& p) {
       p.ranges = {{0, 16}};
       p.images.assign(16, 'X');
     }},
};

TEST_F(AviJournalOwnerTest, AJournalPlantedByAnotherUserIsNeverApplied) {
  struct Place {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner;
    bool owner_may_discard;
  };
  const Place places[] = {
      {"a sticky folder anyone may write", 01777, 0, false},
      {"the owner's own folder, writable by the planter", 0777, kOwner, true},
  };
  for (const Place& place : places) {
    for (const Planted& planted : kPlanted) {
      SCOPED_TRACE(std::string(place.name) + ", " + planted.name);
      fs::remove_all(dir_ / "f");
      MakeFile(dir_ / "f", place.folder_mode, kOwner, 0644);
      ASSERT_EQ(chown((dir_ / "f").c_str(), place.folder_owner, place.folder_owner), 0);
      const Bytes file = ReadBytes(path_);
      JournalParts parts = kx::test::ParseJournal(own_);
      planted.twist(parts);
      const Bytes journal = kx::test::SealJournal(parts);
      ASSERT_TRUE(AsUser(kPlanter, [&] {
        WriteBytes(journal_, journal);
        return fs::file_size(journal_) == journal.size();
      }));
      // The owner only reads: a warning, the file as it was.
      EXPECT_TRUE(AsUser(kOwner, [&] {
        AviEditor reader(path_, AviEditor::Access::kRead);
        return Says(reader.recovery_note(), "belongs to uid 1234") && Says(reader.recovery_note(), "planted") &&
               reader.recovery() == AviRecovery::kNone;
      }));
      // recover and an edit refuse alike, saying whose it is.
      EXPECT_TRUE(AsUser(kOwner, [&] { return Says(RecoverMessage(path_), "belongs to uid 1234"); }));
      EXPECT_TRUE(AsUser(kOwner, [&] {
        try {
          AviEditor(path_, AviEditor::Access::kWrite).Set(Comment("x"));
        } catch (const Error& e) {
          return Says(e.what(), "belongs to uid 1234");
        }
        return false;
      }));
      // Root, who may write anything, does not apply it either.
      EXPECT_TRUE(Says(RecoverMessage(path_), "belongs to uid 1234"));
      EXPECT_TRUE(ReadBytes(path_) == file);
      EXPECT_TRUE(fs::exists(journal_));
      // The sticky bit keeps the owner from removing it; in their own folder they may.
      EXPECT_EQ(AsUser(kOwner, [&] { return AviEditor::Discard(path_).has_value(); }), place.owner_may_discard);
      EXPECT_NE(fs::exists(journal_), place.owner_may_discard);
      EXPECT_TRUE(ReadBytes(path_) == file);
    }
  }
}

TEST_F(AviJournalOwnerTest, RootDoesNotApplyAJournalPlantedBesideItsReadOnlyFile) {
  MakeFile(dir_ / "f", 01777, 0, 0444);
  const Bytes file = ReadBytes(path_);
  JournalParts parts = kx::test::ParseJournal(own_);
  parts.ranges = {{0, 16}};
  parts.images.assign(16, 'X');
  const Bytes journal = kx::test::SealJournal(parts);
  ASSERT_TRUE(AsUser(kPlanter, [&] {
    WriteBytes(journal_, journal);
    return true;
  }));
  EXPECT_TRUE(Says(RecoverMessage(path_), "belongs to uid 1234"));
  AviEditor reader(path_, AviEditor::Access::kRead);
  EXPECT_TRUE(Says(reader.recovery_note(), "neither the file's owner (uid 0 (root)) nor you"));
  EXPECT_TRUE(ReadBytes(path_) == file);
}

// Root edits another account's file and is stopped right after making its journal:
// the journal is the owner's, who removes it (empty, it holds nothing) by only reading.
int g_writes = 0;
platform::FileCalls g_real;
int StopAtFirstWrite(platform::OsFile f, const void* d, size_t s, uint64_t o) {
  if (++g_writes == 1) _exit(0);
  return g_real.write_at(f, d, s, o);
}

TEST_F(AviJournalOwnerTest, AnEmptyJournalRootLeftIsTheOwnersToRemove) {
  MakeFile(dir_ / "f", 0755, kOwner, 0600);
  ASSERT_EQ(chown((dir_ / "f").c_str(), kOwner, kOwner), 0);
  const Bytes file = ReadBytes(path_);
  const pid_t child = fork();
  if (child == 0) {
    g_real = platform::Files();
    platform::Files().write_at = StopAtFirstWrite;
    AviEditor(path_, AviEditor::Access::kWrite).Set(Comment("stopped"));
    _exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct stat about;
  ASSERT_EQ(stat(journal_.c_str(), &about), 0);
  EXPECT_EQ(about.st_size, 0);
  EXPECT_EQ(about.st_uid, kOwner);
  EXPECT_TRUE(AsUser(kOwner, [&] {
    AviEditor reader(path_, AviEditor::Access::kRead);
    return reader.recovery() == AviRecovery::kDiscarded && reader.recovery_note().empty();
  }));
  EXPECT_FALSE(fs::exists(journal_));
  EXPECT_TRUE(ReadBytes(path_) == file);
}

}  // namespace
