#include "kestrix/media/avi_editor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "avi/chunk_walker.h"
#include "avi/edit_rules.h"
#include "avi/info_tags.h"
#include "avi/rollback_journal.h"
#include "avi/tag_rewrite.h"
#include "kestrix.h"
#include "kestrix/media/error.h"
#include "kestrix/media/output_file.h"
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
  std::string note;     // a journal opening found and left alone, and why
  std::string warning;  // what the last edit warns of
  avi::JournalTarget target;

  EditorState() = default;
  ~EditorState() {
    if (file != platform::kNoFile) Files().close(file);  // closing drops the lock
  }
  // A copy would close the same handle a second time, so copying is ruled out.
  EditorState(const EditorState&) = delete;
  EditorState& operator=(const EditorState&) = delete;
  KelFile handle() const { return static_cast<KelFile>(file); }
};

}  // namespace avi

using State = avi::EditorState;

namespace {

// Keeps s.info and the journal target's copy in step; the journal calls see only the target.
void RefreshInfo(State& s) {
  if (int error = Files().stat(s.file, &s.info)) ThrowSystemError(s.name + ": cannot read the file's size", error);
  s.target.info = s.info;
}

void Lock(const State& s, platform::LockKind kind, bool wait) {
  const int error = Files().lock(s.file, kind, wait);
  // A lock held by someone else becomes kBusy, which lets a caller tell "try again later" from a
  // real system failure.
  if (error == EWOULDBLOCK)
    throw Error(ErrorKind::kBusy, s.name + ": busy: another editor is changing the file", error);
  if (error != 0) ThrowSystemError(s.name + ": cannot lock the file", error);
}

// Looks at bytes 0-3 and 8-11 only. The size field between them is not judged here but by the
// walk. A file shorter than the header fails as a format error, not as a read error.
void RequireAviForm(const State& s) {
  uint8_t header[avi::kListHeaderSize] = {};
  size_t got = 0;
  if (int error = Files().read_at(s.file, header, sizeof header, 0, &got))
    ThrowSystemError(s.name + ": cannot read the file", error);
  if (got < sizeof header || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "AVI ", 4) != 0)
    throw Error(ErrorKind::kFormat, s.name + ": not an AVI file (it does not start with a RIFF \"AVI \" form)");
}

// Stops at the first zero or at width, so a field that fills its whole width needs no terminator.
std::string TextOf(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// Clears the field first so that no old bytes stay behind a shorter text: "ab" in a field of 4
// gives a, b, 0, 0. Text longer than width is cut, and text of exactly width bytes leaves no
// terminator.
void FillField(char* field, size_t width, const std::string& text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// Throws inside Transact's change function, so a mismatch also rolls the file back.
void CheckStored(bool same, const std::string& name, const std::string& what) {
  if (!same) throw Error(ErrorKind::kFormat, name + ": the " + what + " did not read back as written");
}

}  // namespace

namespace {

// Opens the file itself (links followed) and finds where its journal lies. Recovery
// alone may settle for reading when writing is refused: only a journal that must be
// played back needs a handle that writes, and it says so.
void OpenFile(State& s, const fs::path& path, AviEditor::Access access, bool read_will_do = false) {
  s.path = path;
  s.name = PathText(path);
  s.access = access;
  const bool write = access == AviEditor::Access::kWrite;
  int error = Files().open(path, write ? platform::OpenMode::kReadWrite : platform::OpenMode::kRead, &s.file);
  s.target.writable = write;
  if (error != 0 && write && read_will_do && (error == EACCES || error == EPERM || error == EROFS)) {
    error = Files().open(path, platform::OpenMode::kRead, &s.file);
    s.target.writable = false;
  }
  if (error != 0) {
    s.file = platform::kNoFile;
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

// A rewrite renames a copy over the file while other editors may be waiting for its
// lock; each must then edit the copy, not the old file left without a name.
constexpr int kReopenAttempts = 8;

bool StillNamed(const State& s) {
  platform::FileInfo named;
  return Files().stat_name(s.resolved, &named) == 0 && named.volume == s.info.volume && named.id == s.info.id;
}

// Opens and locks the file the name reaches once the lock is held.
void OpenLocked(State& s, const fs::path& path, AviEditor::Access access, platform::LockKind kind, bool wait,
                bool read_will_do = false) {
  for (int attempt = 1;; ++attempt) {
    OpenFile(s, path, access, read_will_do);
    Lock(s, kind, wait);
    if (StillNamed(s)) return;
    Files().close(s.file);
    s.file = platform::kNoFile;
    if (attempt == kReopenAttempts)
      throw Error(ErrorKind::kBusy, s.name + ": busy: the file was replaced again and again while waiting for it",
                  EWOULDBLOCK);
  }
}

}  // namespace

namespace {

// A reader that finds a journal it may not apply reads on with a note: the journal is
// no evidence of an interrupted edit of this file. One to play back or remove needs
// the exclusive lock; a live editor would hold it, so such a journal was left by one
// that was interrupted. A journal that holds no before-image leaves the file whole, so
// a reader who may not remove it reads on too.
void RecoverForReading(State& s, bool wait) {
  AviRecovery found;
  try {
    found = avi::ExamineJournal(s.target);
  } catch (const avi::JournalRefused& e) {
    s.note = e.what();
    return;
  }
  if (found == AviRecovery::kNone) return;
  Files().unlock(s.file);
  try {
    s.recovery = AviEditor::Recover(s.path, wait);
  } catch (const avi::JournalRefused& e) {
    s.note = e.what();
  } catch (const Error& e) {
    if (found != AviRecovery::kDiscarded || e.kind() != ErrorKind::kSystem) throw;
    s.note = e.what();
  }
  Lock(s, platform::LockKind::kShared, wait);
}

}  // namespace

AviEditor::AviEditor(const fs::path& path, Access access, bool wait) : state_(std::make_unique<avi::EditorState>()) {
  State& s = *state_;
  const bool write = access == Access::kWrite;
  OpenLocked(s, path, access, write ? platform::LockKind::kExclusive : platform::LockKind::kShared, wait);
  // Root may open any file for writing; a file that no one may write is refused all the
  // same, before anything is written.
  if (write && s.info.read_only)
    throw Error(ErrorKind::kSystem, s.name + ": the file is read-only; nothing was written", EACCES);
  if (write) {
    s.recovery = avi::RecoverFromJournal(s.target);
  } else {
    RecoverForReading(s, wait);
  }
  RefreshInfo(s);
  RequireAviForm(s);
}

// Defaulted here, where EditorState is a complete type, as unique_ptr needs for deletion. A
// moved-from editor holds a null state_, so it may only be destroyed or assigned to.
AviEditor::~AviEditor() = default;
AviEditor::AviEditor(AviEditor&&) noexcept = default;
AviEditor& AviEditor::operator=(AviEditor&&) noexcept = default;

// Rolling back restores what the file held, so it is done also on a read-only file.
AviRecovery AviEditor::Recover(const fs::path& path, bool wait) {
  State s;
  OpenLocked(s, path, Access::kWrite, platform::LockKind::kExclusive, wait, true);
  return avi::RecoverFromJournal(s.target);
}

std::optional<std::string> AviEditor::Discard(const fs::path& path, bool wait) {
  State s;
  OpenLocked(s, path, Access::kRead, platform::LockKind::kExclusive, wait);
  std::string what;
  if (!avi::DiscardJournal(s.target, &what)) return std::nullopt;
  return what;
}

const fs::path& AviEditor::path() const { return state_->path; }
const fs::path& AviEditor::journal_path() const { return state_->target.journal; }
AviRecovery AviEditor::recovery() const { return state_->recovery; }
const std::string& AviEditor::recovery_note() const { return state_->note; }
const std::string& AviEditor::warning() const { return state_->warning; }

namespace {

// The library takes UTF-16 names; a POSIX name that is not UTF-8 has none, and the file
// is then reached by the name of the open handle.
std::u16string LibraryName(const State& s) {
  try {
    return s.resolved.u16string();
  } catch (const std::exception&) {
    const fs::path open = Files().open_file_name(s.file);
    if (open.empty())
      throw Error(ErrorKind::kFormat, s.name + ": the library cannot open a file of this name (it is not UTF-8)");
    return open.u16string();
  }
}

}  // namespace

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
  m.interleaved = IsAVIType2File(LibraryName(s).c_str(), nullptr) == 1;
  return m;
}

// The visitor returns false to stop early; the result then covers only the part walked so far.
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

// Stops at the first match, so end says nothing about the file behind the chunk found. The walk
// calls the visitor before it checks a chunk's claimed size against its list, so the place
// returned may overrun; GetChunk checks for that itself.
Lookup FindFirst(const State& s, FourCC id) {
  Lookup found;
  found.end = avi::WalkRiff(s.file, s.info.size, s.name, [&](const avi::ChunkPlace& p) {
    if (p.chunk.id != id) return true;
    found.place = p;
    return false;
  });
  return found;
}

// Needed before an edit: after a malformed spot the walk's positions cannot be relied on to tell
// media from editable bytes.
void RequireWellFormed(const State& s, const AviWalkEnd& end) {
  if (!end.well_formed)
    throw Error(ErrorKind::kFormat, s.name + ": malformed at offset " + std::to_string(end.offset) + ": " +
                                        end.problem + "; the file is not changed");
}

// What an edit may change below the file's old length besides every header: the data
// of the chunks with these IDs (where the library's calls write) and these bytes (where
// the engine writes itself).
struct EditScope {
  std::vector<FourCC> chunks;
  std::vector<avi::ByteRange> bytes;
};
// nullopt: anything outside the media lists.
using ChunkWrites = std::optional<EditScope>;

// In file order, apart, within the file.
std::vector<avi::ByteRange> Merged(std::vector<avi::ByteRange> ranges, uint64_t file_size) {
  std::sort(ranges.begin(), ranges.end(), [](const avi::ByteRange& a, const avi::ByteRange& b) {
    return a.offset < b.offset;
  });
  std::vector<avi::ByteRange> merged;
  for (const avi::ByteRange& r : ranges) {
    const uint64_t from = r.offset, to = std::min(file_size, r.offset + r.length);
    if (to <= from) continue;
    if (!merged.empty() && merged.back().offset + merged.back().length >= from) {
      const uint64_t end = std::max(to, merged.back().offset + merged.back().length);
      merged.back().length = end - merged.back().offset;
    } else {
      merged.push_back({from, to - from});
    }
  }
  return merged;
}

// What the library's writes can change, found from its placement rules: every form,
// list and chunk header (sizes grow, released chunks are renamed "JUNQ", an old "Tdat"
// list becomes "JUNK"), the data of the chunks it rewrites in place, and the free
// "JUNQ" chunks of an "AVI " form that a new chunk may claim. What it places past the
// file's end goes with the truncation to the old length. A list too deep to walk is
// kept whole. An index, the media and everything else no call writes are not copied,
// so an edit costs the same on a file with a large index.
std::vector<avi::ByteRange> EditableRanges(const State& s, const ChunkWrites& writes) {
  std::vector<avi::ByteRange> ranges = writes ? writes->bytes : std::vector<avi::ByteRange>();
  const AviWalkEnd end = avi::WalkRiff(s.file, s.info.size, s.name, [&](const avi::ChunkPlace& p) {
    const AviChunk& c = p.chunk;
    const bool container = c.id == kRiffId || c.id == kListId;
    const uint64_t header = container ? avi::kListHeaderSize : avi::kChunkHeaderSize;
    const uint64_t extent = std::min<uint64_t>(c.offset + avi::kChunkHeaderSize + c.size + (c.size & 1), s.info.size);
    const bool media = container && c.listType == avi::kMoviList;
    const bool unwalked = container && !media && c.depth >= kMaxNesting;
    const bool claimable = c.id == avi::kJunqId && c.depth == 1 && p.parent_type == avi::kAviForm;
    const bool written = !container && (!writes || claimable ||
                                        std::find(writes->chunks.begin(), writes->chunks.end(), c.id) !=
                                            writes->chunks.end());
    const uint64_t to = written || unwalked || (!writes && !media && !container) ? extent : c.offset + header;
    ranges.push_back({c.offset, to - c.offset});
    return true;
  });
  RequireWellFormed(s, end);
  return Merged(std::move(ranges), s.info.size);
}

// A few KiB of the media at its start, middle and end: bytes no edit writes, which
// still hash the same only when the file holds the media the edit began with. A file
// without media is sampled in the bytes the journal does not hold.
std::vector<avi::ByteRange> MediaSamples(const State& s, const std::vector<avi::ByteRange>& journaled) {
  std::vector<avi::ByteRange> media;
  avi::WalkRiff(s.file, s.info.size, s.name, [&](const avi::ChunkPlace& p) {
    const AviChunk& c = p.chunk;
    const uint64_t from = c.offset + avi::kListHeaderSize;
    const uint64_t to = std::min<uint64_t>(c.offset + avi::kChunkHeaderSize + c.size, s.info.size);
    if (c.id == kListId && c.listType == avi::kMoviList && to > from) media.push_back({from, to - from});
    return true;
  });
  if (media.empty()) media = avi::Unjournaled(journaled, s.info.size);
  std::vector<avi::ByteRange> samples;
  if (media.empty()) return samples;
  const avi::ByteRange& first = media.front();
  const avi::ByteRange& last = media.back();
  const avi::ByteRange& middle = media[media.size() / 2];
  auto take = [&samples](const avi::ByteRange& in, uint64_t at) {
    const uint64_t length = std::min(avi::kSampleSize, in.length);
    const uint64_t offset = in.offset + std::min(at, in.length - length);
    if (samples.empty() || samples.back().offset + samples.back().length <= offset) samples.push_back({offset, length});
  };
  take(first, 0);
  take(middle, middle.length / 2);
  take(last, last.length);
  return samples;
}

void RequireWrite(const State& s) {
  if (s.access != AviEditor::Access::kWrite)
    throw Error(ErrorKind::kArgument, s.name + ": the editor was opened for reading only");
}

// One journaled edit: change runs the library's writes and its read-back; any error
// rolls the file back before it goes on to the caller. writes says what change may
// write into (nullopt: anything outside the media lists). The commit is the
// journal's deletion: once it is gone the edit is made, and what fails after it is
// only a warning.
void Transact(State& s, const std::function<void()>& change, const ChunkWrites& writes = std::nullopt) {
  RefreshInfo(s);
  s.warning.clear();
  const std::vector<avi::ByteRange> ranges = EditableRanges(s, writes);
  avi::WriteJournal(s.target, ranges, MediaSamples(s, ranges));
  try {
    change();
    // The library flushes the file but keeps a failure to itself; this sync is the one
    // whose answer is checked before the journal goes (after the library's flush it
    // has little left to write). The new bytes and the file's length must last before
    // the journal that can undo them goes; its times need not, so the file system's
    // own journal is not committed for them.
    if (int error = Files().sync_data(s.file)) ThrowSystemError(s.name + ": cannot sync the file", error);
  } catch (const Error& e) {
    avi::RecoverFromJournal(s.target);
    throw Error(e.kind(), std::string(e.what()) + "; the file is unchanged", e.code());
  } catch (...) {
    avi::RecoverFromJournal(s.target);
    throw;
  }
  try {
    s.warning = avi::CommitJournal(s.target);
  } catch (const Error& e) {
    avi::RecoverFromJournal(s.target);
    throw Error(e.kind(), std::string(e.what()) + "; the file is unchanged", e.code());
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
  // FindFirst stopped at this chunk before its size was checked. Testing it here keeps a false
  // size from deciding how much memory is allocated below.
  if (c.offset + avi::kChunkHeaderSize + c.size > s.info.size)
    throw Error(ErrorKind::kFormat, s.name + ": chunk " + avi::Quoted(id) + " at offset " + std::to_string(c.offset) +
                                        " claims " + std::to_string(c.size) + " bytes but the file ends at " +
                                        std::to_string(s.info.size));
  uint32_t size = 0;
  // With a null buffer the call only reports the size. Comparing it with the walk's makes sure
  // that both mean the same chunk before its data is returned.
  if (vfwGetMetaData(s.handle(), id, nullptr, &size) != 0 || size != c.size)
    throw Error(ErrorKind::kFormat,
                s.name + ": the library does not find chunk " + avi::Quoted(id) + " where the walk does");
  std::vector<uint8_t> data(size);
  uint32_t capacity = size;
  // An empty chunk skips the second call, since data() of an empty vector may be null and would
  // ask for the size again.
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
  }, EditScope{avi::MetadataChunkIds(), {}});
}

// Gives an empty text when the chunk may be stored. The place is empty when the file holds no such
// chunk, and that is passed on as well.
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
  }, EditScope{{id}, {}});
}

std::vector<AviTag> AviEditor::Tags() const {
  const State& s = *state_;
  return avi::TagsOf(avi::ReadTagSpace(s.file, s.info.size, s.name).info);
}

std::optional<std::string> AviEditor::Xmp() const {
  const State& s = *state_;
  return avi::XmpOf(avi::ReadTagSpace(s.file, s.info.size, s.name));
}

namespace {

// The tags as the file holds them and as the edit leaves them.
struct TagPlan {
  avi::TagSpace space;
  avi::TagResult result;
};

TagPlan PlanTags(const State& s, const AviTagEdit& edit) {
  TagPlan plan{avi::ReadTagSpace(s.file, s.info.size, s.name), {}};
  plan.result = avi::ApplyEdit(plan.space, edit);
  return plan;
}

void CheckTagsStored(const State& s, const avi::TagResult& result, const std::string& what) {
  const avi::TagSpace back = avi::ReadTagSpace(s.file, s.info.size, s.name);
  CheckStored(avi::TagsOf(back.info) == avi::TagsOf(result.info) && back.xmp == result.xmp, s.name, what);
}

// Whether the file holds every write's bytes already.
bool AlreadyWritten(const State& s, const std::vector<avi::TagWrite>& writes) {
  std::vector<uint8_t> held;
  for (const avi::TagWrite& w : writes) {
    held.resize(w.bytes.size());
    size_t got = 0;
    if (Files().read_at(s.file, held.data(), held.size(), w.offset, &got) != 0 || got != held.size() ||
        held != w.bytes)
      return false;
  }
  return true;
}

}  // namespace

void AviEditor::EditTags(const AviTagEdit& edit) {
  State& s = *state_;
  RequireWrite(s);
  CheckTagEdit(edit);
  const TagPlan plan = PlanTags(s, edit);
  const std::vector<avi::TagWrite> writes = avi::PlanTagWrites(plan.space, plan.result, edit, s.name);
  // An edit that changes no byte (the tags set to what they are) needs no journal and
  // no sync: the file is as durable as it was.
  s.warning.clear();
  if (AlreadyWritten(s, writes)) return;
  EditScope scope;
  for (const avi::TagWrite& w : writes) scope.bytes.push_back({w.offset, w.bytes.size()});
  Transact(s, [&] {
    for (const avi::TagWrite& w : writes)
      if (int error = Files().write_at(s.file, w.bytes.data(), w.bytes.size(), w.offset))
        ThrowSystemError(s.name + ": cannot write the tags at offset " + std::to_string(w.offset), error);
    CheckTagsStored(s, plan.result, "tags");
  }, scope);
}

bool AviEditor::TagsFit(const AviTagEdit& edit) const {
  const TagPlan plan = PlanTags(*state_, edit);
  return avi::TagSpaceFits(plan.space, plan.result, edit);
}

void AviEditor::RewriteTags(const AviTagEdit& edit) {
  State& s = *state_;
  RequireWrite(s);
  CheckTagEdit(edit);
  const TagPlan plan = PlanTags(s, edit);
  OutputFile copy(s.resolved);
  avi::WriteRetaggedCopy(s.file, s.info.size, s.name, plan.space, plan.result,
                         [&copy](const uint8_t* data, size_t size) { copy.Write(data, size); });
  // POSIX renames the copy over the file while its lock is held. Windows renames
  // nothing over an open file, so the handle and its lock go first; an editor that opens
  // the file in between makes the rename fail, and its edit stands.
  const fs::path path = s.path;
  if (!Files().replaces_open_files) {
    Files().close(s.file);
    s.file = s.target.file = platform::kNoFile;
  }
  try {
    copy.Commit();
  } catch (...) {
    if (state_->file == platform::kNoFile) *this = AviEditor(path, Access::kWrite);
    throw;
  }
  // The lock held so far is on the replaced file; the copy is locked the same way.
  *this = AviEditor(path, Access::kWrite);
  CheckTagsStored(*state_, plan.result, "tags of the copy");
}

}  // namespace kestrix::media
