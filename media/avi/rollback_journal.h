// The rollback journal of one edit, kept beside the file the way SQLite keeps its
// "-journal": the file's length and the before-image of every byte range the edit may
// change, with a checksum over all of it. The order of writes is what makes an edit
// atomic: the journal is written and made durable (with its folder's entry) before the
// file is touched; the file's changes are made durable before the journal is deleted;
// deleting it is the commit. A complete journal found later means the edit may have
// begun and is rolled back; one that fails its checksum was cut short before the file
// was touched and is only removed.
//
// Layout, all numbers little-endian:
//   header  8 bytes magic "KXJRNL1\n", 8 range count,
//           8 file length, 8 volume, 8 file id, 8 checksum (FNV-1a 64 of the 40 header
//           bytes before it and everything after the header)
//   ranges  each 8 offset, 8 length, then length bytes as the file held them
#ifndef KESTRIX_MEDIA_AVI_ROLLBACK_JOURNAL_H
#define KESTRIX_MEDIA_AVI_ROLLBACK_JOURNAL_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/media/avi_editor.h"
#include "platform/file_calls.h"

namespace kestrix::media::avi {

struct ByteRange {
  uint64_t offset = 0, length = 0;
};

// What the journal is held against: a journal of another file is never applied.
struct JournalTarget {
  platform::OsFile file = platform::kNoFile;
  platform::FileInfo info;        // of the file as the edit begins
  std::filesystem::path journal;  // beside the file
  std::string name;               // the file's name in messages
};

// The journal's name for the file at path (symbolic links already resolved).
std::filesystem::path JournalPathFor(const std::filesystem::path& file);

// Saves the before-images and makes the journal durable. Throws kSystem, leaving no
// journal and the file untouched.
void WriteJournal(const JournalTarget& target, const std::vector<ByteRange>& ranges);

// Rolls the file back from a complete journal or removes an unfinished one; kNone when
// there is no journal. The caller holds the file's exclusive lock. Throws kFormat for a
// journal of another file (left in place) and kSystem when rolling back fails (the
// journal is kept, so the next opening tries again).
AviRecovery RecoverFromJournal(const JournalTarget& target);

// Deleting the journal commits the edit; its folder is synced so the commit lasts.
void CommitJournal(const JournalTarget& target);

// True when a journal of the file exists (without reading it).
bool JournalExists(const std::filesystem::path& journal);

}  // namespace kestrix::media::avi

#endif
