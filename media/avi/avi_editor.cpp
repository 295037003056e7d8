#include "kestrix/media/avi_editor.h"

#include <cerrno>
#include <cstring>

#include "avi/chunk_walker.h"
#include "avi/edit_rules.h"
#include "avi/info_tags.h"
#include "avi/rollback_journal.h"
#include "kestrix.h"
#include "kestrix/media/error.h"
#include "platform/file_calls.h"

namespace kestrix::media {

namespace fs = std::filesystem;
using platform::Files;
using platform::OsFile;

namespace avi {

struct EditorState {
  fs::path path;      // as given, for messages
  fs::path resolved;  // symbolic links followed: the file itself, where its journal lies
  std::string name;
  AviEditor::Access access = AviEditor::Access::kRead;
  OsFile file = platform::kNoFile;
  platform::FileInfo info;
  AviRecovery recovery = AviRecovery::kNone;
  avi::JournalTarget target;

  EditorState() = default;
  ~EditorState() {
    if (file != platform::kNoFile) Files().close(file);  // closing drops the lock
  }
  EditorState(const EditorState&) = delete;
  EditorState& operator=(const EditorState&) = delete;
  KelFile handle() const { return static_cast<KelFile>(file); }
};

}  // namespace avi

using State = avi::EditorState;

namespace {

void RefreshInfo(State& s) {
  if (int error = Files().stat(s.file, &s.info)) ThrowSystemError(s.name + ": cannot read the file's size", error);
  s.target.info = s.info;
}

void Lock(const State& s, platform::LockKind kind, bool wait) {
  const int error = Files().lock(s.file, kind, wait);
  if (error == EWOULDBLOCK)
    throw Error(ErrorKind::kBusy, s.name + ": busy: another editor is changing the file", error);
  if (error != 0) ThrowSystemError(s.name + ": cannot lock the file", error);
}

void RequireAviForm(const State& s) {
  uint8_t header[avi::kListHeaderSize] = {};
  size_t got = 0;
  if (int error = Files().read_at(s.file, header, sizeof header, 0, &got))
    ThrowSystemError(s.name + ": cannot read the file", error);
  if (got < sizeof header || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "AVI ", 4) != 0)
    throw Error(ErrorKind::kFormat, s.name + ": not an AVI file (it does not start with a RIFF \"AVI \" form)");
}

std::string TextOf(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

void FillField(char* field, size_t width, const std::string& text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

void CheckStored(bool same, const std::string& name, const std::string& what) {
  if (!same) throw Error(ErrorKind::kFormat, name + ": the " + what + " did not read back as written");
}

}  // namespace

namespace {

// Opens the file itself (links followed) and finds where its journal lies. A file that
// cannot be opened for writing while a journal waits beside it gets a message that says
// so: the interrupted edit cannot be rolled back without writing.
void OpenFile(State& s, const fs::path& path, AviEditor::Access access) {
  s.path = path;
  s.name = path.string();
  s.access = access;
  const bool write = access == AviEditor::Access::kWrite;
  if (int error = Files().open(path, write ? platform::OpenMode::kReadWrite : platform::OpenMode::kRead, &s.file)) {
    s.file = platform::kNoFile;
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    if (write && !ec && avi::JournalExists(avi::JournalPathFor(resolved)))
      ThrowSystemError(s.name + ": an interrupted edit must be rolled back from " +
                           avi::JournalPathFor(resolved).string() + ", which needs the file opened for writing",
                       error);
    ThrowSystemError(s.name + (write ? ": cannot open for writing" : ": cannot open"), error);
  }
  RefreshInfo(s);
  if (!s.info.regular)
    throw Error(ErrorKind::kFormat, s.name + ": not a regular file (a folder, FIFO, device or socket); refused");
  std::error_code ec;
  s.resolved = fs::canonical(path, ec);
  if (ec) ThrowSystemError(s.name + ": cannot resolve the file's name", ec.value());
  s.target.file = s.file;
  s.target.journal = avi::JournalPathFor(s.resolved);
  s.target.name = s.name;
}

}  // namespace

AviEditor::AviEditor(const fs::path& path, Access access, bool wait) : state_(std::make_unique<avi::EditorState>()) {
  State& s = *state_;
  OpenFile(s, path, access);
  const bool write = access == Access::kWrite;
  // Root may open any file for writing; a file that no one may write is refused all the
  // same, before anything is written.
  if (write && s.info.read_only)
    throw Error(ErrorKind::kSystem, s.name + ": the file is read-only; nothing was written", EACCES);
  Lock(s, write ? platform::LockKind::kExclusive : platform::LockKind::kShared, wait);
  if (write) {
    s.recovery = avi::RecoverFromJournal(s.target);
  } else if (avi::JournalExists(s.target.journal)) {
    // Rolling back needs the exclusive lock and a handle that can write; a live editor
    // would hold the lock, so this journal was left by one that was interrupted.
    Files().unlock(s.file);
    s.recovery = Recover(path, wait);
    Lock(s, platform::LockKind::kShared, wait);
  }
  RefreshInfo(s);
  RequireAviForm(s);
}

AviEditor::~AviEditor() = default;
AviEditor::AviEditor(AviEditor&&) noexcept = default;
AviEditor& AviEditor::operator=(AviEditor&&) noexcept = default;

// Rolling back restores what the file held, so it is done also on a read-only file.
AviRecovery AviEditor::Recover(const fs::path& path, bool wait) {
  State s;
  OpenFile(s, path, Access::kWrite);
  Lock(s, platform::LockKind::kExclusive, wait);
  return avi::RecoverFromJournal(s.target);
}

const fs::path& AviEditor::path() const { return state_->path; }
const fs::path& AviEditor::journal_path() const { return state_->target.journal; }
AviRecovery AviEditor::recovery() const { return state_->recovery; }

AviMetadata AviEditor::Read() const {
  const State& s = *state_;
  char timecode[kTimecodeWidth + 1] = {}, alternate[kTimecodeWidth + 1] = {};
  char reel[kReelWidth + 1] = {}, alternate_reel[kReelWidth + 1] = {}, comment[kCommentWidth + 1] = {};
  AviMetadata m;
  vfwGetTimeCode(s.handle(), timecode, &m.timecodeTs, &m.timecodeTz, alternate, &m.alternateTs, &m.alternateTz, reel,
                 alternate_reel, comment);
  m.timecode = TextOf(timecode, kTimecodeWidth);
  m.alternateTimecode = TextOf(alternate, kTimecodeWidth);
  m.reel = TextOf(reel, kReelWidth);
  m.alternateReel = TextOf(alternate_reel, kReelWidth);
  m.comment = TextOf(comment, kCommentWidth);
  uint32_t a = 0, b = 0;
  if (vfwGetPullUpData(s.handle(), &a, &b)) m.pullUp = ValuePair(a, b);
  if (vfwGetAspectData(s.handle(), &a, &b)) m.aspect = ValuePair(a, b);
  const std::u16string wide = s.resolved.u16string();
  m.interleaved = IsAVIType2File(wide.c_str(), nullptr) == 1;
  return m;
}

AviWalkEnd AviEditor::WalkChunks(const std::function<bool(const AviChunk&)>& visit) const {
  const State& s = *state_;
  return avi::WalkRiff(s.file, s.info.size, s.name, [&visit](const avi::ChunkPlace& p) { return visit(p.chunk); });
}

namespace {

// The first chunk with the ID in the library's order (outside the media lists), and
// whether the walk was well formed.
struct Lookup {
  std::optional<avi::ChunkPlace> place;
  AviWalkEnd end;
};

Lookup FindFirst(const State& s, FourCC id) {
  Lookup found;
  found.end = avi::WalkRiff(s.file, s.info.size, s.name, [&](const avi::ChunkPlace& p) {
    if (p.chunk.id != id) return true;
    found.place = p;
    return false;
  });
  return found;
}

void RequireWellFormed(const State& s, const AviWalkEnd& end) {
  if (!end.well_formed)
    throw Error(ErrorKind::kFormat, s.name + ": malformed at offset " + std::to_string(end.offset) + ": " +
                                        end.problem + "; the file is not changed");
}

// Everything outside the payload of the "movi" lists: the form and list headers, every
// chunk the library may rewrite, release or claim, and the sizes it may grow. The
// media itself is never copied.
std::vector<avi::ByteRange> EditableRanges(const State& s) {
  std::vector<avi::ByteRange> ranges;
  uint64_t from = 0;
  const AviWalkEnd end = avi::WalkRiff(s.file, s.info.size, s.name, [&](const avi::ChunkPlace& p) {
    if (p.chunk.listType != avi::kMoviList) return true;
    const uint64_t payload = p.chunk.offset + avi::kListHeaderSize;
    if (payload > from) ranges.push_back({from, payload - from});
    from = p.chunk.offset + avi::kChunkHeaderSize + p.chunk.size;
    return true;
  });
  RequireWellFormed(s, end);
  if (s.info.size > from) ranges.push_back({from, s.info.size - from});
  return ranges;
}

void RequireWrite(const State& s) {
  if (s.access != AviEditor::Access::kWrite)
    throw Error(ErrorKind::kArgument, s.name + ": the editor was opened for reading only");
}

// One journaled edit: change runs the library's writes and its read-back; any error
// rolls the file back before it goes on to the caller.
void Transact(State& s, const std::function<void()>& change) {
  RefreshInfo(s);
  const std::vector<avi::ByteRange> ranges = EditableRanges(s);
  avi::WriteJournal(s.target, ranges);
  // Once the journal is gone the edit has committed, whatever failed after that.
  auto roll_back = [&s] { return avi::RecoverFromJournal(s.target) != AviRecovery::kNone; };
  try {
    change();
    if (int error = Files().sync(s.file)) ThrowSystemError(s.name + ": cannot sync the file", error);
    avi::CommitJournal(s.target);
  } catch (const Error& e) {
    const bool undone = roll_back();
    const char* outcome = undone ? "; the file is unchanged" : "; the change is made but may not last a crash";
    throw Error(e.kind(), std::string(e.what()) + outcome, e.code());
  } catch (...) {
    roll_back();
    throw;
  }
  RefreshInfo(s);
}

}  // namespace

std::vector<uint8_t> AviEditor::GetChunk(FourCC id) const {
  const State& s = *state_;
  CheckDataChunkId(id);
  const Lookup found = FindFirst(s, id);
  if (!found.place) {
    if (!found.end.well_formed)
      throw Error(ErrorKind::kFormat, s.name + ": holds no chunk " + avi::Quoted(id) +
                                          " before it turns malformed at offset " + std::to_string(found.end.offset) +
                                          ": " + found.end.problem);
    throw Error(ErrorKind::kFormat, s.name + ": holds no chunk " + avi::Quoted(id));
  }
  const AviChunk& c = found.place->chunk;
  if (c.offset + avi::kChunkHeaderSize + c.size > s.info.size)
    throw Error(ErrorKind::kFormat, s.name + ": chunk " + avi::Quoted(id) + " at offset " + std::to_string(c.offset) +
                                        " claims " + std::to_string(c.size) + " bytes but the file ends at " +
                                        std::to_string(s.info.size));
  uint32_t size = 0;
  if (vfwGetMetaData(s.handle(), id, nullptr, &size) != 0 || size != c.size)
    throw Error(ErrorKind::kFormat,
                s.name + ": the library does not find chunk " + avi::Quoted(id) + " where the walk does");
  std::vector<uint8_t> data(size);
  uint32_t capacity = size;
  if (size != 0 && vfwGetMetaData(s.handle(), id, data.data(), &capacity) != 0)
    throw Error(ErrorKind::kFormat, s.name + ": the data of chunk " + avi::Quoted(id) + " cannot be read");
  return data;
}

void AviEditor::Set(const AviChanges& changes) {
  State& s = *state_;
  RequireWrite(s);
  CheckChanges(changes);
  Transact(s, [&] {
    const bool time_data =
        changes.timecode || changes.alternateTimecode || changes.reel || changes.alternateReel || changes.comment;
    if (time_data) {
      // The library writes reel names and the comment on every call, so what is not
      // changed is read under the lock and written back as it is.
      const AviMetadata now = Read();
      TimeDataRecord record{};
      FillField(record.originalTimecode, kTimecodeWidth, changes.timecode.value_or(now.timecode));
      FillField(record.alternateTimecode, kTimecodeWidth, changes.alternateTimecode.value_or(now.alternateTimecode));
      FillField(record.originalReelName, kReelWidth, changes.reel.value_or(now.reel));
      FillField(record.alternateReelName, kReelWidth, changes.alternateReel.value_or(now.alternateReel));
      FillField(record.comment, kCommentWidth, changes.comment.value_or(now.comment));
      record.originalTs = now.timecodeTs;
      record.originalTz = now.timecodeTz;
      record.alternateTs = now.alternateTs;
      record.alternateTz = now.alternateTz;
      if (vfwAddTimeData(s.handle(), &record) != 0)
        throw Error(ErrorKind::kFormat, s.name + ": the library could not write the timecode data");
    }
    if (changes.pullUp && vfwSetPullUpData(s.handle(), changes.pullUp->first, changes.pullUp->second) != 0)
      throw Error(ErrorKind::kFormat, s.name + ": the library could not write the pull-up data");
    if (changes.aspect) {
      const int32_t result = vfwSetAspectData(s.handle(), changes.aspect->first, changes.aspect->second);
      if (result != 0)
        throw Error(ErrorKind::kFormat,
                    s.name + ": the library could not write the aspect data (result " + std::to_string(result) + ")");
    }
    // Some of the library's writes report no failure; what was asked must read back.
    const AviMetadata back = Read();
    if (changes.timecode) CheckStored(*changes.timecode == back.timecode, s.name, "timecode");
    if (changes.alternateTimecode)
      CheckStored(*changes.alternateTimecode == back.alternateTimecode, s.name, "alternate timecode");
    if (changes.reel) CheckStored(*changes.reel == back.reel, s.name, "reel name");
    if (changes.alternateReel) CheckStored(*changes.alternateReel == back.alternateReel, s.name, "alternate reel name");
    if (changes.comment) CheckStored(*changes.comment == back.comment, s.name, "comment");
    if (changes.pullUp) CheckStored(back.pullUp == changes.pullUp, s.name, "pull-up data");
    if (changes.aspect) CheckStored(back.aspect == changes.aspect, s.name, "aspect data");
  });
}

std::string AviEditor::PutRefusal(FourCC id) const {
  const Lookup found = FindFirst(*state_, id);
  return avi::MediaChunkReason(id, found.place);
}

void AviEditor::PutChunk(FourCC id, const std::vector<uint8_t>& data, bool force) {
  State& s = *state_;
  RequireWrite(s);
  CheckDataChunkId(id);
  if (data.size() > UINT32_MAX - avi::kListHeaderSize)
    throw Error(ErrorKind::kArgument, "chunk data: at most 4 GiB, got " + std::to_string(data.size()) + " bytes");
  if (!force) {
    const std::string reason = PutRefusal(id);
    if (!reason.empty())
      throw Error(ErrorKind::kFormat, s.name + ": refused: " + reason + " (force it only if you mean to)");
  }
  const uint32_t size = uint32_t(data.size());
  Transact(s, [&] {
    const int32_t result = vfwSetMetaData(s.handle(), id, data.data(), size);
    if (result != 0)
      throw Error(ErrorKind::kFormat, s.name + ": the library refused to store chunk " + avi::Quoted(id) + " (result " +
                                          std::to_string(result) + ")");
    uint32_t stored = 0;
    std::vector<uint8_t> back(size);
    uint32_t capacity = size;
    const bool same = vfwGetMetaData(s.handle(), id, nullptr, &stored) == 0 && stored == size &&
                      (size == 0 || (vfwGetMetaData(s.handle(), id, back.data(), &capacity) == 0 && back == data));
    CheckStored(same, s.name, "chunk " + avi::Quoted(id));
  });
}

std::vector<AviTag> AviEditor::Tags() const {
  const State& s = *state_;
  return avi::TagsOf(avi::ReadTagSpace(s.file, s.info.size, s.name).info);
}

std::optional<std::string> AviEditor::Xmp() const {
  const State& s = *state_;
  return avi::XmpOf(avi::ReadTagSpace(s.file, s.info.size, s.name));
}

void AviEditor::EditTags(const AviTagEdit& edit) {
  State& s = *state_;
  RequireWrite(s);
  CheckTagEdit(edit);
  const avi::TagSpace space = avi::ReadTagSpace(s.file, s.info.size, s.name);
  const avi::TagResult result = avi::ApplyEdit(space, edit);
  const std::vector<avi::TagWrite> writes = avi::PlanTagWrites(space, result, edit, s.name);
  Transact(s, [&] {
    for (const avi::TagWrite& w : writes)
      if (int error = Files().write_at(s.file, w.bytes.data(), w.bytes.size(), w.offset))
        ThrowSystemError(s.name + ": cannot write the tags at offset " + std::to_string(w.offset), error);
    const avi::TagSpace back = avi::ReadTagSpace(s.file, s.info.size, s.name);
    CheckStored(avi::TagsOf(back.info) == avi::TagsOf(result.info) && back.xmp == result.xmp, s.name, "tags");
  });
}

}  // namespace kestrix::media
