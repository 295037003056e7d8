// kestrix avi edits in place on both builds (kestrix.exe under Wine too): values and
// chunks it refuses, a file another editor holds, an interrupted edit rolled back by
// `avi recover`, chunk data never written over its own file, and tags edited file by file.
#include <gtest/gtest.h>

#include <filesystem>

#include "avi/riff_builder.h"
#include "cli/command_runner.h"
#include "kestrix/media/avi_editor.h"
#include "kestrix/media/error.h"
#include "nlohmann/json.hpp"
#include "platform/file_calls.h"

namespace {

namespace fs = std::filesystem;
namespace platform = kestrix::media::platform;
using kestrix::media::AviEditor;
using kxtest::ReadWhole;
using kxtest::RunKestrix;
using kxtest::ScratchDir;
using kxtest::WriteWhole;

// A remove that reports success and leaves the journal.
int LostRemove(const fs::path&) { return 0; }

class CliAviEdit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(kxtest::MakeDemoAvi(dir_, avi_)); }
  std::string Journal() const { return avi_ + ".kestrix-journal"; }
  // Edits the comment but stops just before the commit, as if the power went: the file
  // edited and the edit's journal beside it.
  void InterruptedEdit() {
    const platform::FileCalls saved = platform::Files();
    platform::Files().remove = LostRemove;
    kestrix::media::AviChanges c;
    c.comment = "never committed";
    AviEditor(avi_, AviEditor::Access::kWrite).Set(c);
    platform::Files() = saved;
  }
  ScratchDir dir_{"avi-edit"};
  std::string avi_;
};

TEST_F(CliAviEdit, RefusalsSayWhyAndLeaveTheFileAsItWas) {
  const std::string before = ReadWhole(avi_);
  const std::string data = (dir_ / "data.bin").string();
  // The data file exists, so a put is refused for its chunk and not for missing input.
  WriteWhole(data, std::string(60, 'x'));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  // Status 2 stands for a command line that is turned down, 1 for a chunk that put will not store.
  // The cases share one file, which is compared once after the last.
  const Case cases[] = {
      {"a timecode of words", {"avi", "set", avi_, "--timecode", "garbage!"}, 2, "HH:MM:SS:FF"},
      {"a timecode too short", {"avi", "set", avi_, "--timecode", "0:0"}, 2, "HH:MM:SS:FF"},
      {"an empty timecode", {"avi", "set", avi_, "--alt-timecode", ""}, 2, "HH:MM:SS:FF"},
      {"an aspect of zeros", {"avi", "set", avi_, "--aspect", "0:0"}, 2, "above 0"},
      {"an empty aspect", {"avi", "set", avi_, "--aspect", ""}, 2, "--aspect"},
      {"the stream header", {"avi", "put", avi_, "strh", data}, 1, "describes the streams"},
      {"the index", {"avi", "put", avi_, "idx1", data}, 1, "describes the streams"},
      {"a frame", {"avi", "put", avi_, "00db", data}, 1, "media data"},
      {"chunk data over its own file", {"avi", "get", avi_, "QvxA", "-o", avi_}, 2, "AVI file itself"},
      {"a container's data", {"avi", "get", avi_, "movi"}, 2, "container"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = RunKestrix(c.args, dir_);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadWhole(avi_), before);
  EXPECT_FALSE(fs::exists(Journal()));
}

// The refusals above include this same put without --force. The expected bytes are built with a
// count, as a literal of zeros would end at the first.
TEST_F(CliAviEdit, ForceStoresAChunkThatDescribesTheMedia) {
  const std::string data = (dir_ / "data.bin").string();
  WriteWhole(data, std::string(56, '\0'));
  const auto r = RunKestrix({"avi", "put", avi_, "strh", data, "--force"}, dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto back = RunKestrix({"avi", "get", avi_, "strh"}, dir_);
  EXPECT_EQ(back.out, std::string(56, '\0'));
}

TEST_F(CliAviEdit, AFileAnotherEditorHoldsIsBusyWithNoWait) {
  const std::string before = ReadWhole(avi_);
  // Stays open to the end of the test, so both commands find the file held. Without --no-wait they
  // would wait for this editor while the test waits for them. A show is turned away as well: a
  // reader does not get in beside a writer.
  AviEditor holder(avi_, AviEditor::Access::kWrite);
  for (const auto& args : std::vector<std::vector<std::string>>{{"avi", "set", avi_, "--comment", "x", "--no-wait"},
                                                                {"avi", "show", avi_, "--no-wait"}}) {
    const auto r = RunKestrix(args, dir_);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("busy"), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadWhole(avi_), before);
}

TEST_F(CliAviEdit, RecoverRollsBackAnInterruptedEdit) {
  const std::string before = ReadWhole(avi_);
  const auto none = RunKestrix({"avi", "recover", avi_}, dir_);
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_NE(none.err.find("nothing to do"), std::string::npos) << none.err;

  InterruptedEdit();
  ASSERT_TRUE(fs::exists(Journal()));
  ASSERT_NE(ReadWhole(avi_), before);

  const auto r = RunKestrix({"avi", "recover", avi_}, dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("rolled back"), std::string::npos) << r.err;
  EXPECT_EQ(ReadWhole(avi_), before);
  EXPECT_FALSE(fs::exists(Journal()));

  // Any command that opens the file does the same first.
  InterruptedEdit();
  const auto show = RunKestrix({"avi", "show", avi_, "--json"}, dir_);
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_NE(show.err.find("rolled back"), std::string::npos) << show.err;
  EXPECT_NE(nlohmann::json::parse(show.out).at("comment"), "never committed");
  EXPECT_EQ(ReadWhole(avi_), before);
}

TEST_F(CliAviEdit, SetEditsTheFileItselfAndLeavesNothingBeside) {
  const auto names = dir_.Names();
  const auto r = RunKestrix({"avi", "set", avi_, "--comment", "in place", "--reel", "B002"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The same names as before the edit mean that the journal is gone and no temporary file stayed.
  EXPECT_EQ(dir_.Names(), names);
  const auto show = RunKestrix({"avi", "show", avi_, "--json"}, dir_);
  const auto m = nlohmann::json::parse(show.out);
  EXPECT_EQ(m.at("comment"), "in place");
  EXPECT_EQ(m.at("reel").at("original"), "B002");
  EXPECT_EQ(m.at("timecode").at("original"), "01:00:00:00");  // not given: kept
}

// The JSON keys come in the order the text shows their lines, not sorted.
TEST_F(CliAviEdit, ShowJsonKeepsTheTextsOrder) {
  const auto text = RunKestrix({"avi", "show", avi_}, dir_);
  const auto json = RunKestrix({"avi", "show", avi_, "--json"}, dir_);
  ASSERT_EQ(text.status, 0) << text.err;
  ASSERT_EQ(json.status, 0) << json.err;
  const std::pair<const char*, const char*> lines[] = {
      {"\nfile:", "\"file\""},         {"\ntimecode:", "\"timecode\""}, {"\nreel:", "\"reel\""},
      {"\ncomment:", "\"comment\""},   {"\npull-up:", "\"pullUp\""},    {"\npixel aspect:", "\"aspect\""},
      {"\ninterleaved", "\"interleaved\""},
  };
  const std::string shown = "\n" + text.out;
  size_t in_text = 0, in_json = 0;
  for (const auto& [label, key] : lines) {
    SCOPED_TRACE(label);
    const size_t t = shown.find(label), j = json.out.find(key);
    ASSERT_NE(t, std::string::npos);
    ASSERT_NE(j, std::string::npos);
    EXPECT_GE(t, in_text);
    EXPECT_GE(j, in_json) << json.out;
    in_text = t, in_json = j;
  }
}

// The file's media changed after an edit was interrupted: every command names the
// journal it leaves alone; readers go on, edits and recover refuse alike, --discard
// clears it. An empty journal is removed by the next command.
TEST_F(CliAviEdit, AJournalLeftAloneIsNamedByEveryCommand) {
  InterruptedEdit();
  ASSERT_TRUE(fs::exists(Journal()));
  std::string other = ReadWhole(avi_);
  const size_t movi = other.find("movi");
  ASSERT_NE(movi, std::string::npos);
  for (size_t at = movi + 16; at < other.size(); at += 4096) other[at] = char(other[at] ^ 0x55);
  WriteWhole(avi_, other);  // in place, as cp does

  kxtest::ExpectJournalLeftAlone(avi_, dir_);
  EXPECT_EQ(ReadWhole(avi_), other);
  const auto discarded = RunKestrix({"avi", "recover", "--discard", avi_}, dir_);
  EXPECT_EQ(discarded.status, 0) << discarded.err;
  EXPECT_NE(discarded.err.find("without applying it"), std::string::npos) << discarded.err;
  EXPECT_FALSE(fs::exists(Journal()));

  WriteWhole(Journal(), "");
  const auto emptied = RunKestrix({"avi", "show", avi_}, dir_);
  EXPECT_EQ(emptied.status, 0) << emptied.err;
  EXPECT_NE(emptied.err.find("had not begun"), std::string::npos) << emptied.err;
  EXPECT_FALSE(fs::exists(Journal()));
  EXPECT_EQ(ReadWhole(avi_), other);
}

// A small AVI, with padding in front of its media or without; its index entry points
// at its one frame, as offsets from the media list, so that a copy can move it.
std::string SmallAvi(size_t padding) {
  kx::test::RiffBuilder riff;
  riff.Form("AVI ").List("hdrl").Chunk("avih", 56).End();
  if (padding) riff.Chunk("JUNK", padding, 0);
  const kx::test::Bytes entry = {'0', '0', 'd', 'c', 0x10, 0, 0, 0, 4, 0, 0, 0, 100, 0, 0, 0};
  const kx::test::Bytes bytes = riff.List("movi").Chunk("00dc", 100).End().Chunk("idx1", entry).End().Build();
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(CliAviEdit, TagsAreEditedFileByFileAndListed) {
  const std::string roomy = (dir_ / "roomy.avi").string(), tight = (dir_ / "tight.avi").string();
  WriteWhole(roomy, SmallAvi(200));
  WriteWhole(tight, SmallAvi(0));
  const std::string tight_before = ReadWhole(tight);
  const auto r = RunKestrix({"avi", "tag", roomy, tight, "title=Über", "ICMT=c"}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(roomy + ": 2 set"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 of 2 files tagged, 1 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("no room for the tags"), std::string::npos) << r.err;
  EXPECT_EQ(ReadWhole(tight), tight_before);
  const auto listed = RunKestrix({"avi", "tag", roomy, "--json"}, dir_);
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(nlohmann::json::parse(listed.out)["tags"], nlohmann::json({{"title", "Über"}, {"comment", "c"}}));
  const auto shown = RunKestrix({"avi", "show", roomy, "--json"}, dir_);
  EXPECT_EQ(nlohmann::json::parse(shown.out)["tags"]["title"], "Über");
  EXPECT_EQ(RunKestrix({"avi", "tag", roomy, "--remove", "nosuch"}, dir_).status, 2);
  // The Windows build has no XML parser: it stores no packet, and says so.
  const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>", xml = (dir_ / "p.xml").string();
  WriteWhole(xml, packet);
  const auto xmp = RunKestrix({"avi", "tag", roomy, "--xmp", xml}, dir_);
  if (kestrix::media::CanCheckXmp()) {
    ASSERT_EQ(xmp.status, 0) << xmp.err;
    EXPECT_EQ(RunKestrix({"avi", "tag", roomy, "--export-xmp", "-"}, dir_).out, packet);
  } else {
    EXPECT_EQ(xmp.status, 2);
    EXPECT_NE(xmp.err.find("no XML parser"), std::string::npos) << xmp.err;
  }
  ASSERT_EQ(RunKestrix({"avi", "tag", roomy, "--clear"}, dir_).status, 0);
  const auto cleared = RunKestrix({"avi", "tag", roomy, "--json"}, dir_);
  EXPECT_EQ(nlohmann::json::parse(cleared.out)["tags"], nlohmann::json::object());
}

// --remove takes one key: the words after it are files and assignments again. --json
// gives each file's result, an edit's as its tags after it and a failure as its error.
TEST_F(CliAviEdit, RemoveBetweenFilesAndJsonResultsOfAnEdit) {
  const std::string a = (dir_ / "a.avi").string(), b = (dir_ / "b.avi").string();
  const std::string tight = (dir_ / "tight.avi").string();
  for (const std::string& f : {a, b}) WriteWhole(f, SmallAvi(200));
  WriteWhole(tight, SmallAvi(0));
  ASSERT_EQ(RunKestrix({"avi", "tag", a, b, "title=T", "artist=A"}, dir_).status, 0);
  const auto removed = RunKestrix({"avi", "tag", a, "--remove", "title", b, "ICMT=c"}, dir_);
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_NE(removed.out.find("2 of 2 files tagged"), std::string::npos) << removed.out;
  for (const std::string& f : {a, b}) {
    const auto listed = RunKestrix({"avi", "tag", f, "--json"}, dir_);
    EXPECT_EQ(nlohmann::json::parse(listed.out)["tags"], nlohmann::json({{"artist", "A"}, {"comment", "c"}})) << f;
  }
  const auto edited = RunKestrix({"avi", "tag", a, tight, "--json", "genre=G"}, dir_);
  EXPECT_EQ(edited.status, 1);
  const nlohmann::json results = nlohmann::json::parse(edited.out);
  ASSERT_EQ(results.size(), 2u) << edited.out;
  EXPECT_EQ(results[0]["file"], a);
  EXPECT_EQ(results[0]["tags"], nlohmann::json({{"artist", "A"}, {"comment", "c"}, {"genre", "G"}}));
  EXPECT_EQ(results[0]["rewritten"], false);
  EXPECT_EQ(results[1]["file"], tight);
  EXPECT_NE(results[1]["error"].get<std::string>().find("no room for the tags"), std::string::npos) << edited.out;
  const auto one = RunKestrix({"avi", "tag", tight, "--json", "--rewrite", "genre=G"}, dir_);
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(nlohmann::json::parse(one.out)["rewritten"], true);
  EXPECT_EQ(nlohmann::json::parse(one.out)["tags"], nlohmann::json({{"genre", "G"}}));
  EXPECT_EQ(RunKestrix({"avi", "tag", a, "--json", "--export-xmp", "-", "title=x"}, dir_).status, 2);
}

}  // namespace
