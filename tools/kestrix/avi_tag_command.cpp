#include "avi_tag_command.h"

#include <cstdio>
#include <memory>

#include "CLI/CLI.hpp"
#include "avi_command.h"
#include "command_error.h"
#include "json_text.h"
#include "kestrix/media/avi_editor.h"
#include "kestrix/media/error.h"
#include "output.h"
#include "standard_output.h"
#include "text.h"

namespace kxcli {

namespace fs = std::filesystem;
using kestrix::media::AviEditor;
using kestrix::media::AviTag;
using kestrix::media::AviTagEdit;
using kestrix::media::FourCCText;
using kestrix::media::TagIdForKey;
using kestrix::media::TagKeyOf;
using nlohmann::json;

namespace {

constexpr const char* kXmpKey = "xmp";  // --remove xmp drops the packet

struct TagArgs {
  std::vector<std::string> words;  // files and KEY=VALUE, in any order
  std::vector<std::string> remove;
  std::string xmp_input, export_xmp;
  bool clear = false, json = false, no_wait = false, rewrite = false;
  std::vector<std::string> files;
  AviTagEdit edit;
};

// A word is an assignment when what stands before its first "=" names a tag; anything
// else is a file (write ./title=x.avi for a file of such a name).
bool SplitAssignment(const std::string& word, AviTag& tag) {
  const size_t equals = word.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  try {
    tag.id = TagIdForKey(word.substr(0, equals));
  } catch (const kestrix::media::Error&) {
    return false;
  }
  tag.value = word.substr(equals + 1);
  return true;
}

void BuildEdit(TagArgs& a) {
  AviTagEdit& e = a.edit;
  e.clear = a.clear;
  for (const std::string& word : a.words) {
    AviTag tag;
    if (SplitAssignment(word, tag))
      e.set.push_back(tag);
    else
      a.files.push_back(word);
  }
  for (const std::string& key : a.remove) {
    if (key == kXmpKey)
      e.xmp = std::string();
    else
      e.remove.push_back(TagIdForKey(key));
  }
  if (!a.xmp_input.empty()) {
    const std::vector<uint8_t> data = ReadAllInput(a.xmp_input);
    if (data.empty()) throw UsageError("avi tag: the XMP packet " + a.xmp_input + " is empty; --remove xmp drops it");
    e.xmp = std::string(data.begin(), data.end());
  }
  kestrix::media::CheckTagEdit(e);
  if (a.files.empty()) throw UsageError("avi tag: no AVI file given");
  if (a.json && a.export_xmp == "-")
    throw UsageError("avi tag: --json and --export-xmp - would both write to standard output; export to a file");
  if (!a.export_xmp.empty() && a.files.size() != 1)
    throw UsageError("avi tag: --export-xmp takes the packet of one file, and " + std::to_string(a.files.size()) +
                     " are given");
}

json FileJson(const std::string& file, const AviEditor& editor) {
  const std::optional<std::string> xmp = editor.Xmp();
  return json{{"file", file}, {"tags", TagsJson(editor.Tags())}, {"xmp", xmp ? json(*xmp) : json(nullptr)}};
}

void ExportXmp(const AviEditor& editor, const std::string& file, const std::string& target) {
  const std::optional<std::string> xmp = editor.Xmp();
  if (!xmp) throw WorkError(file + ": holds no XMP packet to export");
  Output out(target);
  out.Write(xmp->data(), xmp->size());
  out.Commit();
}

void List(const TagArgs& a) {
  json all = json::array();
  for (const std::string& file : a.files) {
    const AviEditor editor(file, AviEditor::Access::kRead, !a.no_wait);
    TellOpening(file, editor);
    if (!a.export_xmp.empty()) ExportXmp(editor, file, a.export_xmp);
    if (a.json)
      all.push_back(FileJson(file, editor));
    else if (a.export_xmp.empty())
      Print(file + "\n" + TagsText(editor.Tags(), editor.Xmp()));
  }
  if (a.json) Print(JsonText(all.size() == 1 ? all[0] : all, 2) + "\n");
  FinishStandardOutput();
}

std::string EditSummary(const AviTagEdit& e) {
  std::string text;
  auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  if (e.clear) add("cleared");
  if (!e.remove.empty()) add(std::to_string(e.remove.size()) + " removed");
  if (!e.set.empty()) add(std::to_string(e.set.size()) + " set");
  if (e.xmp) add(e.xmp->empty() ? "XMP removed" : "XMP set");
  return text;
}

// What one file's edit did: its line printed, or with --json its result returned.
json EditFile(const TagArgs& a, const std::string& file) {
  AviEditor editor(file, AviEditor::Access::kWrite, !a.no_wait);
  TellRecovery(file, editor.recovery(), true);
  const bool rewrite = a.rewrite && !editor.TagsFit(a.edit);
  if (rewrite)
    editor.RewriteTags(a.edit);
  else
    editor.EditTags(a.edit);
  TellNote(editor.warning());
  if (!a.export_xmp.empty()) ExportXmp(editor, file, a.export_xmp);
  if (!a.json) {
    Print(file + ": " + EditSummary(a.edit) + (rewrite ? " (copied with room for later edits)" : "") + "\n");
    return nullptr;
  }
  json result = FileJson(file, editor);
  result["edit"] = EditSummary(a.edit);
  result["rewritten"] = rewrite;
  return result;
}

// Each file is its own transaction: one that fails is left as it was and the others
// are still done; the exit status says whether any failed. A single file's failure is
// the command's.
void Edit(const TagArgs& a) {
  json results = json::array();
  size_t failed = 0;
  for (const std::string& file : a.files) {
    try {
      results.push_back(EditFile(a, file));
    } catch (const std::exception& e) {
      if (a.files.size() == 1) throw;
      ++failed;
      std::fflush(stdout);
      std::fprintf(stderr, "kestrix: %s\n", e.what());
      results.push_back(json{{"file", file}, {"error", e.what()}});
    }
  }
  if (a.json)
    Print(JsonText(results.size() == 1 ? results[0] : results, 2) + "\n");
  else if (a.files.size() > 1)
    Print(std::to_string(a.files.size() - failed) + " of " + std::to_string(a.files.size()) + " files tagged" +
          (failed ? ", " + std::to_string(failed) + " failed\n" : "\n"));
  FinishStandardOutput();
  if (failed) throw WorkError(std::to_string(failed) + (failed == 1 ? " file was" : " files were") + " not tagged");
}

}  // namespace

json TagsJson(const std::vector<AviTag>& tags) {
  json object = json::object();
  for (const AviTag& t : tags) object[TagKeyOf(t.id)] = t.value;
  return object;
}

std::string TagsText(const std::vector<AviTag>& tags, const std::optional<std::string>& xmp) {
  std::string text;
  for (const AviTag& t : tags) {
    const std::string key = TagKeyOf(t.id);
    const std::string label = key == FourCCText(t.id) ? key : key + " (" + FourCCText(t.id) + ")";
    text += "  " + label + ": " + t.value + "\n";
  }
  if (tags.empty()) text += "  (no INFO tags)\n";
  text += xmp ? "  XMP packet: " + std::to_string(xmp->size()) + " bytes\n" : "  XMP packet: (none)\n";
  return text;
}

void AddAviTagCommand(CLI::App& avi, std::function<void()>& action) {
  auto args = std::make_shared<TagArgs>();
  auto* tag = avi.add_subcommand("tag", "List or edit the INFO tags (title, artist, ...) and XMP packet, in place");
  tag->add_option("files", args->words,
                  "AVI files and KEY=VALUE tags to set (KEY a name such as title or an ID such as ICMT)")
      ->required();
  tag->add_option("--remove", args->remove, "Remove the tag KEY (a name or ID; xmp for the XMP packet); repeatable")
      ->expected(1)
      ->allow_extra_args(false)  // a word after KEY is a file or an assignment again
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  tag->add_flag("--clear", args->clear, "Remove every INFO tag and the XMP packet first");
  tag->add_option("--xmp", args->xmp_input, "Store the XMP packet in FILE (- for standard input), checked as XML");
  tag->add_option("--export-xmp", args->export_xmp, "Write the XMP packet to FILE (- for standard output)");
  tag->add_flag("--json", args->json,
                "Print JSON: the tags listed, or each file's result after an edit (its tags, or its error)");
  tag->add_flag("--rewrite", args->rewrite,
                "Where the padding in front of the media is too small, copy the file once with the new tags and "
                "4 KiB of padding, and rename the copy over it (a new inode)");
  tag->add_flag("--no-wait", args->no_wait, "Fail at once when another editor holds a file, instead of waiting");
  std::string names;
  for (const auto& n : kestrix::media::StandardTagNames())
    names += std::string(names.empty() ? "" : ", ") + n.name + " " + n.id;
  tag->footer("Tag names: " + names +
              ". Values are UTF-8. Each file is edited in its own transaction in the padding in front of its media; "
              "where that is too small the file is left as it was and the command fails, unless --rewrite is given.");
  tag->callback([args, &action] {
    try {
      BuildEdit(*args);
    } catch (const kestrix::media::Error& e) {
      throw UsageError(std::string("avi tag: ") + e.what());
    }
    if (args->edit.Empty())
      action = [args] { List(*args); };
    else
      action = [args] { Edit(*args); };
  });
}

}  // namespace kxcli
