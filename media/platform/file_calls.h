// The engines' file seam. Everything the editors do to files beyond the library's own
// calls (the journal, locks, syncs, truncation, identity) goes through this one table,
// the way SQLite keeps its system calls in one overridable table: a test swaps a single
// entry to make one call fail, come back short, or stop the process. Each entry returns 0
// or an errno value (the Windows file calls map their errors onto errno values), so the
// portable code reports both builds alike. No entry knows anything of file formats.
#ifndef KESTRIX_MEDIA_PLATFORM_FILE_CALLS_H
#define KESTRIX_MEDIA_PLATFORM_FILE_CALLS_H

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace kestrix::media::platform {

// A file descriptor (in a pointer, as the library's KelFile holds one) or a Win32
// HANDLE; either way the same value the library's calls take. All ones is no file.
using OsFile = void*;
inline const OsFile kNoFile = reinterpret_cast<OsFile>(~uintptr_t(0));

enum class OpenMode { kRead, kReadWrite };
enum class LockKind { kShared, kExclusive };

struct FileInfo {
  uint64_t size = 0;
  bool regular = false;         // a plain file, not a FIFO, device, socket or folder
  bool read_only = false;       // no one may write it (mode bits, or the read-only attribute)
  uint64_t volume = 0, id = 0;  // the same file whatever name it is reached by
  uint32_t mode = 0;            // POSIX permission bits; 0 on Windows
};

struct FileCalls {
  // Opens an existing file, never blocking on a FIFO or device and never making it the
  // controlling terminal; the caller checks Stat before using it.
  int (*open)(const std::filesystem::path& path, OpenMode mode, OsFile* file);
  // Creates a new file that must not exist, not through a symbolic link; mode is the
  // POSIX permission bits (the umask applies).
  int (*create_new)(const std::filesystem::path& path, uint32_t mode, OsFile* file);
  int (*close)(OsFile file);
  int (*stat)(OsFile file, FileInfo* info);
  // Reads up to size bytes at offset; *got is what came (fewer only at the end).
  int (*read_at)(OsFile file, void* data, size_t size, uint64_t offset, size_t* got);
  // Writes all size bytes at offset; a write that stops short without an error is ENOSPC.
  int (*write_at)(OsFile file, const void* data, size_t size, uint64_t offset);
  int (*truncate)(OsFile file, uint64_t size);
  // Makes the file's data and size durable.
  int (*sync)(OsFile file);
  // Makes the names in a folder durable (a created or removed journal).
  int (*sync_folder)(const std::filesystem::path& folder);
  int (*remove)(const std::filesystem::path& path);
  // Locks the whole file against other editors (not against plain readers), waiting for
  // it or, without wait, failing at once with EWOULDBLOCK.
  int (*lock)(OsFile file, LockKind kind, bool wait);
  int (*unlock)(OsFile file);
};

// The table the engines use; tests replace entries and put them back.
FileCalls& Files();

}  // namespace kestrix::media::platform

#endif
