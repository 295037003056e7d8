#include "avi_command.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "CLI/CLI.hpp"
#include "command_error.h"
#include "host_file.h"
#include "input_file.h"
#include "kestrix.h"
#include "output_file.h"
#include "text.h"


namespace kxcli {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Field widths of the time data record; the read buffers hold one byte more.
constexpr size_t kTimecodeWidth = sizeof(TimeDataRecord::originalTimecode);
constexpr size_t kReelWidth = sizeof(TimeDataRecord::originalReelName);
constexpr size_t kCommentWidth = sizeof(TimeDataRecord::comment);

const KelFile kInvalidFile = reinterpret_cast<KelFile>(~uintptr_t(0));

void RequireAvi(const HostFile& file, const fs::path& path) {
  if (!HasAviForm(file)) throw WorkError(PathText(path) + ": not an AVI file (it does not start with a RIFF \"AVI \" form)");
}

// The original is opened for writing once, so that a file the user may not change is
// reported under its own name before any working copy is made.
void RequireWritableAvi(const fs::path& path) {
  HostFile original(path, HostFile::Access::kReadWrite);
  RequireAvi(original, path);
}

struct TimeData {
  char timecode[kTimecodeWidth + 1], alternate_timecode[kTimecodeWidth + 1];
  uint32_t ts = 0, tz = 0, alternate_ts = 0, alternate_tz = 0;
  char reel[kReelWidth + 1], alternate_reel[kReelWidth + 1];
  char comment[kCommentWidth + 1];
};

TimeData ReadTimeData(const HostFile& file) {
  TimeData t{};
  vfwGetTimeCode(file.handle(), t.timecode, &t.ts, &t.tz, t.alternate_timecode, &t.alternate_ts, &t.alternate_tz,
                 t.reel, t.alternate_reel, t.comment);
  return t;
}

void FillField(char* field, size_t width, const std::string& text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

AviMetadata ReadOpen(const HostFile& file, const fs::path& path) {
  AviMetadata m;
  const TimeData t = ReadTimeData(file);
  m.timecode = t.timecode;
  m.alternateTimecode = t.alternate_timecode;
  m.timecodeTs = t.ts;
  m.timecodeTz = t.tz;
  m.alternateTs = t.alternate_ts;
  m.alternateTz = t.alternate_tz;
  m.reel = t.reel;
  m.alternateReel = t.alternate_reel;
  m.comment = t.comment;
  uint32_t a = 0, b = 0;
  if (vfwGetPullUpData(file.handle(), &a, &b)) m.pullUp = std::pair(a, b);
  if (vfwGetAspectData(file.handle(), &a, &b)) m.aspect = std::pair(a, b);
  const std::u16string wide = PathUtf16(path);
  m.interleaved = IsAVIType2File(wide.c_str(), nullptr) == 1;
  return m;
}

void CheckStored(bool same, const fs::path& path, const std::string& what) {
  if (!same) throw WorkError(PathText(path) + ": the " + what + " did not read back as written; the file is unchanged");
}

void CheckWidth(const std::optional<std::string>& text, size_t width, const std::string& option) {
  if (text && text->size() > width)
    throw UsageError(option + ": at most " + std::to_string(width) + " bytes, got " + std::to_string(text->size()));
}

json PairJson(const std::optional<std::pair<uint32_t, uint32_t>>& pair) {
  return pair ? json::array({pair->first, pair->second}) : json(nullptr);
}

std::string Dump(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }

std::vector<uint8_t> ReadAllInput(const std::string& path) {
  InputFile input(path);
  std::vector<uint8_t> data;
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, input.Stream())) > 0) {
    data.insert(data.end(), chunk, chunk + got);
    if (data.size() > UINT32_MAX) throw WorkError(input.Name() + ": more than 4 GiB");
  }
  if (std::ferror(input.Stream())) throw WorkError(input.Name() + ": read failed");
  return data;
}

bool IsContainerId(uint32_t id) {
  return id == ParseFourCC("RIFF") || id == ParseFourCC("LIST") || id == ParseFourCC("movi");
}

// --- avi chunks -------------------------------------------------------------------------

struct ChunkRow {
  std::string id;
  std::string type;  // containers only
  uint32_t size = 0;
  uint64_t offset = 0;  // of the chunk's header
  int depth = 0;
};

// The library's walk gives the chunks in file order, each container before its
// contents, with their sizes; offsets and nesting follow from the sizes, and each
// container's type is read from the file at its offset.
std::vector<ChunkRow> WalkChunks(const HostFile& file) {
  const uint32_t riff = ParseFourCC("RIFF"), list = ParseFourCC("LIST");
  struct Open {
    uint64_t end;
  };
  std::vector<Open> open;
  std::vector<ChunkRow> rows;
  uint64_t offset = 0;
  KelChunkIteration state = nullptr;
  void* data = nullptr;
  uint32_t size = 0;
  bool first = true;
  for (;;) {
    // The first call builds the walk from the file (and loads the first form's data,
    // which is dropped); later calls need no file, so they pass the invalid handle and
    // no chunk's data is loaded.
    data = nullptr;
    const KelFile handle = first ? file.handle() : kInvalidFile;
    if (vfwGetNextChunk(handle, &state, &data, &size, 0, 0) != 1) break;
    std::free(data);
    first = false;
    uint32_t id = 0;
    while (!open.empty() && offset >= open.back().end) open.pop_back();
    // The walk does not report IDs, so the header at the computed offset tells it.
    uint8_t header[12] = {};
    const KelFilePos64 at{uint32_t(offset), uint32_t(offset >> 32)};
    KelPRead(file.handle(), header, sizeof header, &at);
    std::memcpy(&id, header, 4);
    ChunkRow row;
    row.id = FourCCText(id);
    row.size = size;
    row.offset = offset;
    row.depth = int(open.size());
    const bool container = id == riff || id == list;
    if (container) {
      uint32_t type = 0;
      std::memcpy(&type, header + 8, 4);
      row.type = FourCCText(type);
      if (type != ParseFourCC("movi")) {
        const uint64_t body = uint64_t(size) + (size & 1);
        open.push_back({offset + 12 + body});
        offset += 12;
      } else {
        offset += 8 + uint64_t(size) + (size & 1);
      }
    } else {
      offset += 8 + uint64_t(size) + (size & 1);
    }
    rows.push_back(row);
  }
  return rows;
}

// --- the subcommands --------------------------------------------------------------------

void Show(const fs::path& path, bool as_json) {
  const AviMetadata m = ReadAviMetadata(path);
  std::cout << (as_json ? Dump(MetadataJson(path, m)) + "\n" : MetadataText(path, m));
}

void Chunks(const fs::path& path, bool as_json) {
  HostFile file(path, HostFile::Access::kRead);
  RequireAvi(file, path);
  const std::vector<ChunkRow> rows = WalkChunks(file);
  if (as_json) {
    json list = json::array();
    for (const auto& r : rows) {
      json c = {{"id", r.id}, {"size", r.size}, {"offset", r.offset}, {"depth", r.depth}};
      if (!r.type.empty()) c["type"] = r.type;
      list.push_back(c);
    }
    std::cout << Dump(json{{"file", PathText(path)}, {"chunks", list}}) << "\n";
    return;
  }
  std::printf("%12s  %10s  chunk\n", "offset", "size");
  for (const auto& r : rows)
    std::printf("%12llu  %10u  %*s%s%s\n", static_cast<unsigned long long>(r.offset), r.size, r.depth * 2, "",
                r.id.c_str(), r.type.empty() ? "" : (" \"" + r.type + "\"").c_str());
}

void Get(const fs::path& path, const std::string& id_text, const std::string& output) {
  const uint32_t id = ParseFourCC(id_text);
  HostFile file(path, HostFile::Access::kRead);
  RequireAvi(file, path);
  uint32_t size = 0;
  if (vfwGetMetaData(file.handle(), id, nullptr, &size) != 0)
    throw WorkError(PathText(path) + ": holds no chunk \"" + FourCCText(id) + "\"");
  std::vector<uint8_t> data(std::max<uint32_t>(size, 1));
  uint32_t capacity = size;
  if (size != 0 && vfwGetMetaData(file.handle(), id, data.data(), &capacity) != 0)
    throw WorkError(PathText(path) + ": the data of chunk \"" + FourCCText(id) + "\" cannot be read");
  OutputFile out(output);
  out.Write(data.data(), size);
  out.Commit();
}

void Put(const fs::path& path, const std::string& id_text, const std::string& input) {
  const uint32_t id = ParseFourCC(id_text);
  if (IsContainerId(id)) throw UsageError("\"" + FourCCText(id) + "\" names a container, not a data chunk");
  const std::vector<uint8_t> data = ReadAllInput(input);
  RequireWritableAvi(path);
  StagedCopy copy(path);
  HostFile file(copy.path(), HostFile::Access::kReadWrite);
  const int32_t result = vfwSetMetaData(file.handle(), id, data.data(), uint32_t(data.size()));
  if (result != 0)
    throw WorkError(PathText(path) + ": the library refused to store chunk \"" + FourCCText(id) + "\" (result " +
                    std::to_string(result) + "); the file is unchanged");
  uint32_t size = 0;
  std::vector<uint8_t> back(data.size() + 1);
  uint32_t capacity = uint32_t(data.size());
  const bool same = vfwGetMetaData(file.handle(), id, nullptr, &size) == 0 && size == data.size() &&
                    (size == 0 || (vfwGetMetaData(file.handle(), id, back.data(), &capacity) == 0 &&
                                   std::memcmp(back.data(), data.data(), size) == 0));
  CheckStored(same, path, "chunk \"" + FourCCText(id) + "\"");
  file.Close();
  copy.Commit();
}

}  // namespace

AviMetadata ReadAviMetadata(const fs::path& path) {
  HostFile file(path, HostFile::Access::kRead);
  RequireAvi(file, path);
  return ReadOpen(file, path);
}

void WriteAviMetadata(const fs::path& path, const AviChanges& changes) {
  CheckWidth(changes.timecode, kTimecodeWidth, "--timecode");
  CheckWidth(changes.alternateTimecode, kTimecodeWidth, "--alt-timecode");
  CheckWidth(changes.reel, kReelWidth, "--reel");
  CheckWidth(changes.alternateReel, kReelWidth, "--alt-reel");
  CheckWidth(changes.comment, kCommentWidth, "--comment");
  RequireWritableAvi(path);
  StagedCopy copy(path);
  HostFile file(copy.path(), HostFile::Access::kReadWrite);

  const bool time_data = changes.timecode || changes.alternateTimecode || changes.reel || changes.alternateReel ||
                         changes.comment;
  if (time_data) {
    // The library writes reel names and the comment on every call, so what the user
    // does not change is read first and written back as it was.
    const TimeData now = ReadTimeData(file);
    TimeDataRecord record{};
    FillField(record.originalTimecode, kTimecodeWidth, changes.timecode.value_or(now.timecode));
    FillField(record.alternateTimecode, kTimecodeWidth, changes.alternateTimecode.value_or(now.alternate_timecode));
    FillField(record.originalReelName, kReelWidth, changes.reel.value_or(now.reel));
    FillField(record.alternateReelName, kReelWidth, changes.alternateReel.value_or(now.alternate_reel));
    FillField(record.comment, kCommentWidth, changes.comment.value_or(now.comment));
    record.originalTs = now.ts;
    record.originalTz = now.tz;
    record.alternateTs = now.alternate_ts;
    record.alternateTz = now.alternate_tz;
    if (vfwAddTimeData(file.handle(), &record) != 0)
      throw WorkError(PathText(path) + ": the library could not write the timecode data; the file is unchanged");
  }
  if (changes.pullUp && vfwSetPullUpData(file.handle(), changes.pullUp->first, changes.pullUp->second) != 0)
    throw WorkError(PathText(path) + ": the library could not write the pull-up data; the file is unchanged");
  if (changes.aspect) {
    const int32_t result = vfwSetAspectData(file.handle(), changes.aspect->first, changes.aspect->second);
    if (result != 0)
      throw WorkError(PathText(path) + ": the library could not write the aspect data (result " +
                      std::to_string(result) + "); the file is unchanged");
  }

  // Some writes of the library report no failure; what was asked must read back.
  const TimeData back = ReadTimeData(file);
  if (changes.timecode) CheckStored(*changes.timecode == back.timecode, path, "timecode");
  if (changes.alternateTimecode)
    CheckStored(*changes.alternateTimecode == back.alternate_timecode, path, "alternate timecode");
  if (changes.reel) CheckStored(*changes.reel == back.reel, path, "reel name");
  if (changes.alternateReel) CheckStored(*changes.alternateReel == back.alternate_reel, path, "alternate reel name");
  if (changes.comment) CheckStored(*changes.comment == back.comment, path, "comment");
  uint32_t a = 0, b = 0;
  if (changes.pullUp)
    CheckStored(vfwGetPullUpData(file.handle(), &a, &b) && std::pair(a, b) == *changes.pullUp, path, "pull-up data");
  if (changes.aspect)
    CheckStored(vfwGetAspectData(file.handle(), &a, &b) && std::pair(a, b) == *changes.aspect, path, "aspect data");
  file.Close();
  copy.Commit();
}

json MetadataJson(const fs::path& path, const AviMetadata& m) {
  return json{
      {"file", PathText(path)},
      {"timecode", {{"original", m.timecode}, {"originalTs", m.timecodeTs}, {"originalTz", m.timecodeTz},
                    {"alternate", m.alternateTimecode}, {"alternateTs", m.alternateTs}, {"alternateTz", m.alternateTz}}},
      {"reel", {{"original", m.reel}, {"alternate", m.alternateReel}}},
      {"comment", m.comment},
      {"pullUp", PairJson(m.pullUp)},
      {"aspect", PairJson(m.aspect)},
      {"interleaved", m.interleaved},
  };
}

std::string MetadataText(const fs::path& path, const AviMetadata& m) {
  auto or_none = [](const std::string& s) { return s.empty() ? std::string("(none)") : s; };
  auto pair_text = [](const std::optional<std::pair<uint32_t, uint32_t>>& p, const char* sep) {
    return p ? std::to_string(p->first) + sep + std::to_string(p->second) : std::string("(none)");
  };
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
  auto* avi = app.add_subcommand("avi", "Read and write the library's metadata inside AVI files");
  avi->require_subcommand(1);

  struct Args {
    std::string file, id, io = "-";
    bool json = false;
    std::string pull_up, aspect;
    AviChanges changes;
    std::string timecode, alt_timecode, reel, alt_reel, comment;
  };
  auto args = std::make_shared<Args>();

  auto* show = avi->add_subcommand("show", "Timecodes, reel names, comment, pull-up, pixel aspect, interleaving");
  show->add_option("file", args->file, "The AVI file")->required();
  show->add_flag("--json", args->json, "Print JSON");
  show->callback([args, &action] { action = [args] { Show(args->file, args->json); }; });

  auto* set = avi->add_subcommand("set", "Write metadata; what is not given keeps its value");
  set->add_option("file", args->file, "The AVI file")->required();
  set->add_option("--timecode", args->timecode, "Source timecode, at most 18 characters");
  set->add_option("--alt-timecode", args->alt_timecode, "Alternate timecode, at most 18 characters");
  set->add_option("--reel", args->reel, "Reel name, at most 40 characters");
  set->add_option("--alt-reel", args->alt_reel, "Alternate reel name, at most 40 characters");
  set->add_option("--comment", args->comment, "Comment, at most 256 characters");
  set->add_option("--pullup", args->pull_up, "The two pull-up values, A,B");
  set->add_option("--aspect", args->aspect, "Pixel aspect ratio, N:D");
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
      throw UsageError("avi set: nothing to set; give at least one of --timecode, --alt-timecode, --reel, "
                       "--alt-reel, --comment, --pullup, --aspect");
    action = [args] { WriteAviMetadata(args->file, args->changes); };
  });

  auto* chunks = avi->add_subcommand("chunks", "The file's chunks as the library walks them");
  chunks->add_option("file", args->file, "The AVI file")->required();
  chunks->add_flag("--json", args->json, "Print JSON");
  chunks->callback([args, &action] { action = [args] { Chunks(args->file, args->json); }; });

  auto* get = avi->add_subcommand("get", "Copy out the data of the first chunk with an ID");
  get->add_option("file", args->file, "The AVI file")->required();
  get->add_option("id", args->id, "Chunk ID, one to four characters (padded with blanks)")->required();
  get->add_option("-o,--output", args->io, "Where to write the data, - for standard output")->default_str("-");
  get->callback([args, &action] {
    ParseFourCC(args->id);
    action = [args] { Get(args->file, args->id, args->io); };
  });

  auto* put = avi->add_subcommand("put", "Store data under a chunk ID, replacing the first chunk with it");
  put->add_option("file", args->file, "The AVI file")->required();
  put->add_option("id", args->id, "Chunk ID, one to four characters (padded with blanks)")->required();
  put->add_option("input", args->io, "The data, - (the default) for standard input");
  put->callback([args, &action] {
    ParseFourCC(args->id);
    action = [args] { Put(args->file, args->id, args->io); };
  });
}

}  // namespace kxcli
