// The in-place AVI editor: the library's metadata inside an AVI file read and changed
// where the file lies, at a cost that does not grow with the media.
//
//   AviEditor editor("clip.avi", AviEditor::Access::kWrite);
//   AviChanges changes;
//   changes.comment = "take 3";
//   editor.Set(changes);  // journaled: the file ends up old or new, never between
//
// Every change is one transaction with a rollback journal beside the file
// ("clip.avi.kestrix-journal"): the before-image of what the edit's writes can change,
// the file's length and hashes of samples of its media are written there and made
// durable, then the library writes, the values are read back, the file is made
// durable, and deleting the journal commits. Opening a file first rolls back a journal
// left by an edit that was interrupted, so after a crash at any moment the file is the
// old one or the new one; a journal that is not provably this file's and this edit's
// own (see avi/rollback_journal.h) is never applied. An editor holds a
// lock on the file while it lives (shared to read, exclusive to write): two editors
// never interleave their changes. One editor holds one file handle, so it is used by one
// thread at a time; editors in different threads or processes are independent.
//
// Errors are kestrix::media::Error: kFormat for files that are no AVI or are malformed
// (the message names the offset), or changes the library refused; kSystem with errno;
// kArgument for bad values; kBusy when the file is locked and waiting was not asked for.
#ifndef KESTRIX_MEDIA_AVI_EDITOR_H
#define KESTRIX_MEDIA_AVI_EDITOR_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/avi.h"
#include "kestrix/media/avi_tags.h"
#include "kestrix/media/text.h"

namespace kestrix::media {

namespace avi {
struct EditorState;
}

FourCC MakeFourCC(const char (&text)[5]);

using ValuePair = std::pair<uint32_t, uint32_t>;

struct AviMetadata {
  std::string timecode, alternateTimecode;
  uint32_t timecodeTs = 0, timecodeTz = 0, alternateTs = 0, alternateTz = 0;
  std::string reel, alternateReel;
  std::string comment;
  std::optional<ValuePair> pullUp;
  std::optional<ValuePair> aspect;
  bool interleaved = false;  // the first stream is interleaved audio-video ("iavs")
};

// What Set changes; what is not given keeps what the file holds.
struct AviChanges {
  std::optional<std::string> timecode, alternateTimecode, reel, alternateReel, comment;
  std::optional<ValuePair> pullUp, aspect;
};

// The widths of the library's fields; longer texts are kArgument.
inline constexpr size_t kTimecodeWidth = 18;
inline constexpr size_t kReelWidth = 40;
inline constexpr size_t kCommentWidth = 256;

// One chunk as the walk meets it: file order, each container before its contents. A
// "movi" list is one entry whose contents are not walked.
inline constexpr FourCC kRiffId = 0x46464952;  // "RIFF"
inline constexpr FourCC kListId = 0x5453494C;  // "LIST"

struct AviChunk {
  FourCC id = 0;
  FourCC listType = 0;  // kRiffId and kListId only
  uint64_t offset = 0;  // of the chunk's header
  uint32_t size = 0;    // the size field
  int depth = 0;        // 0 for a top-level form
};

// How a walk ended: complete, or at the first place where the file stops being well
// formed (the chunks before it were delivered).
struct AviWalkEnd {
  bool well_formed = true;
  uint64_t offset = 0;  // where the problem lies
  std::string problem;  // "chunk "abcd" claims 4000 bytes but its list ends at 320", ...
  // The first list met at kMaxNesting levels deep, listed without its contents.
  std::optional<uint64_t> nesting_cut;
};

// The walk's limits: a real AVI file holds a few dozen chunks outside its media lists,
// so these are a hostile file's doing. More chunks than kMaxChunks is kFormat (the
// library's own walk gives up there too); lists nested deeper than kMaxNesting are
// listed without their contents.
inline constexpr size_t kMaxChunks = KX_AVI_MAX_CHUNKS;
inline constexpr int kMaxNesting = 64;

// What opening did about a journal it found.
enum class AviRecovery {
  kNone,        // there was none
  kRolledBack,  // an interrupted edit was undone: the file is as it was before it
  kDiscarded,   // an unfinished journal (the edit had not begun) was removed
};

class AviEditor {
 public:
  enum class Access { kRead, kWrite };

  // Opens the file (symbolic links followed), refusing anything but a regular file
  // without blocking, and refusing a read-only file for kWrite before anything is
  // written; takes the lock (waiting for another editor unless wait is false, then
  // kBusy); rolls back a journal found beside it; checks for a RIFF "AVI " form.
  AviEditor(const std::filesystem::path& path, Access access, bool wait = true);
  ~AviEditor();
  AviEditor(const AviEditor&) = delete;
  AviEditor& operator=(const AviEditor&) = delete;
  AviEditor(AviEditor&&) noexcept;  // a moved-from editor may only be assigned or destroyed
  AviEditor& operator=(AviEditor&&) noexcept;

  // Only the journal work: rolls back or removes a journal of path and says which. A
  // journal it may not apply (another account's, or of an earlier file of this name, or
  // not as an edit writes one) is left with the file untouched: kFormat, saying why.
  static AviRecovery Recover(const std::filesystem::path& path, bool wait = true);

  // Removes whatever lies at the journal's name, without applying it, once the user has
  // decided; says what it was, or nullopt when there was nothing. A folder is refused.
  static std::optional<std::string> Discard(const std::filesystem::path& path, bool wait = true);

  const std::filesystem::path& path() const;
  const std::filesystem::path& journal_path() const;
  AviRecovery recovery() const;  // what opening did
  // A journal that opening for reading found and left alone, and why; empty when none.
  // (Opening for writing throws instead: an edit cannot journal past it.)
  const std::string& recovery_note() const;
  // What the last edit warns of though it is made (its commit may not last a crash
  // when the folder could not be synced); empty when nothing.
  const std::string& warning() const;

  AviMetadata Read() const;

  // Calls visit for each chunk in file order, reading only chunk headers; visit returns
  // false to stop. Memory does not grow with the file.
  AviWalkEnd WalkChunks(const std::function<bool(const AviChunk&)>& visit) const;

  // The data of the first chunk with this ID (the library's lookup: any depth, outside
  // the media lists), its claimed size held against the file before anything is read.
  std::vector<uint8_t> GetChunk(FourCC id) const;

  // Applies the changes in one transaction and reads them back; on any failure the file
  // is rolled back byte for byte before the error is thrown. Needs Access::kWrite.
  void Set(const AviChanges& changes);

  // Stores data as the first chunk with this ID, in one transaction. Chunks that
  // describe the media (stream headers and formats, indexes, media data, anything in
  // "hdrl" or "movi", INFO tags in their list) are refused with kFormat unless force.
  void PutChunk(FourCC id, const std::vector<uint8_t>& data, bool force = false);

  // Why PutChunk refuses this ID in this file without force, or empty.
  std::string PutRefusal(FourCC id) const;

  // The INFO tags in file order (of a repeated ID the last, as FFmpeg reads them) and
  // the XMP packet, if any.
  std::vector<AviTag> Tags() const;
  std::optional<std::string> Xmp() const;

  // Applies the edit in one transaction, in the tag space in front of the media list
  // (see avi_tags.h), and reads the tags back. Too little room there is kFormat, naming
  // the bytes needed and free; nothing is written then. Needs Access::kWrite.
  void EditTags(const AviTagEdit& edit);
  // Whether EditTags finds room for the edit in place.
  bool TagsFit(const AviTagEdit& edit) const;
  // For when that room is too small: copies the file once, streaming, with the edit
  // applied and 4 KiB of JUNK after the tags for later edits; the media moves, and every
  // index offset the move changes is rewritten. The copy is written beside the file and
  // renamed over it (OutputFile: the file gets a new inode, its mode kept); the editor
  // then holds the new file, whose tags it reads back. Needs Access::kWrite.
  void RewriteTags(const AviTagEdit& edit);

 private:
  std::unique_ptr<avi::EditorState> state_;
};

// The value checks Set applies, for callers that want them before opening a file: a
// timecode is HH:MM:SS:FF (";" or "." before the frames for drop-frame), hours below
// 24, minutes and seconds below 60; an aspect has two terms above 0. Throw kArgument.
void CheckTimecode(const std::string& text, const std::string& what);
void CheckAspect(const ValuePair& aspect);
// All of Set's checks: the texts' widths, the timecodes and the aspect.
void CheckChanges(const AviChanges& changes);
// Containers ("RIFF", "LIST", "movi", 0) hold chunks and cannot be read or stored as
// data: kArgument.
void CheckDataChunkId(FourCC id);

}  // namespace kestrix::media

#endif
