// What recovery does with each journal it may meet beside a file: the editor's own
// journal of an interrupted edit is rolled back; an empty or unfinished one is removed;
// any other is left alone with the file untouched, saying why, on recovery, on an edit
// and (as a note) on reading alike, until it is discarded on purpose. Also the names a
// journal takes beside long and odd file names, and the commit point.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "interrupted_edit.h"
#include "journal_bytes.h"
#include "kestrix/media/avi_editor.h"
#include "kestrix/media/error.h"
#include "media_test_files.h"
#include "platform/file_calls.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#else
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using kestrix::media::AviChanges;
using kestrix::media::AviEditor;
using kestrix::media::AviRecovery;
using kestrix::media::Error;
using kestrix::media::ErrorKind;
using kx::test::Bytes;
using kx::test::ClipAvi;
using kx::test::Comment;
using kx::test::LostRemove;
using kx::test::JournalParts;
using kx::test::ReadBytes;
using kx::test::RiffBuilder;
using kx::test::WriteBytes;
namespace platform = kestrix::media::platform;

// Gives back the text of the Error that the call throws, so that a refusal can be compared as a
// string. A call that succeeds yields "(no error)", which fails such a comparison with a readable
// message. Other exception types pass through to the test framework.
std::string Message(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// Works in a scratch folder of its own and keeps a copy of the platform's table of file calls.
// Tests overwrite entries of that table to make a call fail or get lost; TearDown puts the copy
// back, so a hook does not reach the next test even when an assertion ends this one early.
class AviJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kx::test::MakeScratchFolder("journal");
    path_ = dir_ / "clip.avi";
    saved_ = platform::Files();
  }
  void TearDown() override {
    platform::Files() = saved_;
    std::error_code ec;
    // A case may have changed the folder's mode, so the owner's rights are set again before the
    // removal. Both calls take an error_code: a failure here leaves the folder behind rather than
    // throwing out of TearDown.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace, ec);
    fs::remove_all(dir_, ec);
  }

  // Leaves the file edited and the edit's own journal beside it; returns the journal.
  fs::path InterruptedEdit(const fs::path& path) {
    // The qualified name is needed, since the member of the same name hides the helper and an
    // unqualified call would look up this function.
    kx::test::InterruptedEdit(path, "interrupted");
    return JournalOf(path);
  }
  // The one journal in the file's folder (its name may be shortened).
  fs::path JournalOf(const fs::path& path) const {
    // Searches by the marker in the name rather than building the name, because a long file name
    // gets a shortened journal name. The marker goes through fs::path so that it has the native
    // character type, which is wide on Windows. The first match is returned, so the folder may
    // hold one journal at a time; an empty path means there is none, which tests use to check that
    // an edit cleaned up.
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
      if (entry.path().native().find(fs::path(".kestrix-journal").native()) != fs::path::string_type::npos)
        return entry.path();
    return {};
  }

  fs::path dir_, path_;
  platform::FileCalls saved_;
};

// Rolled back: the file returns to its bytes before the edit and the journal goes. Discarded: the
// journal goes and the file stays as it stands. Left alone: both stay, and the reason is reported.
enum class Outcome { kRolledBack, kDiscarded, kLeftAlone };

// One way a journal can look when recovery meets it. The test calls make after a real interrupted
// edit, so a case starts from a valid journal and alters one thing: the journal, its folder, or
// the media file itself.
struct JournalCase {
  const char* name;
  // Given the edit's own journal and its bytes, puts the journal to be tried in place.
  std::function<void(const fs::path& journal, const Bytes& own, const fs::path& file)> make;
  Outcome outcome;
  const char* says;  // in the message of a journal left alone
};

// Takes the journal apart, lets the case alter its fields and seals it again. Cases made this way
// are expected to be refused for what a field says, whereas a byte changed without sealing is
// expected to count as an unfinished journal and be discarded.
Bytes Resealed(const Bytes& own, const std::function<void(JournalParts&)>& change) {
  JournalParts p = kx::test::ParseJournal(own);
  change(p);
  return kx::test::SealJournal(p);
}

std::vector<JournalCase> PortableCases() {
  // Turns a function from the journal's own bytes to new bytes into a make step that writes the
  // result. The function is captured by value, because the step runs long after this call's
  // argument is gone.
  auto bytes = [](const std::function<Bytes(const Bytes&)>& of) {
    return [of](const fs::path& j, const Bytes& own, const fs::path&) { WriteBytes(j, of(own)); };
  };
  auto sealed = [bytes](const std::function<void(JournalParts&)>& change) {
    return bytes([change](const Bytes& own) { return Resealed(own, change); });
  };
  // A range is a start and a size. The case past the old length sets the start to length - size +
  // 1: with a length of 1000 and a size of 16 the range begins at 985 and ends at 1001, one byte
  // too far. The overlapping case gives the second range the start of the first, so it needs an
  // edit that saved at least two ranges.
  return {
      {"the edit's own journal", [](const fs::path&, const Bytes&, const fs::path&) {}, Outcome::kRolledBack, ""},
      {"empty: stopped before anything was saved", bytes([](const Bytes&) { return Bytes(); }), Outcome::kDiscarded,
       ""},
      {"cut short", bytes([](const Bytes& own) { return Bytes(own.begin(), own.end() - 7); }), Outcome::kDiscarded,
       ""},
      {"its header not yet written",
       bytes([](const Bytes& own) {
         // Keeps the size and the saved ranges and zeroes the header alone, as when the header has
         // not reached the disk.
         Bytes j = own;
         std::fill(j.begin(), j.begin() + long(kx::test::kJournalHeaderSize), 0);
         return j;
       }),
       Outcome::kDiscarded, ""},
      {"a byte of a before-image changed, checksum wrong",
       bytes([](const Bytes& own) {
         // Flips one bit of the last byte, so the size and the header stay right and the checksum
         // alone can tell.
         Bytes j = own;
         j.back() ^= 1;
         return j;
       }),
       Outcome::kDiscarded, ""},
      {"sparse and 20 GiB, checksum wrong",
       [](const fs::path& j, const Bytes& own, const fs::path&) {
         // The valid journal comes first and the file is then extended to 20 << 30 =
         // 21,474,836,480 bytes, mostly a hole. The expected message is about the size, not the
         // checksum: the size has to be judged before the contents are read, or recovery would
         // work through 20 GiB.
         WriteBytes(j, own);
         fs::resize_file(j, uint64_t(20) << 30);
       },
       Outcome::kLeftAlone, "more than the"},
      {"bytes after the last range", bytes([](const Bytes& own) {
         // The extra byte is added after sealing, so the journal is whole and merely one byte too
         // long. Unlike the journal cut short by 7 bytes, it is expected to be kept and reported.
         JournalParts p = kx::test::ParseJournal(own);
         Bytes j = kx::test::SealJournal(p);
         j.push_back(0);
         return j;
       }),
       Outcome::kLeftAlone, "more than the"},
      {"old length 0, no ranges", sealed([](JournalParts& p) { p.length = 0, p.ranges.clear(), p.images.clear(); }),
       Outcome::kLeftAlone, "outside the file's old length"},
      {"old length 2^40", sealed([](JournalParts& p) { p.length = uint64_t(1) << 40; }), Outcome::kLeftAlone,
       "replaced"},
      {"old length 2^62", sealed([](JournalParts& p) { p.length = uint64_t(1) << 62; }), Outcome::kLeftAlone,
       "replaced"},
      {"a range past the old length",
       sealed([](JournalParts& p) { p.ranges.back()[0] = p.length - p.ranges.back()[1] + 1; }), Outcome::kLeftAlone,
       "outside the file's old length"},
      {"overlapping ranges", sealed([](JournalParts& p) { p.ranges[1][0] = p.ranges[0][0]; }), Outcome::kLeftAlone,
       "overlap"},
      {"no samples of the media", sealed([](JournalParts& p) { p.samples.clear(); }), Outcome::kLeftAlone,
       "identifies"},
      {"more ranges than any edit makes", sealed([](JournalParts& p) { p.ranges.resize(5000000); }),
       Outcome::kLeftAlone, "more than any edit"},
      {"made for another file", sealed([](JournalParts& p) { p.id ^= 1; }), Outcome::kLeftAlone, "another file"},
      {"another clip copied over the name, longer",
       [](const fs::path&, const Bytes&, const fs::path& file) { WriteBytes(file, ClipAvi(0x3C, 1400)); },
       Outcome::kLeftAlone, "replaced"},
      {"another clip copied over the name, shorter",
       [](const fs::path&, const Bytes&, const fs::path& file) { WriteBytes(file, ClipAvi(0x3C, 100)); },
       Outcome::kLeftAlone, "replaced"},
      {"hard-linked",
       [](const fs::path& j, const Bytes&, const fs::path&) {
         // The second name is the journal's with a "2" added. It stays in the folder after the
         // journal is discarded, and goes when the folder is made anew for the next case.
         fs::create_hard_link(j, fs::path(j.native() + fs::path("2").native()));
       },
       Outcome::kLeftAlone, "hard links"},
      {"a folder",
       [](const fs::path& j, const Bytes&, const fs::path&) {
         // The name has to be free before a folder can take it.
         fs::remove(j);
         fs::create_directory(j);
       },
       Outcome::kLeftAlone, "a folder"},
  };
}

#if !defined(_WIN32)
std::vector<JournalCase> PosixCases() {
  // Clears the journal's name and lets put create something else there. An ASSERT inside put
  // leaves that lambda alone; the case then carries on and its own checks report the rest.
  auto replace = [](const std::function<void(const fs::path&)>& put) {
    return [put](const fs::path& j, const Bytes&, const fs::path&) {
      fs::remove(j);
      put(j);
    };
  };
  // Several of these would hang a recovery that opened or read before looking at the type: opening
  // a FIFO for reading can wait for a writer, and /dev/zero has no end. The others are regular
  // journals in doubtful surroundings, refused for a link, a mode or the folder's mode.
  std::vector<JournalCase> cases = {
      {"a FIFO", replace([](const fs::path& j) { ASSERT_EQ(mkfifo(j.c_str(), 0600), 0); }), Outcome::kLeftAlone,
       "not a regular file"},
      {"a link to /dev/zero", replace([](const fs::path& j) { fs::create_symlink("/dev/zero", j); }),
       Outcome::kLeftAlone, "symbolic link"},
      {"a dangling link", replace([](const fs::path& j) { fs::create_symlink(j.parent_path() / "gone", j); }),
       Outcome::kLeftAlone, "symbolic link"},
      {"a link to the edit's own journal",
       [](const fs::path& j, const Bytes&, const fs::path&) {
         // The journal behind the link is still the valid one, so the refusal has to come from the
         // link itself and not from the contents.
         fs::rename(j, j.parent_path() / "kept");
         fs::create_symlink(j.parent_path() / "kept", j);
       },
       Outcome::kLeftAlone, "symbolic link"},
      {"group-writable", [](const fs::path& j, const Bytes&, const fs::path&) { chmod(j.c_str(), 0664); },
       Outcome::kLeftAlone, "mode 0664"},
      {"in a folder anyone may write, no sticky bit",
       [](const fs::path& j, const Bytes&, const fs::path&) { chmod(j.parent_path().c_str(), 0777); },
       Outcome::kLeftAlone, "anyone may replace it"},
  };
  // Only root makes device nodes: /dev/zero's own, under the journal's name.
  if (geteuid() == 0)
    cases.push_back({"the device /dev/zero", replace([](const fs::path& j) {
                       ASSERT_EQ(mknod(j.c_str(), S_IFCHR | 0600, makedev(1, 5)), 0);
                     }),
                     Outcome::kLeftAlone, "not a regular file"});
  return cases;
}
#endif

#if defined(_WIN32)
// Adds an entry to the file's ACL that lets Everyone write it.
void LetEveryoneWrite(const fs::path& path) {
  // The old list points into the descriptor's memory, so the descriptor must stay until the list
  // has been merged, and the list is not freed by itself. LocalFree is due for the descriptor and
  // for the merged list.
  PACL old = nullptr, grown = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &old, nullptr, &descriptor),
            DWORD(ERROR_SUCCESS));
  EXPLICIT_ACCESSW everyone{};
  everyone.grfAccessPermissions = GENERIC_WRITE;
  // GRANT_ACCESS adds to what the list already grants. The result is a new list holding the old
  // entries too, which matters because the next call replaces the file's whole list.
  everyone.grfAccessMode = GRANT_ACCESS;
  everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  everyone.Trustee.ptstrName = const_cast<wchar_t*>(L"EVERYONE");
  ASSERT_EQ(SetEntriesInAclW(1, &everyone, old, &grown), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(path.wstring().c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, grown, nullptr),
            DWORD(ERROR_SUCCESS));
  LocalFree(grown);
  LocalFree(descriptor);
}

std::vector<JournalCase> WindowsCases() {
  return {{"an ACL that lets everyone write it",
           [](const fs::path& j, const Bytes&, const fs::path&) { LetEveryoneWrite(j); }, Outcome::kLeftAlone,
           "may be written by accounts other than its owner"}};
}
#endif

// Runs every case through the same steps: make a fresh interrupted edit, twist it, then check the
// outcome. A journal left alone must give the same message from recovery, from an edit and from a
// reader, with the file and the journal still there.
TEST_F(AviJournalTest, EachJournalIsAppliedOnlyWhenItIsTheEditsOwn) {
  std::vector<JournalCase> cases = PortableCases();
#if defined(_WIN32)
  for (JournalCase& c : WindowsCases()) cases.push_back(std::move(c));
#else
  for (JournalCase& c : PosixCases()) cases.push_back(std::move(c));
#endif
  const Bytes before = ClipAvi();
  for (const JournalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have opened the folder to everyone or left further files in it, such
    // as a second hard link, so the folder is removed and made again.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteBytes(path_, before);
    const fs::path journal = InterruptedEdit(path_);
    ASSERT_FALSE(journal.empty());
    // Read before make runs, since a case may overwrite, rename or remove the journal.
    const Bytes own = ReadBytes(journal);
    c.make(journal, own, path_);
    // Read after make, because two cases copy another clip over the file. Unchanged means equal to
    // this state, not to the clip before the edit.
    const Bytes file = ReadBytes(path_);
    if (c.outcome != Outcome::kLeftAlone) {
      EXPECT_EQ(AviEditor::Recover(path_),
                c.outcome == Outcome::kRolledBack ? AviRecovery::kRolledBack : AviRecovery::kDiscarded);
      // A discarded journal undoes nothing: the file keeps the bytes the interrupted edit gave it.
      EXPECT_TRUE(ReadBytes(path_) == (c.outcome == Outcome::kRolledBack ? before : file));
      // Asks about the name itself. Plain exists follows a symbolic link and would report a
      // dangling one as missing, which would hide a journal that is still there.
      EXPECT_FALSE(fs::exists(fs::symlink_status(journal)));
      continue;
    }
    // recover, an edit and a reader say the same, and none of them changes a byte.
    const std::string recovered = Message([&] { AviEditor::Recover(path_); });
    EXPECT_NE(recovered.find(c.says), std::string::npos) << recovered;
    EXPECT_NE(recovered.find("recover --discard"), std::string::npos) << recovered;
    EXPECT_EQ(Message([&] { AviEditor(path_, AviEditor::Access::kWrite).Set(Comment("x")); }), recovered);
    {
      // Opening for reading does not throw over a doubtful journal; the text that stops an edit is
      // offered as a note instead. The scope closes the reader before the journal is discarded.
      AviEditor reader(path_, AviEditor::Access::kRead);
      EXPECT_EQ(reader.recovery(), AviRecovery::kNone);
      EXPECT_EQ(reader.recovery_note(), recovered);
    }
    EXPECT_TRUE(ReadBytes(path_) == file);
    EXPECT_TRUE(fs::exists(fs::symlink_status(journal)));
    // Discarding is the user's decision; a folder is theirs to remove.
    if (fs::is_directory(fs::symlink_status(journal))) {
      // Discard refuses a folder, so the test removes it itself; it is empty, which fs::remove
      // requires.
      EXPECT_THROW(AviEditor::Discard(path_), Error);
      fs::remove(journal);
    } else {
      EXPECT_TRUE(AviEditor::Discard(path_).has_value());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(journal)));
    // With the journal gone there is nothing left to recover, and the file stays as it was:
    // discarding is not a rollback.
    EXPECT_EQ(AviEditor::Recover(path_), AviRecovery::kNone);
    EXPECT_TRUE(ReadBytes(path_) == file);
  }
}

// A journal name past the folder's limit is cut and carries a hash of the whole name;
// readers and editors work on every name the system takes.
TEST_F(AviJournalTest, LongAndOddNamesGetAJournalThatFits) {
  // The suffix ".kestrix-journal" is 16 bytes long. A name of 239 bytes gives 255, which just
  // fits; one of 240 gives 256 and has to be cut. The two names of 255 bytes share their first 250
  // characters, so cutting alone would give both the same journal name.
  std::vector<std::pair<std::string, fs::path>> names = {
      {"239 bytes", fs::path(std::string(235, 'a') + ".avi")},
      {"240 bytes", fs::path(std::string(236, 'a') + ".avi")},
      {"255 bytes", fs::path(std::string(251, 'a') + ".avi")},
      {"255 bytes, another", fs::path(std::string(250, 'a') + "b.avi")},
  };
#if !defined(_WIN32)
  // Three bytes a character make 240 bytes, one too many once the suffix is added, though the name
  // has just 80 characters. The limit on these systems counts bytes.
  std::string cjk;
  for (int i = 0; i < 80; ++i) cjk += "\xE6\x98\xA0";  // 80 CJK characters, 240 bytes
  names.push_back({"80 CJK characters", fs::path(cjk)});
  names.push_back({"not UTF-8", fs::path("u\xE9.avi")});
#endif
  std::vector<fs::path> journals;
  const Bytes before = ClipAvi();
  for (const auto& [what, name] : names) {
    SCOPED_TRACE(what);
    const fs::path path = dir_ / name;
    WriteBytes(path, before);
    const fs::path journal = InterruptedEdit(path);
    ASSERT_FALSE(journal.empty());
    EXPECT_LE(journal.filename().native().size(), 255u);
    // The files are removed one by one, so two journals never meet in the folder; the names are
    // kept and compared here instead.
    for (const fs::path& other : journals) EXPECT_NE(journal, other);
    journals.push_back(journal);
    {
      // Opening a file to read it is enough to roll back the editor's own interrupted edit.
      AviEditor reader(path, AviEditor::Access::kRead);
      EXPECT_EQ(reader.recovery(), AviRecovery::kRolledBack);
      EXPECT_EQ(reader.Read().comment, "");
    }
    EXPECT_TRUE(ReadBytes(path) == before);
    // Each temporary editor is closed at the end of its statement, so the next line reads the
    // comment from the file and not from the editor that wrote it.
    AviEditor(path, AviEditor::Access::kWrite).Set(Comment("kept"));
    EXPECT_EQ(AviEditor(path, AviEditor::Access::kRead).Read().comment, "kept");
    EXPECT_TRUE(JournalOf(path).empty());
    fs::remove(path);
  }
}

#if !defined(_WIN32)
TEST_F(AviJournalTest, MessagesShowANameThatIsNotUtf8Escaped) {
  const fs::path path = dir_ / "u\xE9.avi";
  WriteBytes(path, ClipAvi());
  const fs::path journal = InterruptedEdit(path);
  fs::remove(journal);
  // Any refusal that names the file would do; a link in the journal's place brings one about
  // reliably.
  fs::create_symlink("/dev/zero", journal);
  const std::string message = Message([&] { AviEditor::Recover(path); });
  // The message must hold a backslash, an x and the two hex digits as plain characters, not the
  // raw byte.
  EXPECT_NE(message.find("u\\xE9.avi"), std::string::npos) << message;
}
#endif

// The commit is the journal's deletion: a failure of the folder's sync after it leaves
// the change made, as a warning.
int g_folder_syncs = 0;
// The hook is a plain function and cannot capture, so the real calls it passes on to are kept
// here. They must be stored before the hook is installed.
platform::FileCalls g_real;
// Within one edit the second folder sync is the one after the journal's deletion. That one reports
// EIO; the others are passed on.
int CommitSyncFails(const fs::path& folder) { return ++g_folder_syncs == 2 ? EIO : g_real.sync_folder(folder); }

TEST_F(AviJournalTest, AFolderSyncAfterTheCommitIsAWarning) {
  WriteBytes(path_, ClipAvi());
  g_real = saved_;
  g_folder_syncs = 0;
  platform::Files().sync_folder = CommitSyncFails;
  AviEditor editor(path_, AviEditor::Access::kWrite);
  editor.Set(Comment("made"));
  platform::Files() = saved_;
  // Exactly two syncs show that the failure hit the one after the commit; a different count would
  // mean the hook no longer tests that moment.
  EXPECT_EQ(g_folder_syncs, 2);
  EXPECT_NE(editor.warning().find("the change is made"), std::string::npos) << editor.warning();
  EXPECT_EQ(editor.Read().comment, "made");
  EXPECT_TRUE(JournalOf(path_).empty());
  // The same editor goes on working, and an edit without trouble clears the earlier warning.
  editor.Set(Comment("again"));
  EXPECT_EQ(editor.warning(), "");
}

using Edit = std::function<void(AviEditor&)>;

// The changes are captured by value, since the edit is stored in a table and run twice, after the
// argument here is gone. The two helpers below do the same.
Edit Setting(const AviChanges& changes) {
  return [changes](AviEditor& e) { e.Set(changes); };
}

Edit Putting(kestrix::media::FourCC id, const Bytes& data) {
  return [id, data](AviEditor& e) { e.PutChunk(id, data); };
}

Edit SettingTags(const std::vector<kestrix::media::AviTag>& tags) {
  return [tags](AviEditor& e) {
    kestrix::media::AviTagEdit edit;
    edit.set = tags;
    e.EditTags(edit);
  };
}

// What an edit journals is what the library's writes can change: each edit below,
// stopped before its commit, rolls back byte for byte, while the journal holds neither
// the media nor an index the edit does not write.
TEST_F(AviJournalTest, TheJournalHoldsWhatTheEditCanChangeAndNoMore) {
  RiffBuilder riff;
  riff.Form("AVI ");
  riff.List("hdrl").Chunk("avih", 56).Chunk("ISMT", 24);
  riff.List("strl").Chunk("strh", 56).Chunk("strf", 40).End().End();
  riff.Chunk("JUNQ", 400, 0);
  riff.Chunk("JUNK", 1000, 0);  // where the tags may grow
  riff.List("movi").Chunk("00dc", 1000).Chunk("00dc", 999).End();
  // Large enough that a journal holding it would far exceed the 4096 bytes allowed below.
  riff.Chunk("idx1", 160000);
  const Bytes start = riff.Build();
  struct Case {
    const char* name;
    Edit edit;
  };
  const auto id = kestrix::media::MakeFourCC;
  // The order matters: the file is written once and each case edits what the one before left. The
  // "again" cases depend on this: the chunk of 33 bytes is first replaced by one of 901 and then
  // rewritten at the same size.
  const Case cases[] = {
      {"set adds every list", Setting({.timecode = "01:00:00:00", .alternateTimecode = {}, .reel = "A001",
                                       .alternateReel = {}, .comment = "first", .pullUp = std::pair(2u, 3u),
                                       .aspect = std::pair(4u, 3u)})},
      {"set again rewrites them in place",
       Setting({.timecode = "02:00:00:00", .alternateTimecode = {}, .reel = {}, .alternateReel = "B002",
                .comment = "second", .pullUp = std::pair(5u, 6u), .aspect = std::pair(16u, 9u)})},
      {"put a new chunk", Putting(id("hOst"), Bytes(33, 1))},
      {"put it again, longer", Putting(id("hOst"), Bytes(901, 2))},
      {"put it again, same size", Putting(id("hOst"), Bytes(901, 3))},
      {"tags set", SettingTags({{id("INAM"), "a title"}})},
      {"tags set again, longer", SettingTags({{id("INAM"), std::string(300, 't')}, {id("IART"), "someone"}})},
  };
  WriteBytes(path_, start);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes before = ReadBytes(path_);
    // With this in place the edit does its writes to the end but its journal stays, which is the
    // state just before the commit.
    platform::Files().remove = LostRemove;
    {
      AviEditor editor(path_, AviEditor::Access::kWrite);
      c.edit(editor);
    }
    // Recovery has to delete the journal, so the real calls come back first.
    platform::Files() = saved_;
    const Bytes after = ReadBytes(path_);
    // An edit that changed nothing would make the rollback check below pass without proving
    // anything.
    ASSERT_NE(after, before);
    EXPECT_LT(fs::file_size(JournalOf(path_)), 4096u);  // not the 160,000-byte index
    EXPECT_EQ(AviEditor::Recover(path_), AviRecovery::kRolledBack);
    EXPECT_TRUE(ReadBytes(path_) == before);
    {
      AviEditor editor(path_, AviEditor::Access::kWrite);
      c.edit(editor);  // and made for the next case
    }
    // The repeated edit gives the same bytes as the interrupted one, so the earlier run had made
    // its whole change and the rollback left no trace that alters the result.
    EXPECT_TRUE(ReadBytes(path_) == after);
  }
}

}  // namespace
