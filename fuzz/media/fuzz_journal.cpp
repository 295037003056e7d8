// The rollback journal's reader over a journal made from the input, against an
// in-memory file that the engines' file table stands in for. Whatever the journal
// holds, recovery must either leave the file alone or roll it back within the old
// length the journal states and cut it to that length, and it must never leave a
// journal it rolled back or discarded.
//
// Half the inputs get a valid checksum, the target's own identity and the right hashes
// of the media samples they list, so the fuzzer reaches the rollback itself and not
// only the checks in front of it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "avi/rollback_journal.h"
#include "kestrix/media/error.h"

namespace {

using namespace kestrix::media;
namespace fs = std::filesystem;

// Journal layout offsets (see rollback_journal.h).
constexpr size_t kHeaderSize = 56, kRangesAt = 8, kSamplesAt = 16, kLengthAt = 24, kVolumeAt = 32, kIdAt = 40,
                 kChecksumAt = 48;
constexpr size_t kRangeEntry = 16, kSampleEntry = 24;
constexpr uint64_t kVolume = 7, kId = 11;
constexpr uint64_t kModelled = 1 << 20;  // bytes of the file kept in memory; beyond, only sizes

std::vector<uint8_t> g_journal;
bool g_journal_exists = false;
std::vector<uint8_t> g_file;
uint64_t g_old_length = 0;  // what the journal's header says the file held

platform::OsFile const kJournal = reinterpret_cast<platform::OsFile>(uintptr_t(1));
platform::OsFile const kFile = reinterpret_cast<platform::OsFile>(uintptr_t(2));

std::vector<uint8_t>& Bytes(platform::OsFile f) { return f == kJournal ? g_journal : g_file; }

int Open(const fs::path&, platform::OpenMode, platform::OsFile* f) {
  if (!g_journal_exists) return ENOENT;
  *f = kJournal;
  return 0;
}
int CreateNew(const fs::path&, uint32_t, platform::OsFile*) { return EACCES; }
int Close(platform::OsFile) { return 0; }
int Stat(platform::OsFile f, platform::FileInfo* info) {
  *info = {};
  info->size = Bytes(f).size();
  info->regular = true;
  info->volume = kVolume;
  info->id = kId;
  info->links = 1;
  info->owner = "1";
  return 0;
}
int ReadAt(platform::OsFile f, void* data, size_t size, uint64_t offset, size_t* got) {
  const std::vector<uint8_t>& b = Bytes(f);
  *got = offset >= b.size() ? 0 : size_t(std::min<uint64_t>(size, b.size() - offset));
  if (*got) std::memcpy(data, b.data() + offset, *got);
  return 0;
}
int WriteAt(platform::OsFile f, const void* data, size_t size, uint64_t offset) {
  if (f != kFile || offset > g_old_length || size > g_old_length - offset) std::abort();
  if (offset + size <= kModelled) {
    if (g_file.size() < offset + size) g_file.resize(size_t(offset + size));
    std::memcpy(g_file.data() + offset, data, size);
  }
  return 0;
}
int Truncate(platform::OsFile f, uint64_t size) {
  if (f != kFile || size != g_old_length) std::abort();
  g_file.resize(size_t(std::min(size, kModelled)));
  return 0;
}
int Sync(platform::OsFile) { return 0; }
int SyncFolder(const fs::path&) { return 0; }
int Remove(const fs::path&) {
  g_journal_exists = false;
  return 0;
}
int Lock(platform::OsFile, platform::LockKind, bool) { return 0; }
int Unlock(platform::OsFile) { return 0; }
int StatName(const fs::path&, platform::FileInfo* info) {
  if (!g_journal_exists) return ENOENT;
  return Stat(kJournal, info);
}
int FolderInfo(const fs::path&, platform::FolderInfo* info) {
  *info = {};
  return 0;
}
int CurrentUser(std::string* owner) {
  *owner = "1";
  return 0;
}
std::string OwnerText(const std::string& owner) { return "uid " + owner; }
int AdoptOwner(platform::OsFile, platform::OsFile) { return 0; }
size_t NameLimit(const fs::path&) { return 255; }
fs::path OpenFileName(platform::OsFile) { return {}; }

void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

uint64_t Fnv(uint64_t hash, const uint8_t* d, size_t n) {
  for (size_t i = 0; i < n; ++i) hash = (hash ^ d[i]) * 0x100000001b3ull;
  return hash;
}

// The samples' hashes over the file as it is, then FNV-1a 64 over the header before the
// checksum and everything after the header.
void Seal(std::vector<uint8_t>& j) {
  Put64(j.data() + kVolumeAt, kVolume);
  Put64(j.data() + kIdAt, kId);
  const uint64_t ranges = Get64(j.data() + kRangesAt), samples = Get64(j.data() + kSamplesAt);
  for (uint64_t i = 0; i < samples && ranges < j.size(); ++i) {
    const uint64_t at = kHeaderSize + ranges * kRangeEntry + i * kSampleEntry;
    if (at > j.size() || j.size() - at < kSampleEntry) break;
    const uint64_t offset = Get64(j.data() + at), length = Get64(j.data() + at + 8);
    if (offset <= g_file.size() && length <= g_file.size() - offset)
      Put64(j.data() + at + 16, Fnv(0xcbf29ce484222325ull, g_file.data() + offset, size_t(length)));
  }
  const uint64_t hash =
      Fnv(Fnv(0xcbf29ce484222325ull, j.data(), kChecksumAt), j.data() + kHeaderSize, j.size() - kHeaderSize);
  Put64(j.data() + kChecksumAt, hash);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Every call the journal makes goes to the in-memory file; any the journal never
  // makes stays the platform's.
  static const platform::FileCalls calls = [] {
    platform::FileCalls c = platform::Files();
    c.open = Open, c.create_new = CreateNew, c.close = Close, c.stat = Stat, c.read_at = ReadAt;
    c.write_at = WriteAt, c.truncate = Truncate, c.sync = Sync, c.sync_folder = SyncFolder, c.remove = Remove;
    c.lock = Lock, c.unlock = Unlock, c.stat_name = StatName, c.folder_info = FolderInfo;
    c.current_user = CurrentUser, c.owner_text = OwnerText, c.adopt_owner = AdoptOwner;
    c.name_limit = NameLimit, c.open_file_name = OpenFileName;
    return c;
  }();
  platform::Files() = calls;

  const bool sealed = data[0] & 1;
  g_journal.assign(data + 1, data + size);
  g_file.assign(4096, 0xEE);
  for (size_t i = 0; i < g_file.size(); i += 97) g_file[i] = uint8_t(i);
  const std::vector<uint8_t> old_file = g_file;
  if (sealed && g_journal.size() >= kHeaderSize) {
    std::memcpy(g_journal.data(), "KXJRNL2\n", 8);
    Seal(g_journal);
  }
  g_journal_exists = true;
  g_old_length = 0;
  if (g_journal.size() >= kHeaderSize)
    for (int i = 7; i >= 0; --i) g_old_length = g_old_length << 8 | g_journal[kLengthAt + i];

  avi::JournalTarget target;
  target.file = kFile;
  Stat(kFile, &target.info);
  target.info.owner = "1";
  target.journal = "clip.avi.kestrix-journal";
  target.name = "clip.avi";
  try {
    const AviRecovery r = avi::RecoverFromJournal(target);
    if (r == AviRecovery::kNone || g_journal_exists) std::abort();  // a journal was there and must be gone
  } catch (const Error&) {
    // A journal of another file is left alone; nothing of the file may have changed.
    if (!g_journal_exists || g_file != old_file) std::abort();
  }
  return 0;
}
