#include "avi/rollback_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "avi/little_endian.h"
#include "kestrix/media/text.h"

namespace kestrix::media::avi {
namespace {

namespace fs = std::filesystem;
using platform::Files;
using platform::OsFile;

constexpr char kMagic[8] = {'K', 'X', 'J', 'R', 'N', 'L', '2', '\n'};
constexpr size_t kRangesAt = 8, kSamplesAt = 16, kLengthAt = 24, kVolumeAt = 32, kIdAt = 40, kChecksumAt = 48;
constexpr size_t kHeaderSize = 56;
constexpr size_t kRangeEntrySize = 16, kSampleEntrySize = 24;
constexpr size_t kBlockSize = 64 * 1024;  // before-images move through one block of memory
// An edit journals at most a header and a data range per chunk outside the media.
constexpr uint64_t kMaxRanges = 2 * uint64_t(kMaxChunks) + 2;
constexpr char kJournalSuffix[] = ".kestrix-journal";
constexpr char kHashedSuffix[] = ".kestrix-journal-h";
constexpr size_t kHashDigits = 16;

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// The running hash is passed in and returned, so data hashed block by block gives the same result
// as in one piece. The product wraps modulo 2^64, as FNV-1a expects.
uint64_t Fnv(uint64_t hash, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * kFnvPrime;
  return hash;
}

// Closes a journal handle on every path.
class JournalFile {
 public:
  JournalFile() = default;
  ~JournalFile() { Close(); }
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;
  OsFile* Out() { return &file_; }
  OsFile get() const { return file_; }
  int Close() {
    if (file_ == platform::kNoFile) return 0;
    const int error = Files().close(file_);
    // The handle is forgotten even when closing fails, so a later Close or the destructor does not
    // close it a second time.
    file_ = platform::kNoFile;
    return error;
  }

 private:
  OsFile file_ = platform::kNoFile;
};

std::string JournalText(const JournalTarget& target) { return PathText(target.journal); }

[[noreturn]] void JournalWriteFailed(const JournalTarget& target, const std::string& step, int error) {
  ThrowSystemError(target.name + ": cannot " + step + " the journal " + JournalText(target) + ", so nothing was changed",
                   error);
}

// Reads exactly size bytes or fails.
bool ReadWhole(OsFile file, void* data, size_t size, uint64_t at) {
  size_t got = 0;
  return Files().read_at(file, data, size, at, &got) == 0 && got == size;
}

// The hash of size bytes of file at offset, through one block; false when they are not
// all there.
bool HashOf(OsFile file, uint64_t offset, uint64_t size, uint64_t* hash) {
  std::vector<uint8_t> block(size_t(std::min<uint64_t>(size, kBlockSize)));
  uint64_t h = kFnvOffset;
  for (uint64_t done = 0; done < size;) {
    const size_t ask = size_t(std::min<uint64_t>(block.size(), size - done));
    if (!ReadWhole(file, block.data(), ask, offset + done)) return false;
    h = Fnv(h, block.data(), ask);
    done += ask;
  }
  *hash = h;
  return true;
}

// --- who made the journal ---------------------------------------------------------------

const char* KindText(const platform::FileInfo& about) {
  if (about.link) return "a symbolic link";
  if (about.folder) return "a folder";
  return "not a regular file (a FIFO, device or socket)";
}

std::string ModeText(uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
  return text;
}

std::string DiscardHint(const JournalTarget& target) {
  return "; remove it with 'kestrix avi recover --discard " + target.name + "' once you have seen to it";
}

[[noreturn]] void Refuse(const JournalTarget& target, const std::string& why) {
  throw JournalRefused(target.name + ": the journal " + JournalText(target) + " " + why +
                       "; it is not applied and the file is untouched" + DiscardHint(target));
}

// A journal is trusted only when no other account could have made or changed it: a
// journal that another user could plant would let them write any bytes into the file
// of whoever next opens it. Why this one is not, or empty.
std::string Distrust(const JournalTarget& target, const platform::FileInfo& about) {
  if (about.link || !about.regular) return std::string("is ") + KindText(about) + ", not a journal an edit makes";
  std::string me;
  if (int error = Files().current_user(&me)) ThrowSystemError(target.name + ": cannot tell who you are", error);
  if (about.owner != target.info.owner && about.owner != me)
    return "belongs to " + Files().owner_text(about.owner) + ", neither the file's owner (" +
           Files().owner_text(target.info.owner) + ") nor you, so it may have been planted";
  if (about.links != 1) return "has " + std::to_string(about.links) + " names (hard links), so it may be another file's";
  if (about.others_may_write)
    return "may be written by accounts other than its owner " + Files().owner_text(about.owner) +
           (about.mode ? " (mode " + ModeText(about.mode) + ")" : std::string());
  platform::FolderInfo folder;
  if (int error = Files().folder_info(target.journal.parent_path(), &folder))
    ThrowSystemError(target.name + ": cannot read the folder of the journal " + JournalText(target), error);
  if (folder.others_may_add && !folder.guards_names)
    return "lies in a folder where anyone may replace it (writable by all, no sticky bit)";
  return {};
}

void RequireOwnJournal(const JournalTarget& target, const platform::FileInfo& about) {
  if (const std::string why = Distrust(target, about); !why.empty()) Refuse(target, why);
}

// --- what the journal holds -------------------------------------------------------------

struct Contents {
  uint64_t length = 0, volume = 0, id = 0;
  std::vector<ByteRange> ranges;
  std::vector<ByteRange> samples;
  std::vector<uint64_t> sample_hashes;
  uint64_t images_at = 0;  // where the first before-image starts
};

bool AllZero(const uint8_t* data, size_t size) {
  return std::all_of(data, data + size, [](uint8_t b) { return b == 0; });
}

// The checksum over everything but its own field, reading the journal through once.
bool ChecksumHolds(OsFile journal, const uint8_t* header, uint64_t size) {
  uint64_t hash = Fnv(kFnvOffset, header, kChecksumAt);
  std::vector<uint8_t> block(kBlockSize);
  for (uint64_t at = kHeaderSize; at < size;) {
    const size_t ask = size_t(std::min<uint64_t>(kBlockSize, size - at));
    if (!ReadWhole(journal, block.data(), ask, at)) return false;
    hash = Fnv(hash, block.data(), ask);
    at += ask;
  }
  return hash == Get64(header + kChecksumAt);
}

enum class Reading { kWhole, kUnfinished };

// Reads the header and the table, then holds the journal's size against what the table
// says before the checksum is read: a journal that is sparse and huge costs no more than
// its table. The header is written last, so a journal whose header is still zero, or
// that is shorter than its table says, was cut short while it was being written.
Reading ReadContents(const JournalTarget& target, OsFile journal, uint64_t size, Contents* c) {
  uint8_t header[kHeaderSize];
  if (size < kHeaderSize) return Reading::kUnfinished;
  if (!ReadWhole(journal, header, sizeof header, 0))
    ThrowSystemError(target.name + ": cannot read the journal " + JournalText(target), EIO);
  if (AllZero(header, sizeof header)) return Reading::kUnfinished;
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) Refuse(target, "is not a journal this version of Kestrix wrote");
  const uint64_t ranges = Get64(header + kRangesAt), samples = Get64(header + kSamplesAt);
  if (ranges > kMaxRanges || samples > kMaxSamples)
    Refuse(target, "lists " + std::to_string(ranges) + " ranges and " + std::to_string(samples) +
                       " samples, more than any edit makes");
  const uint64_t table = ranges * kRangeEntrySize + samples * kSampleEntrySize;
  if (size < kHeaderSize + table) return Reading::kUnfinished;
  std::vector<uint8_t> entries(static_cast<size_t>(table));
  if (!ReadWhole(journal, entries.data(), entries.size(), kHeaderSize))
    ThrowSystemError(target.name + ": cannot read the journal " + JournalText(target), EIO);
  uint64_t images = 0;
  for (uint64_t i = 0; i < ranges; ++i) {
    const uint8_t* e = entries.data() + i * kRangeEntrySize;
    const ByteRange r{Get64(e), Get64(e + 8)};
    if (r.length > UINT64_MAX - images) Refuse(target, "holds ranges longer than any file");
    images += r.length;
    c->ranges.push_back(r);
  }
  for (uint64_t i = 0; i < samples; ++i) {
    const uint8_t* e = entries.data() + ranges * kRangeEntrySize + i * kSampleEntrySize;
    c->samples.push_back({Get64(e), Get64(e + 8)});
    c->sample_hashes.push_back(Get64(e + 16));
  }
  c->images_at = kHeaderSize + table;
  if (images > UINT64_MAX - c->images_at) Refuse(target, "holds ranges longer than any file");
  const uint64_t expected = c->images_at + images;
  if (size < expected) return Reading::kUnfinished;
  if (size > expected)
    Refuse(target, "is " + std::to_string(size) + " bytes, more than the " + std::to_string(expected) +
                       " its ranges need");
  if (!ChecksumHolds(journal, header, size)) return Reading::kUnfinished;
  c->length = Get64(header + kLengthAt);
  c->volume = Get64(header + kVolumeAt);
  c->id = Get64(header + kIdAt);
  return Reading::kWhole;
}

// Every range and sample inside the old length, in order and apart, before any byte is
// written: a journal that passes its checksum may still have been made by hand.
void RequireRangesFit(const JournalTarget& target, const Contents& c) {
  if (c.length > target.info.size)
    Refuse(target, "says the file held " + std::to_string(c.length) + " bytes when the edit began, but it holds " +
                       std::to_string(target.info.size) + "; the file was replaced after the edit was interrupted");
  uint64_t end = 0;
  for (const ByteRange& r : c.ranges) {
    if (r.offset > c.length || r.length > c.length - r.offset)
      Refuse(target, "holds a range at " + std::to_string(r.offset) + " of " + std::to_string(r.length) +
                         " bytes, outside the file's old length of " + std::to_string(c.length));
    if (r.offset < end)
      Refuse(target, "holds ranges that overlap or are out of order at offset " + std::to_string(r.offset));
    end = r.offset + r.length;
  }
  for (const ByteRange& s : c.samples)
    if (s.length > kSampleSize || s.offset > c.length || s.length > c.length - s.offset)
      Refuse(target, "holds a media sample outside the file's old length");
  // Only a journal that holds every byte of the old file may do without samples.
  if (c.samples.empty() && !Unjournaled(c.ranges, c.length).empty())
    Refuse(target, "holds nothing that identifies the media of the file it was made for");
}

// The journal's idea of the file against the file: the same volume and id, and media
// bytes that no edit writes hashing as they did. A file copied or written over under
// the same name keeps its id but not its media.
void RequireSameFile(const JournalTarget& target, const Contents& c) {
  if (c.volume != target.info.volume || c.id != target.info.id)
    Refuse(target, "was made for another file of this name (another volume or file id)");
  for (size_t i = 0; i < c.samples.size(); ++i) {
    uint64_t hash = 0;
    if (!HashOf(target.file, c.samples[i].offset, c.samples[i].length, &hash) || hash != c.sample_hashes[i])
      Refuse(target, "is of an edit of other media: the file was replaced after that edit was interrupted");
  }
}

struct Examined {
  AviRecovery recovery = AviRecovery::kNone;
  Contents contents;
};

// Every check, reading alone; journal is left open for the rollback.
Examined Examine(const JournalTarget& target, JournalFile& journal) {
  Examined found;
  platform::FileInfo named;
  if (int error = Files().stat_name(target.journal, &named)) {
    // A name past the system's path limit is one no edit could have made.
    if (error == ENOENT || error == ENAMETOOLONG) return found;
    ThrowSystemError(target.name + ": cannot look at the journal " + JournalText(target), error);
  }
  RequireOwnJournal(target, named);
  if (int error = Files().open(target.journal, platform::OpenMode::kReadNotLink, journal.Out())) {
    if (error == ENOENT) return found;
    if (error == ELOOP) Refuse(target, "became a symbolic link while it was looked at");
    Refuse(target, "cannot be read (" + std::string(std::strerror(error)) + "); it belongs to " +
                       Files().owner_text(named.owner) + ", who can recover the file");
  }
  platform::FileInfo about;
  if (int error = Files().stat(journal.get(), &about))
    ThrowSystemError(target.name + ": cannot read the journal " + JournalText(target), error);
  if (about.volume != named.volume || about.id != named.id) Refuse(target, "was replaced while it was looked at");
  if (about.size == 0 || ReadContents(target, journal.get(), about.size, &found.contents) == Reading::kUnfinished) {
    found.recovery = AviRecovery::kDiscarded;
    return found;
  }
  RequireRangesFit(target, found.contents);
  RequireSameFile(target, found.contents);
  found.recovery = AviRecovery::kRolledBack;
  return found;
}

void RollBack(const JournalTarget& target, OsFile journal, const Contents& c) {
  std::vector<uint8_t> block(kBlockSize);
  uint64_t at = c.images_at;
  auto failed = [&target](const std::string& step, int error) {
    ThrowSystemError(target.name + ": rolling back an interrupted edit failed (" + step + "); the journal " +
                         JournalText(target) + " is kept and is tried again when the file is next opened",
                     error);
  };
  for (const ByteRange& r : c.ranges) {
    for (uint64_t done = 0; done < r.length;) {
      const size_t ask = size_t(std::min<uint64_t>(kBlockSize, r.length - done));
      if (!ReadWhole(journal, block.data(), ask, at)) failed("reading the journal", EIO);
      if (int error = Files().write_at(target.file, block.data(), ask, r.offset + done))
        failed("writing the file", error);
      done += ask;
      at += ask;
    }
  }
  if (int error = Files().truncate(target.file, c.length)) failed("restoring the file's length", error);
  // The old bytes and length must be durable before the journal that holds them goes
  // (the file's times need not be).
  if (int error = Files().sync_data(target.file)) failed("syncing the file", error);
}

void RemoveJournal(const JournalTarget& target) {
  if (int error = Files().remove(target.journal); error != 0 && error != ENOENT)
    ThrowSystemError(target.name + ": cannot remove the journal " + JournalText(target), error);
}

// After a rollback or a discard the folder's sync is what keeps the journal from coming
// back; a journal that came back would be found unfinished or would roll back to the
// same bytes, so a failure here loses nothing but is still reported.
void RemoveJournalDurably(const JournalTarget& target) {
  RemoveJournal(target);
  if (int error = Files().sync_folder(target.journal.parent_path()))
    ThrowSystemError(target.name + ": cannot sync the folder of the journal " + JournalText(target), error);
}

std::string HashDigits(const fs::path::string_type& name) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const uint64_t hash = Fnv(kFnvOffset, bytes, name.size() * sizeof(name[0]));
  std::string digits(kHashDigits, '0');
  for (size_t i = 0; i < kHashDigits; ++i) digits[i] = "0123456789abcdef"[(hash >> (4 * (kHashDigits - 1 - i))) & 15];
  return digits;
}

// A cut that splits no UTF-8 sequence or UTF-16 pair, so the short name stays readable.
template <class Name>
size_t CharacterCut(const Name& name, size_t at) {
  if constexpr (sizeof(name[0]) == 1) {
    while (at > 0 && (uint8_t(name[at]) & 0xC0) == 0x80) --at;
  } else {
    while (at > 0 && uint32_t(name[at]) >= 0xDC00 && uint32_t(name[at]) < 0xE000) --at;
  }
  return at;
}

}  // namespace

std::vector<ByteRange> Unjournaled(const std::vector<ByteRange>& ranges, uint64_t length) {
  std::vector<ByteRange> gaps;
  uint64_t from = 0;
  for (const ByteRange& r : ranges) {
    if (r.offset > from) gaps.push_back({from, std::min(r.offset, length) - from});
    from = std::max(from, r.offset + r.length);
    if (from >= length) return gaps;
  }
  if (length > from) gaps.push_back({from, length - from});
  return gaps;
}

fs::path JournalPathFor(const fs::path& file) {
  const fs::path folder = file.parent_path();
  const fs::path::string_type name = file.filename().native();
  const size_t limit = Files().name_limit(folder);
  if (name.size() + sizeof kJournalSuffix - 1 <= limit) return folder / (name + fs::path(kJournalSuffix).native());
  const std::string tail = "~" + HashDigits(name) + kHashedSuffix;
  const size_t keep = CharacterCut(name, limit > tail.size() ? limit - tail.size() : 0);
  return folder / (name.substr(0, keep) + fs::path(tail).native());
}

void WriteJournal(const JournalTarget& target, const std::vector<ByteRange>& ranges,
                  const std::vector<ByteRange>& samples) {
  JournalFile journal;
  // Writable by its owner alone, or recovery would refuse it.
  if (int error = Files().create_new(target.journal, target.info.mode & 0644u, journal.Out()))
    JournalWriteFailed(target, "create", error);
  try {
    if (int error = Files().adopt_owner(journal.get(), target.file)) JournalWriteFailed(target, "give away", error);
    // A journal recovery would not trust could not undo the edit: refused before the
    // file is touched (a folder anyone may write, an ACL that lets others write it).
    platform::FileInfo made;
    if (int error = Files().stat(journal.get(), &made)) JournalWriteFailed(target, "read", error);
    if (const std::string why = Distrust(target, made); !why.empty())
      throw Error(ErrorKind::kSystem,
                  target.name + ": refused to edit: its journal " + JournalText(target) + " " + why +
                      ", so an interrupted edit could not be rolled back; nothing was changed",
                  EACCES);
    std::vector<uint8_t> table(ranges.size() * kRangeEntrySize + samples.size() * kSampleEntrySize);
    uint8_t* e = table.data();
    for (const ByteRange& r : ranges) {
      Set64(e, r.offset);
      Set64(e + 8, r.length);
      e += kRangeEntrySize;
    }
    for (const ByteRange& s : samples) {
      uint64_t hash = 0;
      if (!HashOf(target.file, s.offset, s.length, &hash))
        ThrowSystemError(target.name + ": cannot read the media it is identified by", EIO);
      Set64(e, s.offset);
      Set64(e + 8, s.length);
      Set64(e + 16, hash);
      e += kSampleEntrySize;
    }
    uint8_t header[kHeaderSize] = {};
    std::memcpy(header, kMagic, sizeof kMagic);
    Set64(header + kRangesAt, ranges.size());
    Set64(header + kSamplesAt, samples.size());
    Set64(header + kLengthAt, target.info.size);
    Set64(header + kVolumeAt, target.info.volume);
    Set64(header + kIdAt, target.info.id);
    uint64_t hash = Fnv(Fnv(kFnvOffset, header, kChecksumAt), table.data(), table.size());
    // The table and the before-images go out through one block, so that the journal of
    // a small edit (a header per chunk, a list or two) takes one write, not one a range.
    std::vector<uint8_t> pending = std::move(table);
    uint64_t at = kHeaderSize;
    auto write_pending = [&] {
      if (int error = Files().write_at(journal.get(), pending.data(), pending.size(), at))
        JournalWriteFailed(target, "write", error);
      at += pending.size();
      pending.clear();
    };
    for (const ByteRange& r : ranges) {
      for (uint64_t done = 0; done < r.length;) {
        const size_t ask = size_t(std::min<uint64_t>(kBlockSize, r.length - done));
        if (!pending.empty() && pending.size() + ask > kBlockSize) write_pending();
        const size_t from = pending.size();
        pending.resize(from + ask);
        size_t got = 0;
        if (int error = Files().read_at(target.file, pending.data() + from, ask, r.offset + done, &got))
          ThrowSystemError(target.name + ": cannot read the bytes the edit may change", error);
        if (got != ask) ThrowSystemError(target.name + ": the file got shorter while it was being read", EIO);
        hash = Fnv(hash, pending.data() + from, ask);
        done += ask;
      }
    }
    if (!pending.empty()) write_pending();
    // The header goes last: until it is there the journal reads as unfinished.
    Set64(header + kChecksumAt, hash);
    if (int error = Files().write_at(journal.get(), header, sizeof header, 0))
      JournalWriteFailed(target, "write", error);
    // The before-images must be durable before the file is touched, and so must the
    // journal's name in its folder: a journal whose data lasted a crash but whose
    // entry did not would leave a half-changed file with nothing to roll it back. A
    // full sync, not one of the data alone: recovery trusts a journal by its owner and
    // mode, which adopt_owner may just have changed. The folder's sync stays even where
    // the file system commits the new name with the file (ext4, XFS): POSIX does not
    // promise it, and on ext4 it then costs little (0.08 ms against the journal's 0.44,
    // measured on an idle disk; a cache flush, 3-4 ms, on a busy one).
    if (int error = Files().sync(journal.get())) JournalWriteFailed(target, "sync", error);
    if (int error = journal.Close()) JournalWriteFailed(target, "close", error);
    if (int error = Files().sync_folder(target.journal.parent_path()))
      JournalWriteFailed(target, "sync the folder of", error);
  } catch (...) {
    journal.Close();
    Files().remove(target.journal);
    throw;
  }
}

AviRecovery ExamineJournal(const JournalTarget& target) {
  JournalFile journal;
  return Examine(target, journal).recovery;
}

AviRecovery RecoverFromJournal(const JournalTarget& target) {
  JournalFile journal;
  const Examined found = Examine(target, journal);
  if (found.recovery == AviRecovery::kNone) return found.recovery;
  if (found.recovery == AviRecovery::kRolledBack) {
    if (!target.writable)
      ThrowSystemError(target.name + ": an interrupted edit must be rolled back from " + JournalText(target) +
                           ", which needs the file opened for writing",
                       EACCES);
    RollBack(target, journal.get(), found.contents);
  }
  journal.Close();
  RemoveJournalDurably(target);
  return found.recovery;
}

bool DiscardJournal(const JournalTarget& target, std::string* what) {
  platform::FileInfo named;
  if (int error = Files().stat_name(target.journal, &named)) {
    if (error == ENOENT) return false;
    ThrowSystemError(target.name + ": cannot look at the journal " + JournalText(target), error);
  }
  // A folder may hold anything; it is not ours to remove with all it holds.
  if (named.folder)
    throw Error(ErrorKind::kFormat, target.name + ": " + JournalText(target) + " is a folder; remove it yourself");
  *what = named.link ? "a symbolic link" : named.regular ? "a journal of " + std::to_string(named.size) + " bytes"
                                                         : "a special file";
  *what += " belonging to " + Files().owner_text(named.owner);
  const int error = Files().remove(target.journal);
  if (error == EPERM || error == EACCES)
    ThrowSystemError(target.name + ": cannot remove the journal " + JournalText(target) + ", " + *what +
                         ": the folder lets only its owner (or an administrator) remove it",
                     error);
  RemoveJournalDurably(target);
  return true;
}

std::string CommitJournal(const JournalTarget& target) {
  RemoveJournal(target);
  // SQLite syncs the folder after deleting its journal only at its highest safety
  // level; here it is kept so that an edit reported done stays done after a power cut.
  if (int error = Files().sync_folder(target.journal.parent_path()))
    return target.name + ": the change is made, but the folder could not be synced (" + std::strerror(error) +
           "): if the system crashes before it writes the folder out, the edit may be rolled back";
  return {};
}

}  // namespace kestrix::media::avi
