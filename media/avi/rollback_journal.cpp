/*
 * Writes, checks, replays and deletes the journal of one edit. WriteJournal copies the old bytes
 * out of the file and puts the header in last; CommitJournal then deletes the journal once the
 * edit is done. RecoverFromJournal reads a leftover journal twice: JournalIsComplete checks all of
 * it without touching the file, and only then does RollBack write the bytes back. The writer and
 * both readers must agree on the header offsets and on the order in which bytes enter the
 * checksum.
 */
#include "avi/rollback_journal.h"

#include <cerrno>
#include <cstring>

#include "kestrix/media/error.h"

namespace kestrix::media::avi {
namespace {

namespace fs = std::filesystem;
using platform::Files;
using platform::OsFile;

constexpr char kMagic[8] = {'K', 'X', 'J', 'R', 'N', 'L', '1', '\n'};
// Five fields of 8 bytes fill bytes 0 to 39, and the checksum takes 40 to 47, so the first range
// starts at 48.
constexpr size_t kHeaderSize = 48;
constexpr size_t kChecksumAt = 40;
constexpr size_t kRangeHeaderSize = 16;
constexpr size_t kBlockSize = 64 * 1024;  // before-images move through one block of memory
constexpr char kJournalSuffix[] = ".kestrix-journal";

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// The running hash is passed in and returned, so data hashed block by block gives the same result
// as in one piece. The product wraps modulo 2^64, as FNV-1a expects.
uint64_t Fnv(uint64_t hash, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * kFnvPrime;
  return hash;
}

// Shifting fixes the byte order whatever the processor's own: 0x0102 is stored as 02 01 and six
// zeros.
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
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

// Its message promises an unchanged file, so it may only be used before the edit's first write to
// the file.
[[noreturn]] void JournalWriteFailed(const JournalTarget& target, const std::string& step, int error) {
  ThrowSystemError(
      target.name + ": cannot " + step + " the journal " + target.journal.string() + ", so nothing was changed", error);
}

// Reads the journal through once to check its checksum and every range against the
// file's old length. Nothing of it is trusted before that.
bool JournalIsComplete(OsFile journal, const uint8_t* header, uint64_t journal_size) {
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return false;
  const uint32_t count = uint32_t(Get64(header + 8));
  const uint64_t length = Get64(header + 16);
  // The checksum field itself is left out of the hash, since its value is not known until
  // everything else has been hashed.
  uint64_t hash = Fnv(kFnvOffset, header, kChecksumAt);
  uint64_t at = kHeaderSize;
  std::vector<uint8_t> block(kBlockSize);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t range[kRangeHeaderSize];
    size_t got = 0;
    if (Files().read_at(journal, range, sizeof range, at, &got) != 0 || got != sizeof range) return false;
    hash = Fnv(hash, range, sizeof range);
    const uint64_t offset = Get64(range), size = Get64(range + 8);
    // The offset is compared first so that length - offset cannot wrap. With a length of 100 and
    // an offset of 90, a size of 10 passes and 11 fails. The last test stops a damaged size from
    // leading past the journal's end.
    if (offset > length || size > length - offset || size > journal_size - at - kRangeHeaderSize) return false;
    at += kRangeHeaderSize;
    for (uint64_t done = 0; done < size;) {
      const size_t ask = size_t(std::min<uint64_t>(kBlockSize, size - done));
      if (Files().read_at(journal, block.data(), ask, at, &got) != 0 || got != ask) return false;
      hash = Fnv(hash, block.data(), ask);
      done += ask;
      at += ask;
    }
  }
  // Bytes left over after the last range also make the journal incomplete, even if the checksum
  // matches.
  return at == journal_size && hash == Get64(header + kChecksumAt);
}

// Call this only after JournalIsComplete has accepted the journal, because offsets and sizes are
// used here unchecked. It writes the same bytes each time, so a rollback that was itself
// interrupted can be run again from the start.
void RollBack(const JournalTarget& target, OsFile journal, const uint8_t* header) {
  const uint32_t count = uint32_t(Get64(header + 8));
  const uint64_t length = Get64(header + 16);
  std::vector<uint8_t> block(kBlockSize);
  uint64_t at = kHeaderSize;
  auto failed = [&target](const std::string& step, int error) {
    ThrowSystemError(target.name + ": rolling back an interrupted edit failed (" + step + "); the journal " +
                         target.journal.string() + " is kept and is tried again when the file is next opened",
                     error);
  };
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t range[kRangeHeaderSize];
    size_t got = 0;
    if (int error = Files().read_at(journal, range, sizeof range, at, &got)) failed("reading the journal", error);
    const uint64_t offset = Get64(range), size = Get64(range + 8);
    at += kRangeHeaderSize;
    for (uint64_t done = 0; done < size;) {
      const size_t ask = size_t(std::min<uint64_t>(kBlockSize, size - done));
      if (int error = Files().read_at(journal, block.data(), ask, at, &got)) failed("reading the journal", error);
      if (got != ask) failed("reading the journal", EIO);
      if (int error = Files().write_at(target.file, block.data(), ask, offset + done))
        failed("writing the file", error);
      done += ask;
      at += ask;
    }
  }
  // Bytes the edit appended are cut off here; the ranges lie within the old length and cannot undo
  // growth.
  if (int error = Files().truncate(target.file, length)) failed("restoring the file's length", error);
  // The restored bytes must be durable before the caller removes the journal, or a crash could
  // lose both.
  if (int error = Files().sync(target.file)) failed("syncing the file", error);
}

void RemoveJournal(const JournalTarget& target) {
  // A journal already gone counts as removed, so a repeated call succeeds.
  if (int error = Files().remove(target.journal); error != 0 && error != ENOENT)
    ThrowSystemError(target.name + ": cannot remove the journal " + target.journal.string(), error);
  if (int error = Files().sync_folder(target.journal.parent_path()))
    ThrowSystemError(target.name + ": cannot sync the folder of the journal " + target.journal.string(), error);
}

}  // namespace

// The suffix is added after the extension, so clip.avi gets clip.avi.kestrix-journal in the same
// folder.
fs::path JournalPathFor(const fs::path& file) {
  fs::path journal = file;
  journal += kJournalSuffix;
  return journal;
}

bool JournalExists(const fs::path& journal) {
  OsFile file = platform::kNoFile;
  const int error = Files().open(journal, platform::OpenMode::kRead, &file);
  if (error == 0) Files().close(file);
  // Any error but ENOENT counts as existing, so a journal that cannot be opened is not taken for
  // none.
  return error != ENOENT;
}

void WriteJournal(const JournalTarget& target, const std::vector<ByteRange>& ranges) {
  JournalFile journal;
  // The mask keeps read and write permissions only: mode 0755 gives 0644. This call stays outside
  // the try block, so when creation fails the handler below does not delete what already lies at
  // that path.
  if (int error = Files().create_new(target.journal, target.info.mode & 0666u, journal.Out()))
    JournalWriteFailed(target, "create", error);
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kMagic, sizeof kMagic);
  Put64(header + 8, ranges.size());
  Put64(header + 16, target.info.size);
  Put64(header + 24, target.info.volume);
  Put64(header + 32, target.info.id);
  uint64_t hash = Fnv(kFnvOffset, header, kChecksumAt);
  std::vector<uint8_t> block(kBlockSize);
  // Ranges are written from byte 48 on, leaving the header's place unfilled until the checksum is
  // known. A journal cut short before then lacks its magic.
  uint64_t at = kHeaderSize;
  try {
    for (const ByteRange& r : ranges) {
      uint8_t range[kRangeHeaderSize];
      Put64(range, r.offset);
      Put64(range + 8, r.length);
      hash = Fnv(hash, range, sizeof range);
      if (int error = Files().write_at(journal.get(), range, sizeof range, at))
        JournalWriteFailed(target, "write", error);
      at += sizeof range;
      for (uint64_t done = 0; done < r.length;) {
        const size_t ask = size_t(std::min<uint64_t>(kBlockSize, r.length - done));
        size_t got = 0;
        if (int error = Files().read_at(target.file, block.data(), ask, r.offset + done, &got))
          ThrowSystemError(target.name + ": cannot read the bytes the edit may change", error);
        if (got != ask) ThrowSystemError(target.name + ": the file got shorter while it was being read", EIO);
        hash = Fnv(hash, block.data(), ask);
        if (int error = Files().write_at(journal.get(), block.data(), ask, at))
          JournalWriteFailed(target, "write", error);
        done += ask;
        at += ask;
      }
    }
    Put64(header + kChecksumAt, hash);
    if (int error = Files().write_at(journal.get(), header, sizeof header, 0))
      JournalWriteFailed(target, "write", error);
    if (int error = Files().sync(journal.get())) JournalWriteFailed(target, "sync", error);
    // Closed by hand because the destructor would drop the error.
    if (int error = journal.Close()) JournalWriteFailed(target, "close", error);
    if (int error = Files().sync_folder(target.journal.parent_path()))
      JournalWriteFailed(target, "sync the folder of", error);
  } catch (...) {
    // Windows may refuse to delete a file that is still open, so the handle goes first. The result
    // of the removal is ignored to let the first error reach the caller.
    journal.Close();
    Files().remove(target.journal);
    throw;
  }
}

AviRecovery RecoverFromJournal(const JournalTarget& target) {
  JournalFile journal;
  if (int error = Files().open(target.journal, platform::OpenMode::kRead, journal.Out())) {
    if (error == ENOENT) return AviRecovery::kNone;
    ThrowSystemError(target.name + ": cannot open the journal " + target.journal.string(), error);
  }
  platform::FileInfo about;
  if (int error = Files().stat(journal.get(), &about))
    ThrowSystemError(target.name + ": cannot read the journal " + target.journal.string(), error);
  if (!about.regular)
    throw Error(ErrorKind::kFormat, target.name + ": " + target.journal.string() +
                                        " is not a regular file, so it is no journal of ours; it is left alone");
  uint8_t header[kHeaderSize] = {};
  size_t got = 0;
  if (int error = Files().read_at(journal.get(), header, sizeof header, 0, &got))
    ThrowSystemError(target.name + ": cannot read the journal " + target.journal.string(), error);
  // The header's length is tested first, so a journal shorter than 48 bytes is judged incomplete
  // without reading its fields.
  const bool complete = got == sizeof header && JournalIsComplete(journal.get(), header, about.size);
  if (complete) {
    // Volume and id are compared only once the checksum has vouched for them; an incomplete
    // journal is removed without this test.
    if (Get64(header + 24) != target.info.volume || Get64(header + 32) != target.info.id)
      throw Error(ErrorKind::kFormat, target.name + ": the journal " + target.journal.string() +
                                          " was made for another file of this name; it is left alone (remove it "
                                          "once you know that file is gone)");
    RollBack(target, journal.get(), header);
  }
  journal.Close();
  // Reached only when the rollback succeeded or was not needed; an exception above leaves the
  // journal in place.
  RemoveJournal(target);
  return complete ? AviRecovery::kRolledBack : AviRecovery::kDiscarded;
}

// This does not sync the file itself. The caller must have done so, since afterwards there is
// nothing to roll back from.
void CommitJournal(const JournalTarget& target) { RemoveJournal(target); }

}  // namespace kestrix::media::avi
