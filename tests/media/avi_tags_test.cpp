// The INFO tags and XMP packet edited in place, on both builds: where the new list goes
// (into the JUNK beside it, never moving the media), what is merged and retired, what
// is refused and why, and a failed write rolled back.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "kestrix/media/avi_editor.h"
#include "kestrix/media/error.h"
#include "media_test_files.h"
#include "platform/file_calls.h"

namespace {

namespace fs = std::filesystem;
using kestrix::media::AviChunk;
using kestrix::media::AviEditor;
using kestrix::media::AviTag;
using kestrix::media::AviTagEdit;
using kestrix::media::Error;
using kestrix::media::ErrorKind;
using kestrix::media::FourCCText;
using kestrix::media::MakeFourCC;
using kx::test::Bytes;
using kx::test::ReadBytes;
using kx::test::RiffBuilder;
using kx::test::WriteBytes;
namespace platform = kestrix::media::platform;

// The zero is built as a string of one character, because appending the literal "\0" would append
// nothing.
std::string Z(const std::string& text) { return text + std::string(1, '\0'); }  // with its zero

// The form opened and its header list written.
RiffBuilder WithHeader() {
  // The two End calls close strl and hdrl. The form stays open for the caller to add chunks and
  // close.
  RiffBuilder riff;
  riff.Form("AVI ").List("hdrl").Chunk("avih", 56).List("strl").Chunk("strh", 56).Chunk("strf", 40).End().End();
  return riff;
}

// Takes and returns a reference so that calls can be chained, also on a temporary builder: that
// one lives until the end of the full expression, by which time Build has been called.
RiffBuilder& Media(RiffBuilder& riff) { return riff.List("movi").Chunk("00dc", 1000).Chunk("00dc", 999).End(); }

// As FFmpeg lays its files out: the header list, INFO, JUNK, the media, the index.
Bytes FfmpegShaped(size_t junk = 60) {
  // The INFO list takes 12 bytes of list header, 8 of chunk header and 14 for the text and its
  // zero: 34 in all. With the JUNK's own 8-byte header, the room in front of the media is 34 + 8 +
  // junk, so 102 bytes by default and 50 with a junk of 8.
  RiffBuilder riff = WithHeader();
  riff.List("INFO").Chunk("ISFT", Z("Lavf60.16.100")).End().Chunk("JUNK", junk, 0);
  Media(riff).Chunk("idx1", 32);
  return riff.End().Build();
}

AviTag Tag(const char* id, const std::string& value) { return {kestrix::media::TagIdForKey(id), value}; }

AviTagEdit SetTitle(const std::string& title) {
  AviTagEdit e;
  e.set.push_back(Tag("INAM", title));
  return e;
}

// Gives each test a scratch file and puts the platform's file calls back afterwards, so tests may
// leave their hooks in place when they end. The two static helpers describe a file's layout
// through the editor's own chunk walk.
class AviTagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kx::test::MakeScratchFolder("tags");
    path_ = dir_ / "clip.avi";
    saved_ = platform::Files();
  }
  void TearDown() override {
    platform::Files() = saved_;
    fs::remove_all(dir_);
  }

  // The top level of the first form, "hdrl INFO JUNK movi idx1"; retired chunks show as JUNK.
  static std::string TopLevel(const AviEditor& editor) {
    std::string text;
    editor.WalkChunks([&](const AviChunk& c) {
      if (c.depth == 1) {
        // A list shows by its type, since the id of every list is the same "LIST".
        const bool list = FourCCText(c.id) == "LIST";
        text += (text.empty() ? "" : " ") + FourCCText(list ? c.listType : c.id);
      }
      return true;
    });
    return text;
  }
  // The offset of the first media list at whatever depth it is met, or 0 when there is none. Zero
  // can serve as "not found" because the file starts with the form's header. The walk stops at the
  // first hit.
  static uint64_t Movi(const AviEditor& editor) {
    uint64_t at = 0;
    editor.WalkChunks([&](const AviChunk& c) {
      if (FourCCText(c.listType) == "movi") at = c.offset;
      return at == 0;
    });
    return at;
  }

  fs::path dir_, path_;
  platform::FileCalls saved_;
};

// The order given is part of the expectation, as the vectors are compared element by element.
std::vector<AviTag> Tags(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<AviTag> tags;
  for (const auto& [id, value] : list) tags.push_back(Tag(id, value));
  return tags;
}

TEST_F(AviTagsTest, TheListGrowsAndShrinksInTheJunkBesideItAndTheMediaStays) {
  struct Case {
    const char* name;
    Bytes file;
    AviTagEdit edit;
    std::vector<AviTag> tags;  // what reads back
    const char* layout;        // the first form's top level after the edit
  };
  AviTagEdit clear;
  clear.clear = true;
  // Removing and setting in one edit: the software tag goes and the title comes, so neither change
  // may undo the other.
  AviTagEdit replace = SetTitle("T2");
  replace.remove.push_back(MakeFourCC("ISFT"));
  // In the first case "Kestrix" needs 8 + 8 = 16 bytes, so the list grows from 34 to 50 of the 102
  // bytes available. The 52 left become a JUNK of 44 with its header, and the media list keeps its
  // offset. The layouts show where a list was retired: one behind the media leaves a JUNK at the
  // end, while one inside the header list does not appear at the top level.
  const Case cases[] = {
      {"a new tag goes into the JUNK after the list", FfmpegShaped(), SetTitle("Kestrix"),
       Tags({{"ISFT", "Lavf60.16.100"}, {"INAM", "Kestrix"}}), "hdrl INFO JUNK movi idx1"},
      {"no list yet: the JUNK after the header list takes one",
       Media(WithHeader().Chunk("JUNK", 100, 0)).Chunk("idx1", 32).End().Build(), SetTitle("New"),
       Tags({{"INAM", "New"}}), "hdrl INFO JUNK movi idx1"},
      // 12 list header + 8 + 4 for "abc" and its zero: the 24 bytes of a JUNK of 16.
      {"an exact fit leaves no JUNK", Media(WithHeader().Chunk("JUNK", 16, 0)).End().Build(), SetTitle("abc"),
       Tags({{"INAM", "abc"}}), "hdrl INFO movi"},
      {"removing every tag drops the list and leaves JUNK", FfmpegShaped(), clear, {}, "hdrl JUNK movi idx1"},
      {"a tag removed and one set", FfmpegShaped(), replace, Tags({{"INAM", "T2"}}), "hdrl INFO JUNK movi idx1"},
      {"a list after the media moves in front of it, its old place retired",
       Media(WithHeader().Chunk("JUNK", 100, 0))
           .Chunk("idx1", 32)
           .List("INFO")
           .Chunk("IART", Z("Artist"))
           .End()
           .End()
           .Build(),
       SetTitle("T"), Tags({{"IART", "Artist"}, {"INAM", "T"}}), "hdrl INFO JUNK movi idx1 JUNK"},
      {"a list inside the header list is merged and retired",
       Media(RiffBuilder()
                 .Form("AVI ")
                 .List("hdrl")
                 .Chunk("avih", 56)
                 .List("INFO")
                 .Chunk("ICOP", Z("(c) K"))
                 .End()
                 .End()
                 .Chunk("JUNK", 100, 0))
           .End()
           .Build(),
       SetTitle("T"), Tags({{"ICOP", "(c) K"}, {"INAM", "T"}}), "hdrl INFO JUNK movi"},
      {"of two lists the later value wins and one list is left",
       Media(WithHeader()
                 .List("INFO")
                 .Chunk("INAM", Z("first"))
                 .End()
                 .List("INFO")
                 .Chunk("INAM", Z("second"))
                 .Chunk("IGNR", Z("Drama"))
                 .End()
                 .Chunk("JUNK", 40, 0))
           .End()
           .Build(),
       [] {
         // The lambda is called on the spot, to build an edit with a tag other than the title
         // inside the table.
         AviTagEdit e;
         e.set.push_back(Tag("ICMT", "c"));
         return e;
       }(),
       Tags({{"INAM", "second"}, {"IGNR", "Drama"}, {"ICMT", "c"}}), "hdrl INFO JUNK movi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path_, c.file);
    const Bytes before = ReadBytes(path_);
    uint64_t movi = 0;
    {
      AviEditor editor(path_, AviEditor::Access::kWrite);
      // Taken before the edit, as the offset the media must still have afterwards.
      movi = Movi(editor);
      editor.EditTags(c.edit);
      // Checked through the editor that made the change and again through a new reader below: the
      // first shows that the editor's view was refreshed, the second that the file really holds
      // the tags.
      EXPECT_EQ(editor.Tags(), c.tags);
    }
    const AviEditor reader(path_, AviEditor::Access::kRead);
    EXPECT_EQ(reader.Tags(), c.tags);
    EXPECT_EQ(TopLevel(reader), c.layout);
    EXPECT_EQ(Movi(reader), movi);
    const Bytes after = ReadBytes(path_);
    // An ASSERT, because the comparison below runs over both files with offsets taken from the
    // first and relies on equal sizes.
    ASSERT_EQ(after.size(), before.size());
    // Compares from the media list on but leaves out the last 64 bytes, where a list behind the
    // media may be retired. The one in the "Artist" case takes 12 + 8 + 7 and a pad byte, 28 in
    // all.
    EXPECT_TRUE(std::equal(before.begin() + long(movi), before.end() - 64, after.begin() + long(movi)));
    EXPECT_FALSE(fs::exists(path_.string() + ".kestrix-journal"));
  }
}

TEST_F(AviTagsTest, TextIsUtf8AndOlderLatin1TextReadsAsSuch) {
  // The length 5 is given because the text ends in a zero that has to be stored; without it the
  // string would stop after four bytes.
  WriteBytes(path_,
             Media(WithHeader().List("INFO").Chunk("ICMT", std::string("caf\xE9\0", 5)).End().Chunk("JUNK", 100, 0))
                 .End()
                 .Build());
  AviEditor editor(path_, AviEditor::Access::kWrite);
  // A lone E9 is not valid UTF-8, so the value is read as Latin-1 and comes back as the two bytes
  // C3 A9.
  EXPECT_EQ(editor.Tags(), Tags({{"ICMT", "caf\xC3\xA9"}}));
  const std::string text = "Grüße — 東京";
  editor.EditTags(SetTitle(text));
  EXPECT_EQ(editor.Tags(), Tags({{"ICMT", "caf\xC3\xA9"}, {"INAM", text.c_str()}}));
  // Stored as the UTF-8 bytes, their zero and the pad byte of an odd size.
  const Bytes bytes = ReadBytes(path_);
  const std::string stored(bytes.begin(), bytes.end());
  const size_t at = stored.find("INAM");
  ASSERT_NE(at, std::string::npos);
  // The text is 18 bytes in UTF-8, so the chunk's size field says 19 with the zero. The pad byte
  // that makes it 20 is in the file but not in the size, so a reader has to skip it separately.
  EXPECT_EQ(kx::test::LE32(bytes, at + 4), text.size() + 1);
  EXPECT_EQ(stored.substr(at + 8, text.size() + 2), text + std::string(2, '\0'));  // odd: a pad byte follows
}

TEST_F(AviTagsTest, A64KiBTagFitsWhereThePaddingHoldsIt) {
  // The value with its zero is 65537 bytes, just past what 16 bits can count. With the pad byte
  // and the chunk header it adds 65546 bytes to the 34 of the old list, which the 70042 available
  // can hold.
  WriteBytes(path_, FfmpegShaped(70000));
  const std::string big(65536, 'k');
  AviEditor editor(path_, AviEditor::Access::kWrite);
  AviTagEdit e;
  e.set.push_back(Tag("ICMT", big));
  editor.EditTags(e);
  EXPECT_EQ(editor.Tags(), Tags({{"ISFT", "Lavf60.16.100"}, {"ICMT", big.c_str()}}));
}

// The kind tells the two sorts of refusal apart: kFormat when the file's layout cannot take the
// tags, kArgument when the value itself is not acceptable. In both the file must keep its bytes
// and no journal may remain.
TEST_F(AviTagsTest, WhatCannotBeStoredIsRefusedAndTheFileIsUnchanged) {
  struct Case {
    const char* name;
    Bytes file;
    std::function<AviTagEdit()> edit;
    ErrorKind kind;
    const char* message;
  };
  // For the first case the old list is 34 bytes and the title of 25 characters adds 8 + 26, which
  // makes the 68 in the message, against 34 + 16 = 50 free. In the second, "abc" adds 8 + 4,
  // giving 46.
  const Case cases[] = {
      {"too little room names the bytes", FfmpegShaped(8), [] { return SetTitle("a title longer than eight"); },
       ErrorKind::kFormat, "no room for the tags: they need 68 bytes in front of the media list and 50 are free"},
      // 46 bytes of list in 50: the 4 left cannot hold a JUNK header.
      {"a remainder too small for JUNK", FfmpegShaped(8), [] { return SetTitle("abc"); }, ErrorKind::kFormat,
       "what is left must hold an 8-byte JUNK header"},
      {"a value past the limit", FfmpegShaped(),
       [] { return SetTitle(std::string(kestrix::media::kMaxTagBytes + 1, 'x')); }, ErrorKind::kArgument,
       "tag title: at most 1048576 bytes"},
      {"text that is not UTF-8", FfmpegShaped(), [] { return SetTitle("caf\xE9"); }, ErrorKind::kArgument,
       "tag title: not UTF-8 text"},
      {"a zero byte inside", FfmpegShaped(), [] { return SetTitle(std::string("a\0b", 3)); }, ErrorKind::kArgument,
       "holds a zero byte"},
      {"a tag list holding a media list, which no edit journals",
       Media(RiffBuilder().Form("AVI ").List("INFO").List("movi").Chunk("00dc", 10).End().End().Chunk("JUNK", 100, 0))
           .End()
           .Build(),
       [] { return SetTitle("x"); }, ErrorKind::kFormat, "holds a \"movi\" list; the file is not changed"},
      {"a file without a media list", RiffBuilder().Form("AVI ").Chunk("JUNK", 100, 0).End().Build(),
       [] { return SetTitle("x"); }, ErrorKind::kFormat, "holds no \"movi\" list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path_, c.file);
    AviEditor editor(path_, AviEditor::Access::kWrite);
    try {
      // The edit is built inside the try, so a refusal while building it would be judged like one
      // from EditTags.
      editor.EditTags(c.edit());
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_TRUE(ReadBytes(path_) == c.file);
    EXPECT_FALSE(fs::exists(path_.string() + ".kestrix-journal"));
  }
  // A key may be a readable name or a four-character id. An id without a readable name, such as
  // IXYZ, is taken as it stands, while other unknown text throws.
  EXPECT_THROW(kestrix::media::TagIdForKey("no such tag"), Error);
  EXPECT_EQ(kestrix::media::TagIdForKey("Title"), MakeFourCC("INAM"));
  EXPECT_EQ(kestrix::media::TagIdForKey("archival-location"), MakeFourCC("IARL"));
  EXPECT_EQ(kestrix::media::TagIdForKey("IXYZ"), MakeFourCC("IXYZ"));
}

// State for the hooks below, which are lambdas without captures and so can reach nothing but
// globals. The test sets all three before it installs them, so a repeated run starts afresh.
int g_writes = 0;
bool g_journal_synced = false;
platform::FileCalls g_real;

TEST_F(AviTagsTest, AFailedWriteOfTheTagsIsRolledBack) {
  WriteBytes(path_, FfmpegShaped());
  const Bytes before = ReadBytes(path_);
  g_real = platform::Files();
  g_writes = 0;
  g_journal_synced = false;
  // The journal is written whole (it holds the old INFO list) and synced; then the write
  // of the new INFO list fails.
  platform::Files().sync = [](platform::OsFile f) {
    // The first sync marks the point from which writes go to the media file; writes before it
    // belong to the journal.
    g_journal_synced = true;
    return g_real.sync(f);
  };
  platform::Files().write_at = [](platform::OsFile f, const void* d, size_t s, uint64_t o) {
    // Recognises a write that starts with an INFO list: "LIST", four bytes of size, then "INFO" at
    // offset 8. The size check comes first, since the comparison reads up to byte 12.
    const bool tags =
        s >= 12 && std::memcmp(d, "LIST", 4) == 0 && std::memcmp(static_cast<const char*>(d) + 8, "INFO", 4) == 0;
    // The counter moves only when both conditions hold, so it counts INFO lists written after the
    // sync. The first gets EIO and the second, which is the rollback's, goes through; if that
    // failed too, the old bytes could not be put back.
    return g_journal_synced && tags && ++g_writes == 1 ? EIO : g_real.write_at(f, d, s, o);
  };
  AviEditor editor(path_, AviEditor::Access::kWrite);
  try {
    editor.EditTags(SetTitle("lost"));
    ADD_FAILURE() << "not refused";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kSystem);
    EXPECT_NE(std::string(e.what()).find("the file is unchanged"), std::string::npos) << e.what();
  }
  platform::Files() = saved_;
  EXPECT_TRUE(ReadBytes(path_) == before);
  EXPECT_EQ(g_writes, 2);  // the new list's, which failed, and the rollback's of the old
}

// Stands in for creating a file and reports a read-only file system, without touching the handle
// it was given.
int NoJournal(const fs::path&, uint32_t, platform::OsFile*) { return EROFS; }
int FailedSync(platform::OsFile) { return EIO; }

// A rewrite whose copy cannot be made durable leaves the file as it was, and the editor
// open on it (Windows closes the file before the rename, and opens it again).
TEST_F(AviTagsTest, AFailedRewriteLeavesTheFileAndTheEditorAsTheyWere) {
  // No JUNK is written here, so a longer list cannot fit in front of the media and the file has to
  // be rewritten.
  RiffBuilder riff = WithHeader();
  riff.List("INFO").Chunk("ISFT", Z("Lavf60.16.100")).End();
  // Four little-endian fields of four bytes: the id, the flags, the offset 4, which is just past
  // the "movi" id, and the size E8 03, which is 1000 and matches the first frame above.
  const Bytes entry = {'0', '0', 'd', 'c', 0x10, 0, 0, 0, 4, 0, 0, 0, 0xE8, 3, 0, 0};  // the first frame
  Media(riff).Chunk("idx1", entry);
  WriteBytes(path_, riff.End().Build());
  const Bytes before = ReadBytes(path_);
  AviEditor editor(path_, AviEditor::Access::kWrite);
  // A precondition: if the title fitted in place, the test would not cover what it is for.
  ASSERT_FALSE(editor.TagsFit(SetTitle("a title with no room")));
  platform::Files().sync = FailedSync;
  EXPECT_THROW(editor.RewriteTags(SetTitle("a title with no room")), Error);
  platform::Files() = saved_;
  EXPECT_TRUE(ReadBytes(path_) == before);
  // The same editor must still read the old tags after the failure, and below it must be able to
  // carry out the very edit that failed.
  EXPECT_EQ(editor.Tags(), Tags({{"ISFT", "Lavf60.16.100"}}));
  editor.RewriteTags(SetTitle("a title with no room"));
  EXPECT_EQ(editor.Tags(), Tags({{"ISFT", "Lavf60.16.100"}, {"INAM", "a title with no room"}}));
}

// An edit that leaves every byte as it is needs no journal and no sync; one that changes
// a byte still makes its journal first.
TEST_F(AviTagsTest, AnEditThatChangesNothingIsNotJournaled) {
  WriteBytes(path_, FfmpegShaped());
  AviEditor editor(path_, AviEditor::Access::kWrite);
  editor.EditTags(SetTitle("same"));
  const Bytes before = ReadBytes(path_);
  // From here on an edit that tries to create a journal fails, so the repeated title can succeed
  // only if no journal is attempted.
  platform::Files().create_new = NoJournal;
  editor.EditTags(SetTitle("same"));
  EXPECT_TRUE(ReadBytes(path_) == before);
  // The different title shows that the hook works, and that the journal comes before the first
  // write: the edit fails and the bytes stay.
  EXPECT_THROW(editor.EditTags(SetTitle("other")), Error);
  EXPECT_TRUE(ReadBytes(path_) == before);
}

const char kPacket[] =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>"
    "</x:xmpmeta>\n<?xpacket end=\"w\"?>";

TEST_F(AviTagsTest, XmpPacketsAreCheckedByAnXmlParserBeforeTheyAreStored) {
  WriteBytes(path_, FfmpegShaped(600));
  AviEditor editor(path_, AviEditor::Access::kWrite);
  AviTagEdit e;
  e.xmp = kPacket;
  // Whether a parser is present depends on the build. Without one even a good packet is refused,
  // and the rest of the test does not apply.
  if (!kestrix::media::CanCheckXmp()) {
    EXPECT_THROW(editor.EditTags(e), Error);  // this build stores no packet it cannot check
    EXPECT_EQ(editor.Xmp(), std::nullopt);
    return;
  }
  editor.EditTags(e);
  EXPECT_EQ(editor.Xmp(), std::string(kPacket));
  // The packet gets a chunk of its own between the tags and the remaining JUNK; the media and the
  // index stay behind them.
  EXPECT_EQ(TopLevel(editor), "hdrl INFO _PMX JUNK movi idx1");
  struct Bad {
    const char* packet;
    const char* message;
  };
  const Bad bad[] = {
      {"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n  <a>\n  </b>\n</x:xmpmeta>", "line 3, column 5: mismatched tag"},
      {"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">", "line 1, column 37: no element found"},
      {"<rdf:RDF/>", "unbound prefix"},
      {"<html/>", "the document element is \"html\", not x:xmpmeta or rdf:RDF"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.packet);
    AviTagEdit e2;
    e2.xmp = b.packet;
    try {
      editor.EditTags(e2);
      ADD_FAILURE() << "not refused";
    } catch (const Error& err) {
      EXPECT_EQ(err.kind(), ErrorKind::kArgument);
      EXPECT_NE(std::string(err.what()).find(b.message), std::string::npos) << err.what();
    }
  }
  // The four refusals must not have disturbed the packet stored before them.
  EXPECT_EQ(editor.Xmp(), std::string(kPacket));
  AviTagEdit drop;
  // A packet that is set but empty asks for removal, which differs from leaving xmp unset. The
  // space goes back to the JUNK, as the layout below shows.
  drop.xmp = std::string();
  editor.EditTags(drop);
  EXPECT_EQ(editor.Xmp(), std::nullopt);
  EXPECT_EQ(TopLevel(editor), "hdrl INFO JUNK movi idx1");
}

}  // namespace
