#include "avi_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CLI/CLI.hpp"
#include "avi_tag_command.h"
#include "command_error.h"
#include "input_file.h"
#include "json_text.h"
#include "kestrix/media/error.h"
#include "output.h"
#include "text.h"

namespace kxcli {

namespace fs = std::filesystem;
using kestrix::media::AviChunk;
using kestrix::media::AviEditor;
using kestrix::media::AviRecovery;
using kestrix::media::AviWalkEnd;
using kestrix::media::FourCCText;
using kestrix::media::kListId;
using kestrix::media::kRiffId;
using json = nlohmann::ordered_json;  // keys in the order the text shows them

namespace {

// Standard output, every write checked: a full disk or a closed pipe is a failure the
// user must hear of, not an exit 0 with half a listing.
void Print(const std::string& text) {
  // With an item size of 1 the result counts bytes, so a short count is a failure. Success may
  // only mean that the text is buffered; FinishOutput settles the rest.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
    throw WorkError(std::string("cannot write to standard output: ") + std::strerror(errno));
}

// Must follow the last Print of a listing. The flush forces out what is still buffered, and ferror
// also catches an error that an earlier write left on the stream.
void FinishOutput() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    throw WorkError(std::string("cannot write to standard output: ") + std::strerror(errno));
}

}  // namespace

// Says on standard error what opening a file did about an interrupted edit.
void TellRecovery(const fs::path& path, AviRecovery recovery, bool quiet_when_none) {
  const std::string name = PathText(path);
  switch (recovery) {
    case AviRecovery::kRolledBack:
      std::fprintf(stderr, "kestrix: %s: rolled back an interrupted edit; the file is as it was before it\n",
                   name.c_str());
      break;
    case AviRecovery::kDiscarded:
      std::fprintf(stderr, "kestrix: %s: removed the journal of an edit that had not begun; the file was not changed\n",
                   name.c_str());
      break;
    case AviRecovery::kNone:
      if (!quiet_when_none) std::fprintf(stderr, "kestrix: %s: no interrupted edit; nothing to do\n", name.c_str());
      break;
  }
}

void TellNote(const std::string& note) {
  if (!note.empty()) std::fprintf(stderr, "kestrix: warning: %s\n", note.c_str());
}

void TellOpening(const fs::path& path, const AviEditor& editor) {
  TellRecovery(path, editor.recovery(), true);
  TellNote(editor.recovery_note());
}

namespace {

// The two checks are independent, so one file can give both warnings. Neither throws, so the
// command goes on. nesting_cut is an optional offset and may be dereferenced only inside its own
// test.
void WarnIfMalformed(const fs::path& path, const AviWalkEnd& end) {
  if (!end.well_formed)
    std::fprintf(stderr, "kestrix: warning: %s is malformed at offset %llu: %s\n", PathText(path).c_str(),
                 static_cast<unsigned long long>(end.offset), end.problem.c_str());
  if (end.nesting_cut)
    std::fprintf(stderr,
                 "kestrix: warning: %s nests lists more than %d levels deep (from offset %llu); their contents are "
                 "not listed\n",
                 PathText(path).c_str(), kestrix::media::kMaxNesting,
                 static_cast<unsigned long long>(*end.nesting_cut));
}

json PairJson(const std::optional<kestrix::media::ValuePair>& pair) {
  return pair ? json::array({pair->first, pair->second}) : json(nullptr);
}

}  // namespace

std::vector<uint8_t> ReadAllInput(const std::string& path) {
  InputFile input(path);
  std::vector<uint8_t> data;
  uint8_t chunk[65536];
  size_t got;
  // fread returns 0 both at the end of the input and on an error, so the loop stops for either and
  // the ferror test below tells them apart.
  while ((got = std::fread(chunk, 1, sizeof chunk, input.Stream())) > 0) {
    data.insert(data.end(), chunk, chunk + got);
    // Checked after each block, so an endless pipe is stopped soon after the limit. 4294967295
    // bytes, the most a 32-bit RIFF chunk size can state, still pass; one more is refused.
    if (data.size() > UINT32_MAX) throw WorkError(input.Name() + ": more than 4 GiB");
  }
  if (std::ferror(input.Stream())) throw WorkError(input.Name() + ": read failed: " + std::strerror(errno));
  return data;
}

namespace {

std::string ChunkJson(const AviChunk& c) {
  json row = {{"id", FourCCText(c.id)}, {"size", c.size}, {"offset", c.offset}, {"depth", c.depth}};
  if (c.id == kRiffId || c.id == kListId) row["type"] = FourCCText(c.listType);
  return JsonText(row);
}

std::string ChunkLine(const AviChunk& c) {
  char head[48];
  // The widths match the heading printed by Chunks but are only minimums. A 64-bit offset can take
  // 20 digits, so the longest head is 20 + 2 + 10 + 2 = 34 characters and a terminator, within the
  // buffer's 48.
  std::snprintf(head, sizeof head, "%12llu  %10u  ", static_cast<unsigned long long>(c.offset), c.size);
  std::string line = head + std::string(size_t(c.depth) * 2, ' ') + FourCCText(c.id);
  if (c.id == kRiffId || c.id == kListId) line += " \"" + FourCCText(c.listType) + "\"";
  return line + "\n";
}

// --- the subcommands --------------------------------------------------------------------

void Show(const fs::path& path, bool as_json, bool wait) {
  AviEditor editor(path, AviEditor::Access::kRead, wait);
  TellOpening(path, editor);
  WarnIfMalformed(path, editor.WalkChunks([](const AviChunk&) { return true; }));
  const AviMetadata m = editor.Read();
  if (as_json) {
    json j = MetadataJson(path, m);
    const std::optional<std::string> xmp = editor.Xmp();
    j["tags"] = TagsJson(editor.Tags());
    j["xmp"] = xmp ? json(*xmp) : json(nullptr);
    Print(JsonText(j, 2) + "\n");
  } else {
    Print(MetadataText(path, m) + "tags:\n" + TagsText(editor.Tags(), editor.Xmp()));
  }
  FinishOutput();
}

// Listed in two walks over the headers: the first finds a file past the chunk limit
// before anything is printed; the second prints each row as it meets it.
void Chunks(const fs::path& path, bool as_json, bool wait) {
  AviEditor editor(path, AviEditor::Access::kRead, wait);
  TellOpening(path, editor);
  editor.WalkChunks([](const AviChunk&) { return true; });
  bool first = true;
  if (as_json)
    Print("{\n  \"file\": " + JsonText(json(PathText(path))) + ",\n  \"chunks\": [");
  else
    Print("      offset        size  chunk\n");
  const AviWalkEnd end = editor.WalkChunks([&](const AviChunk& c) {
    Print(as_json ? std::string(first ? "\n    " : ",\n    ") + ChunkJson(c) : ChunkLine(c));
    first = false;
    return true;
  });
  if (as_json) {
    Print(first ? "]" : "\n  ]");
    if (!end.well_formed)
      Print(",\n  \"malformed\": " + JsonText(json{{"offset", end.offset}, {"problem", end.problem}}));
    Print("\n}\n");
  }
  FinishOutput();
  WarnIfMalformed(path, end);
}

void Get(const fs::path& path, const std::string& id_text, const std::string& output, bool wait) {
  std::error_code ec;
  if (output != "-" && fs::equivalent(path, fs::path(output), ec))
    throw UsageError("avi get: the output " + output + " is the AVI file itself; write the chunk elsewhere");
  AviEditor editor(path, AviEditor::Access::kRead, wait);
  TellOpening(path, editor);
  const std::vector<uint8_t> data = editor.GetChunk(ParseFourCC(id_text));
  Output out(output);
  out.Write(data.data(), data.size());
  out.Commit();
}

void Put(const fs::path& path, const std::string& id_text, const std::string& input, bool force, bool wait) {
  const std::vector<uint8_t> data = ReadAllInput(input);
  AviEditor editor(path, AviEditor::Access::kWrite, wait);
  TellRecovery(path, editor.recovery(), true);
  editor.PutChunk(ParseFourCC(id_text), data, force);
  TellNote(editor.warning());
}

void Set(const fs::path& path, const AviChanges& changes, bool wait) {
  AviEditor editor(path, AviEditor::Access::kWrite, wait);
  TellRecovery(path, editor.recovery(), true);
  editor.Set(changes);
  TellNote(editor.warning());
}

void Recover(const fs::path& path, bool discard, bool wait) {
  if (!discard) return TellRecovery(path, AviEditor::Recover(path, wait), false);
  const std::optional<std::string> what = AviEditor::Discard(path, wait);
  if (what)
    std::fprintf(stderr, "kestrix: %s: removed %s without applying it\n", PathText(path).c_str(), what->c_str());
  else
    std::fprintf(stderr, "kestrix: %s: no journal; nothing to do\n", PathText(path).c_str());
}

}  // namespace

AviMetadata ReadAviMetadata(const fs::path& path) { return AviEditor(path, AviEditor::Access::kRead).Read(); }

void WriteAviMetadata(const fs::path& path, const AviChanges& changes) {
  AviEditor(path, AviEditor::Access::kWrite).Set(changes);
}

json MetadataJson(const fs::path& path, const AviMetadata& m) {
  return json{
      {"file", PathText(path)},
      {"timecode",
       {{"original", m.timecode},
        {"originalTs", m.timecodeTs},
        {"originalTz", m.timecodeTz},
        {"alternate", m.alternateTimecode},
        {"alternateTs", m.alternateTs},
        {"alternateTz", m.alternateTz}}},
      {"reel", {{"original", m.reel}, {"alternate", m.alternateReel}}},
      {"comment", m.comment},
      {"pullUp", PairJson(m.pullUp)},
      {"aspect", PairJson(m.aspect)},
      {"interleaved", m.interleaved},
  };
}

std::string MetadataText(const fs::path& path, const AviMetadata& m) {
  auto or_none = [](const std::string& s) { return s.empty() ? std::string("(none)") : s; };
  auto pair_text = [](const std::optional<kestrix::media::ValuePair>& p, const char* sep) {
    return p ? std::to_string(p->first) + sep + std::to_string(p->second) : std::string("(none)");
  };
  // Labels are padded to 20 columns, the width of the longest. Keep the newline at the end of the
  // last line, since RunDemo cuts this text at newlines and counts on the final one.
  std::string text;
  text += "file:               " + PathText(path) + "\n";
  text += "timecode:           " + or_none(m.timecode) + "\n";
  text += "alternate timecode: " + or_none(m.alternateTimecode) + "\n";
  text += "reel:               " + or_none(m.reel) + "\n";
  text += "alternate reel:     " + or_none(m.alternateReel) + "\n";
  text += "comment:            " + or_none(m.comment) + "\n";
  text += "pull-up:            " + pair_text(m.pullUp, ",") + "\n";
  text += "pixel aspect:       " + pair_text(m.aspect, ":") + "\n";
  text += std::string("interleaved (iavs): ") + (m.interleaved ? "yes" : "no") + "\n";
  return text;
}

void AddAviCommand(CLI::App& app, std::function<void()>& action) {
  auto* avi = app.add_subcommand("avi", "Read and write the library's metadata inside AVI files, in place");
  avi->require_subcommand(1);
  avi->footer(
      "Edits are made in place under a lock, with a rollback journal beside the file (FILE.kestrix-journal): "
      "an edit that is interrupted is rolled back when the file is next opened, or by 'kestrix avi recover'.");

  struct Args {
    std::string file, id, io = "-";
    bool json = false, no_wait = false, force = false, discard = false;
    std::string pull_up, aspect;
    AviChanges changes;
    std::string timecode, alt_timecode, reel, alt_reel, comment;
  };
  auto args = std::make_shared<Args>();
  auto add_file = [args](CLI::App* sub) {
    sub->add_option("file", args->file, "The AVI file")->required();
    sub->add_flag("--no-wait", args->no_wait, "Fail at once when another editor holds the file, instead of waiting");
  };

  auto* show = avi->add_subcommand("show", "Timecodes, reel names, comment, pull-up, pixel aspect, interleaving");
  add_file(show);
  show->add_flag("--json", args->json, "Print JSON");
  show->callback([args, &action] { action = [args] { Show(args->file, args->json, !args->no_wait); }; });

  auto* set = avi->add_subcommand("set", "Write metadata in place; what is not given keeps its value");
  add_file(set);
  set->add_option("--timecode", args->timecode, "Source timecode HH:MM:SS:FF (';' before FF for drop-frame)");
  set->add_option("--alt-timecode", args->alt_timecode, "Alternate timecode HH:MM:SS:FF");
  set->add_option("--reel", args->reel, "Reel name, at most 40 characters");
  set->add_option("--alt-reel", args->alt_reel, "Alternate reel name, at most 40 characters");
  set->add_option("--comment", args->comment, "Comment, at most 256 characters");
  set->add_option("--pullup", args->pull_up, "The two pull-up values, A,B");
  set->add_option("--aspect", args->aspect, "Pixel aspect ratio N:D, both above 0");
  set->callback([set, args, &action] {
    AviChanges& c = args->changes;
    if (set->count("--timecode")) c.timecode = args->timecode;
    if (set->count("--alt-timecode")) c.alternateTimecode = args->alt_timecode;
    if (set->count("--reel")) c.reel = args->reel;
    if (set->count("--alt-reel")) c.alternateReel = args->alt_reel;
    if (set->count("--comment")) c.comment = args->comment;
    if (set->count("--pullup")) c.pullUp = ParsePair(args->pull_up, ',', "--pullup");
    if (set->count("--aspect")) c.aspect = ParsePair(args->aspect, ':', "--aspect");
    if (!c.timecode && !c.alternateTimecode && !c.reel && !c.alternateReel && !c.comment && !c.pullUp && !c.aspect)
      throw UsageError(
          "avi set: nothing to set; give at least one of --timecode, --alt-timecode, --reel, "
          "--alt-reel, --comment, --pullup, --aspect");
    try {
      kestrix::media::CheckChanges(c);
    } catch (const kestrix::media::Error& e) {
      throw UsageError(std::string("avi set: ") + e.what());
    }
    action = [args] { Set(args->file, args->changes, !args->no_wait); };
  });

  auto* chunks = avi->add_subcommand("chunks", "The file's chunks, from their headers alone");
  add_file(chunks);
  chunks->add_flag("--json", args->json, "Print JSON");
  chunks->callback([args, &action] { action = [args] { Chunks(args->file, args->json, !args->no_wait); }; });

  auto* get = avi->add_subcommand("get", "Copy out the data of the first chunk with an ID");
  add_file(get);
  get->add_option("id", args->id, "Chunk ID, one to four characters (padded with blanks)")->required();
  get->add_option("-o,--output", args->io, "Where to write the data, - for standard output")->default_str("-");
  get->callback([args, &action] {
    kestrix::media::CheckDataChunkId(ParseFourCC(args->id));
    action = [args] { Get(args->file, args->id, args->io, !args->no_wait); };
  });

  auto* put = avi->add_subcommand("put", "Store data under a chunk ID in place, replacing the first chunk with it");
  add_file(put);
  put->add_option("id", args->id, "Chunk ID, one to four characters (padded with blanks)")->required();
  put->add_option("input", args->io, "The data, - (the default) for standard input");
  put->add_flag("--force", args->force,
                "Also replace chunks that describe the media (stream headers, indexes, INFO tags, ...)");
  put->callback([args, &action] {
    kestrix::media::CheckDataChunkId(ParseFourCC(args->id));
    action = [args] { Put(args->file, args->id, args->io, args->force, !args->no_wait); };
  });

  AddAviTagCommand(*avi, action);

  auto* recover =
      avi->add_subcommand("recover", "Roll back an interrupted edit from its journal, and say what was done");
  add_file(recover);
  recover->add_flag("--discard", args->discard,
                    "Remove the journal without applying it, once you have decided it is not to be applied");
  recover->callback([args, &action] { action = [args] { Recover(args->file, args->discard, !args->no_wait); }; });
}

}  // namespace kxcli
