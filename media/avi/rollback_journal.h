// The rollback journal of one edit, kept beside the file the way SQLite keeps its
// "-journal": the file's length and the before-image of every byte range the edit may
// change, with a checksum over all of it. The order of writes is what makes an edit
// atomic: the journal is written and made durable (with its folder's entry) before the
// file is touched; the file's changes are made durable before the journal is deleted;
// deleting it is the commit.
//
// A journal is played back only when it provably belongs to this file and this edit.
// SQLite calls a journal hot when it exists, is not empty, no other connection holds
// the database's write lock, and its header (magic, nonce, the database's size) reads
// whole; it opens it without following links and creates it with the database's
// owner and mode. Here, besides: the journal is a regular file of one name, owned by
// the file's owner or by the user running the edit, writable by no one else, in a
// folder where no one else can put a name in its place; it names the file's volume and
// id; its size is what its table of ranges says before its checksum is read; every
// range lies inside the file's old length, in order and apart; and sample bytes of the
// media, which no edit writes, still hash as they did when the edit began. A journal
// that fails a check of who made it or of what file it is for is left alone with a
// message; one that was cut short (its header is written last) or is empty holds no
// before-image the file depends on, since the file is touched only once the journal is
// durable, and is removed.
//
// Layout, all numbers little-endian:
//   header  8 bytes magic "KXJRNL2\n", 8 range count, 8 sample count, 8 file length,
//           8 volume, 8 file id, 8 checksum (FNV-1a 64 of the 48 header bytes before it
//           and everything after the header)
//   table   per range 8 offset, 8 length; per sample 8 offset, 8 length, 8 FNV-1a 64
//   images  each range's bytes as the file held them, in the table's order
#ifndef KESTRIX_MEDIA_AVI_ROLLBACK_JOURNAL_H
#define KESTRIX_MEDIA_AVI_ROLLBACK_JOURNAL_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/media/avi_editor.h"
#include "kestrix/media/error.h"
#include "platform/file_calls.h"

namespace kestrix::media::avi {

struct ByteRange {
  uint64_t offset = 0, length = 0;
};

// At most this many samples of a few KiB each identify the media.
inline constexpr size_t kMaxSamples = 8;
inline constexpr uint64_t kSampleSize = 4096;

// What the journal is held against: a journal of another file is never applied.
struct JournalTarget {
  platform::OsFile file = platform::kNoFile;
  platform::FileInfo info;        // of the file as the edit begins
  std::filesystem::path journal;  // beside the file
  std::string name;               // the file's name in messages
  bool writable = true;           // file was opened for writing
};

// A journal that is not applied and not removed, and why; the file is untouched.
class JournalRefused : public Error {
 public:
  explicit JournalRefused(const std::string& message) : Error(ErrorKind::kFormat, message) {}
};

// The bytes below length that ranges (in order and apart) leave out.
std::vector<ByteRange> Unjournaled(const std::vector<ByteRange>& ranges, uint64_t length);

// The journal's name for the file at path (symbolic links already resolved): the name
// with ".kestrix-journal" after it or, where that would pass the folder's name limit,
// the name cut short with a hash of the whole of it and ".kestrix-journal-h" after it,
// a form no name of the first kind takes.
std::filesystem::path JournalPathFor(const std::filesystem::path& file);

// Saves the before-images and the media samples' hashes and makes the journal durable.
// ranges are in file order and apart; samples lie in bytes the edit never writes.
// Throws kSystem, leaving no journal and the file untouched.
void WriteJournal(const JournalTarget& target, const std::vector<ByteRange>& ranges,
                  const std::vector<ByteRange>& samples);

// What recovery would do, found by reading alone: kNone without a journal, kDiscarded
// for one that holds no before-image the file depends on, kRolledBack for one to play
// back. Throws JournalRefused for one that is left alone, kSystem when it cannot be read.
AviRecovery ExamineJournal(const JournalTarget& target);

// Rolls the file back from a journal or removes one that holds nothing, as
// ExamineJournal finds. The caller holds the file's exclusive lock. Throws
// JournalRefused (journal and file left as they are) and kSystem when rolling back
// fails (the journal is kept, so the next opening tries again).
AviRecovery RecoverFromJournal(const JournalTarget& target);

// Removes whatever lies at the journal's name (not a folder) without applying it, and
// says what it was; false when there was nothing.
bool DiscardJournal(const JournalTarget& target, std::string* what);

// Deleting the journal commits the edit. The folder's sync after it only makes the
// commit last a crash: without it the journal may come back and the edit be rolled
// back, the file still whole. Its failure is returned as a warning, not thrown.
std::string CommitJournal(const JournalTarget& target);

}  // namespace kestrix::media::avi

#endif
