// The in-place AVI editor on both builds: edits in place, every fault of its file seam
// rolled back to the old bytes, journals left by interrupted edits rolled back or
// removed, locks between editors, and the files and values it refuses.
#include "kestrix/media/avi_editor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "interrupted_edit.h"
#include "kestrix/media/error.h"
#include "media_test_files.h"
#include "platform/file_calls.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using kestrix::media::AviChanges;
using kestrix::media::AviChunk;
using kestrix::media::AviEditor;
using kestrix::media::AviRecovery;
using kestrix::media::Error;
using kestrix::media::ErrorKind;
using kestrix::media::MakeFourCC;
using kx::test::Bytes;
using kx::test::ClipAvi;
using kx::test::Comment;
using kx::test::InterruptedEdit;
using kx::test::ReadBytes;
using kx::test::RiffBuilder;
using kx::test::WriteBytes;
namespace platform = kestrix::media::platform;

// Each test gets its own folder with a fresh clip.avi, and a copy of the file-call table taken
// before the test can change it. The table is shared by the whole program, so a test that swaps
// entries must leave it as it was, even when it stops early.
class AviEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kx::test::MakeScratchFolder("media");
    path_ = dir_ / "clip.avi";
    WriteBytes(path_, ClipAvi());
    // This is a copy of the table, not a reference to it. Entries replaced later through
    // platform::Files() therefore do not reach saved_.
    saved_ = platform::Files();
  }
  void TearDown() override {
    // The table goes back first, so that no later test runs through a failing entry. The owner's
    // write bit is then restored, because one test strips it. The error code keeps a missing file
    // or a failed clean-up from throwing out of the tear-down.
    platform::Files() = saved_;
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  // The name is built from the current path_, so a test that swaps path_ also moves the journal it
  // looks for.
  fs::path Journal() const { return fs::path(path_.string() + ".kestrix-journal"); }

  fs::path dir_, path_;
  platform::FileCalls saved_;
};

TEST_F(AviEditorTest, SetWritesInPlaceAndLeavesNoJournal) {
  const Bytes before = ReadBytes(path_);
  {
    // The inner block closes the editor before the file's bytes are compared. The Read() inside it
    // shows that the same editor already sees its own change.
    AviEditor editor(path_, AviEditor::Access::kWrite);
    AviChanges c = Comment("take 3");
    c.reel = "A001";
    c.timecode = "01:02:03:04";
    c.aspect = std::pair(16u, 15u);
    editor.Set(c);
    const auto m = editor.Read();
    EXPECT_EQ(m.comment, "take 3");
    EXPECT_EQ(m.reel, "A001");
    EXPECT_EQ(m.timecode, "01:02:03:04");
    EXPECT_EQ(m.aspect, std::pair(16u, 15u));
  }
  const Bytes after = ReadBytes(path_);
  // Tdat, Cdat and QvxA appended after the media, each behind a 16-byte guard chunk.
  EXPECT_EQ(after.size(), before.size() + 208 + 276 + 28 + 3 * 16);
  // Skipping 8 bytes leaves out the form's id and its 32-bit size. From the form type onwards,
  // every old byte must stand where it stood, which shows that the media was not moved.
  EXPECT_TRUE(std::equal(before.begin() + 8, before.end(), after.begin() + 8));  // only the form size changed before
  EXPECT_FALSE(fs::exists(Journal()));
}

// One seam entry fails at its nth call; the edit must end with the old bytes and no
// journal, and say why.
int g_calls = 0, g_fail_at = 0, g_errno = 0;
// The real calls that the Failing functions forward to. It must be filled before any of them is
// installed, and never from a table that already holds one, or the function would end up calling
// itself.
platform::FileCalls g_real;

// Counts each call and is true for the nth alone. With g_fail_at 2, call 1 goes through, call 2
// fails and call 3 goes through again. The rollback depends on this, since it may need the very
// entry that has just failed.
bool Due() { return ++g_calls == g_fail_at; }
// On the chosen call the real function is not run at all, so nothing reaches the disk. The error
// number is the return value, and the test expects to find it again in Error::code().
int FailingCreate(const fs::path& p, uint32_t m, platform::OsFile* f) {
  return Due() ? g_errno : g_real.create_new(p, m, f);
}
int FailingWrite(platform::OsFile f, const void* d, size_t s, uint64_t o) {
  return Due() ? g_errno : g_real.write_at(f, d, s, o);
}
int FailingSync(platform::OsFile f) { return Due() ? g_errno : g_real.sync(f); }
int FailingDataSync(platform::OsFile f) { return Due() ? g_errno : g_real.sync_data(f); }
int FailingFolderSync(const fs::path& p) { return Due() ? g_errno : g_real.sync_folder(p); }
int FailingRemove(const fs::path& p) { return Due() ? g_errno : g_real.remove(p); }

TEST_F(AviEditorTest, EveryFaultOfTheSeamRollsBack) {
  struct Case {
    const char* name;
    void (*install)(platform::FileCalls&);
    int nth;
    int error;
  };
  // The cases follow the order of an edit: journal created, written and synced, its folder synced,
  // the file synced, the journal removed. The count picks between calls of one entry, so write_at
  // with nth 1 hits the journal's contents and with nth 2 its header.
  const Case cases[] = {
      {"the journal cannot be created", [](platform::FileCalls& t) { t.create_new = FailingCreate; }, 1, ENOSPC},
      {"the journal's first write fails", [](platform::FileCalls& t) { t.write_at = FailingWrite; }, 1, ENOSPC},
      {"the journal's header, written last, fails", [](platform::FileCalls& t) { t.write_at = FailingWrite; }, 2, EIO},
      {"the journal's sync fails", [](platform::FileCalls& t) { t.sync = FailingSync; }, 1, EIO},
      {"the journal's folder sync fails", [](platform::FileCalls& t) { t.sync_folder = FailingFolderSync; }, 1, EIO},
      {"the file's sync after the library wrote fails", [](platform::FileCalls& t) { t.sync_data = FailingDataSync; },
       1, EIO},
      {"deleting the journal to commit fails", [](platform::FileCalls& t) { t.remove = FailingRemove; }, 1, EACCES},
  };
  const Bytes before = ReadBytes(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The editor opens before the failing entry is installed, so opening uses the real calls and
    // the count starts with the edit itself.
    AviEditor editor(path_, AviEditor::Access::kWrite);
    g_real = saved_;
    g_calls = 0;
    g_fail_at = c.nth;
    g_errno = c.error;
    c.install(platform::Files());
    try {
      editor.Set(Comment("never seen"));
      ADD_FAILURE() << "the edit went through";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kSystem) << e.what();
      EXPECT_EQ(e.code(), c.error) << e.what();
      EXPECT_NE(std::string(e.what()).find("clip.avi"), std::string::npos) << e.what();
    }
    // The real calls return before the checks and before the editor closes. As every case must end
    // with the old bytes, the next one starts from the same file without rewriting it.
    platform::Files() = saved_;
    EXPECT_EQ(ReadBytes(path_), before);
    EXPECT_FALSE(fs::exists(Journal()));
    EXPECT_EQ(editor.Read().comment, "");
  }
}

TEST_F(AviEditorTest, JournalsLeftBehindAreRolledBackOrRemoved) {
  const Bytes before = ReadBytes(path_);
  // A crash just before the commit: the next opening must roll the finished edit back.
  auto interrupted_edit = [&] {
    InterruptedEdit(path_, "interrupted");
    ASSERT_TRUE(fs::exists(Journal()));
    ASSERT_NE(ReadBytes(path_), before);
  };

  interrupted_edit();
  {
    AviEditor reader(path_, AviEditor::Access::kRead);  // readers recover too
    EXPECT_EQ(reader.recovery(), AviRecovery::kRolledBack);
    EXPECT_EQ(reader.Read().comment, "");
  }
  EXPECT_EQ(ReadBytes(path_), before);
  EXPECT_FALSE(fs::exists(Journal()));

  interrupted_edit();
  EXPECT_EQ(AviEditor::Recover(path_), AviRecovery::kRolledBack);
  EXPECT_EQ(ReadBytes(path_), before);
  // The first recovery has used up the journal, so a second finds nothing to do and says so.
  EXPECT_EQ(AviEditor::Recover(path_), AviRecovery::kNone);

  // A journal cut short was being written when the edit stopped: the file was never
  // touched, so the journal is only removed.
  interrupted_edit();
  const Bytes edited = ReadBytes(path_);
  Bytes journal = ReadBytes(Journal());
  // Losing 7 bytes makes the journal incomplete. The file here really does hold the edit, so
  // finding those edited bytes afterwards proves that nothing was rolled back.
  journal.resize(journal.size() - 7);
  WriteBytes(Journal(), journal);
  EXPECT_EQ(AviEditor(path_, AviEditor::Access::kWrite).recovery(), AviRecovery::kDiscarded);
  EXPECT_EQ(ReadBytes(path_), edited);
  EXPECT_FALSE(fs::exists(Journal()));

  // A journal made for another file of this name is never applied.
  fs::path other = dir_ / "other.avi";
  WriteBytes(other, ClipAvi());
  // While the two paths are swapped, the helper edits other.avi and leaves the journal beside that
  // file. After the second swap the journal is renamed to the name that belongs to clip.avi, so
  // only its name fits.
  std::swap(path_, other);
  interrupted_edit();
  std::swap(path_, other);
  fs::rename(fs::path(other.string() + ".kestrix-journal"), Journal());
  try {
    AviEditor editor(path_, AviEditor::Access::kWrite);
    ADD_FAILURE() << "a journal of another file was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kFormat) << e.what();
  }
  // The refusal must leave both as they were: the file keeps its bytes, and the journal stays in
  // place instead of being discarded like the one cut short.
  EXPECT_EQ(ReadBytes(path_), edited);
  EXPECT_TRUE(fs::exists(Journal()));
}

TEST_F(AviEditorTest, AHeldFileIsBusyWithoutWaiting) {
  {
    AviEditor holder(path_, AviEditor::Access::kWrite);
    for (auto access : {AviEditor::Access::kWrite, AviEditor::Access::kRead}) {
      try {
        // The last argument, false, asks for an error at once instead of a wait for the lock. A
        // writer shuts out readers as well as writers, and does so here between two editors of the
        // same process.
        AviEditor second(path_, access, false);
        ADD_FAILURE() << "a second editor got the lock";
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::kBusy) << e.what();
      }
    }
  }
  // The holder closed at the end of the block and gave up its lock. Both readers are open at the
  // same time here, and an exception from either would fail the test.
  AviEditor reader(path_, AviEditor::Access::kRead, false);
  AviEditor another_reader(path_, AviEditor::Access::kRead, false);  // readers share
}

TEST_F(AviEditorTest, TwoEditorsAtOnceBothKeepTheirChange) {
  for (int round = 0; round < 5; ++round) {
    const std::string reel = "R" + std::to_string(round), comment = "C" + std::to_string(round);
    std::thread a([&] {
      AviChanges c;
      c.reel = reel;
      // The temporary editor lives to the end of the statement, so it holds its lock from opening
      // until Set has returned. The other thread waits, then opens the file with this change
      // already in it.
      AviEditor(path_, AviEditor::Access::kWrite).Set(c);
    });
    std::thread b([&] { AviEditor(path_, AviEditor::Access::kWrite).Set(Comment(comment)); });
    a.join();
    b.join();
    // The values differ by round, so a lost update cannot hide behind an older one: in round 1 a
    // leftover R0 does not match R1.
    const auto m = AviEditor(path_, AviEditor::Access::kRead).Read();
    EXPECT_EQ(m.reel, reel);
    EXPECT_EQ(m.comment, comment);
  }
}

TEST_F(AviEditorTest, FilesThatCannotBeEditedAreRefusedUntouched) {
  const fs::path wave = dir_ / "sound.wav";
  RiffBuilder riff;
  WriteBytes(wave, riff.Form("WAVE").Chunk("fmt ", 16).Build());
  fs::create_directories(dir_ / "folder.avi");
  struct Case {
    const char* name;
    fs::path path;
    ErrorKind kind;
  };
  std::vector<Case> cases = {
      {"a missing file", dir_ / "missing.avi", ErrorKind::kSystem},
      {"a RIFF file that is no AVI", wave, ErrorKind::kFormat},
      {"a folder", dir_ / "folder.avi", ErrorKind::kSystem},
  };
#if !defined(_WIN32)
  ASSERT_EQ(mkfifo((dir_ / "fifo.avi").c_str(), 0644), 0);  // opening must not wait for a writer
  cases.push_back({"a FIFO", dir_ / "fifo.avi", ErrorKind::kFormat});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      AviEditor editor(c.path, AviEditor::Access::kWrite);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
  }
  // A read-only file, even to an owner who could open it anyway (root).
  const Bytes before = ReadBytes(path_);
  // The write bits stay off until the tear-down, so the last check also shows that reading does
  // not need them.
  fs::permissions(path_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  try {
    AviEditor editor(path_, AviEditor::Access::kWrite);
    ADD_FAILURE() << "a read-only file was opened for writing";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kSystem) << e.what();
    EXPECT_EQ(e.code(), EACCES);
  }
  EXPECT_EQ(ReadBytes(path_), before);
  EXPECT_FALSE(fs::exists(Journal()));
  EXPECT_EQ(AviEditor(path_, AviEditor::Access::kRead).Read().comment, "");  // reading still works
}

TEST_F(AviEditorTest, MalformedFilesAreNamedWithTheOffsetAndNeverWritten) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint64_t offset;
  };
  RiffBuilder overrun, trailing, cut;
  // The form and the list each take 12 bytes, which puts the avih header at offset 24. It claims
  // 4000 bytes where 56 follow.
  overrun.Form("AVI ").List("hdrl").Header("avih", 4000).Raw(Bytes(56, 0));
  // Both End() calls close the list and the form, at 12 + 12 + 8 + 56 = 88. The six bytes after
  // that are too few for even an 8-byte chunk header.
  trailing.Form("AVI ").List("hdrl").Chunk("avih", 56).End().End().Raw(Bytes{'j', 'u', 'n', 'k', 0, 0});
  Bytes truncated = ClipAvi();
  truncated.resize(truncated.size() - 20);  // inside idx1, whose size now runs past the end
  const Case cases[] = {
      {"a chunk larger than its list", overrun.Build(), 24},
      {"bytes after the form that are no form", trailing.Build(), 88},
      {"a file cut short: its form claims more", truncated, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path_, c.bytes);
    // Opening a malformed file for writing succeeds. The walk reports the problem and its offset,
    // and it is Set that refuses, naming the same offset.
    AviEditor editor(path_, AviEditor::Access::kWrite);
    const auto end = editor.WalkChunks([](const AviChunk&) { return true; });
    EXPECT_FALSE(end.well_formed);
    EXPECT_EQ(end.offset, c.offset) << end.problem;
    try {
      editor.Set(Comment("x"));
      ADD_FAILURE() << "a malformed file was written";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kFormat);
      EXPECT_NE(std::string(e.what()).find("offset " + std::to_string(c.offset)), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadBytes(path_), c.bytes);
  }
}

TEST_F(AviEditorTest, DeepNestingIsListedWithoutItsContents) {
  RiffBuilder riff;
  riff.Form("AVI ");
  // No End() is called, so each list lies inside the one before, with its 12-byte header directly
  // after its parent's.
  for (int i = 0; i < 100; ++i) riff.List("deep");
  riff.Chunk("leaf", 4);
  WriteBytes(path_, riff.Build());
  AviEditor editor(path_, AviEditor::Access::kRead);
  int deepest = 0;
  const auto end = editor.WalkChunks([&](const AviChunk& c) {
    deepest = std::max(deepest, c.depth);
    return true;
  });
  EXPECT_TRUE(end.well_formed) << end.problem;
  EXPECT_EQ(deepest, kestrix::media::kMaxNesting);
  ASSERT_TRUE(end.nesting_cut.has_value());
  // The sum comes to 12 * kMaxNesting. Counting the form as 0, that is the offset of list number
  // kMaxNesting, the last one reported and the one whose contents are left out.
  EXPECT_EQ(*end.nesting_cut, 12u * (kestrix::media::kMaxNesting + 1) - 12);
}

TEST_F(AviEditorTest, PutRefusesChunksThatDescribeTheMediaUnlessForced) {
  const Bytes before = ReadBytes(path_);
  AviEditor editor(path_, AviEditor::Access::kWrite);
  for (const char* id :
       {"avih", "strh", "strf", "strd", "strn", "indx", "idx1", "dmlh", "ix00", "00dc", "01wb", "ISFT"}) {
    SCOPED_TRACE(id);
    // The loop variable is only a pointer, so the id is copied into an array of five, the type
    // that a four-letter literal has.
    char text[5] = {id[0], id[1], id[2], id[3], 0};
    try {
      editor.PutChunk(MakeFourCC(text), Bytes(60, 0));
      ADD_FAILURE() << "stored";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kFormat) << e.what();
    }
  }
  EXPECT_EQ(ReadBytes(path_), before);
  // Forcing does not help with these ids: they are refused even with the last argument true.
  for (const char* id : {"RIFF", "LIST", "movi"}) {
    char text[5] = {id[0], id[1], id[2], id[3], 0};
    EXPECT_THROW(editor.PutChunk(MakeFourCC(text), Bytes(4, 0), true), Error);
  }
  // An id outside the refused ones needs no forcing. Three bytes is an odd size, which RIFF pads
  // to an even one, and the pad byte must not come back from GetChunk.
  editor.PutChunk(MakeFourCC("hOst"), Bytes{1, 2, 3});
  EXPECT_EQ(editor.GetChunk(MakeFourCC("hOst")), (Bytes{1, 2, 3}));
  editor.PutChunk(MakeFourCC("idx1"), Bytes(32, 7), true);  // same size: in place
  EXPECT_EQ(editor.GetChunk(MakeFourCC("idx1")), Bytes(32, 7));
}

TEST_F(AviEditorTest, GetChecksTheClaimedSizeAgainstTheFile) {
  RiffBuilder riff;
  // The header claims 4294967294 bytes and 10 follow. Added to the 8-byte header in 32 bits, that
  // size would wrap round to 6 and seem to fit, so the check has to be made in a wider type.
  riff.Form("AVI ").List("hdrl").Chunk("avih", 56).End().Header("QvxA", 0xFFFFFFFE).Raw(Bytes(10, 0));
  WriteBytes(path_, riff.Build());
  AviEditor editor(path_, AviEditor::Access::kRead);
  try {
    editor.GetChunk(MakeFourCC("QvxA"));
    ADD_FAILURE() << "read";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kFormat);
    EXPECT_NE(std::string(e.what()).find("4294967294"), std::string::npos) << e.what();
  }
  EXPECT_THROW(editor.GetChunk(MakeFourCC("nOne")), Error);
}

TEST_F(AviEditorTest, BadValuesAreArgumentErrors) {
  struct Case {
    const char* name;
    AviChanges changes;
  };
  // Each case sets a single field, so a refusal can only come from that value.
  std::vector<Case> cases(7);
  cases[0] = {"a timecode of words", {}};
  cases[0].changes.timecode = "garbage!";
  cases[1] = {"a short timecode", {}};
  cases[1].changes.timecode = "0:0";
  cases[2] = {"an empty timecode", {}};
  cases[2].changes.alternateTimecode = "";
  cases[3] = {"minutes past 59", {}};
  cases[3].changes.timecode = "01:60:00:00";
  cases[4] = {"an aspect of zeros", {}};
  cases[4].changes.aspect = std::pair(0u, 0u);
  cases[5] = {"a reel too long", {}};
  cases[5].changes.reel = std::string(41, 'r');
  cases[6] = {"a comment too long", {}};
  cases[6].changes.comment = std::string(257, 'c');
  const Bytes before = ReadBytes(path_);
  AviEditor editor(path_, AviEditor::Access::kWrite);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      editor.Set(c.changes);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kArgument) << e.what();
    }
  }
  // Compared after all the cases: a refused value must not have reached the file.
  EXPECT_EQ(ReadBytes(path_), before);
  AviChanges drop_frame;
  // The semicolon before the frames marks drop-frame timecode, and it has to come back from Read()
  // as a semicolon.
  drop_frame.timecode = "23:59:59;29";
  editor.Set(drop_frame);
  EXPECT_EQ(editor.Read().timecode, "23:59:59;29");
}

}  // namespace
