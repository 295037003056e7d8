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
#include <string>

namespace kestrix::media::platform {

// A file descriptor (in a pointer, as the library's KelFile holds one) or a Win32
// HANDLE; either way the same value the library's calls take. All ones is no file.
using OsFile = void*;
inline const OsFile kNoFile = reinterpret_cast<OsFile>(~uintptr_t(0));

// kReadNotLink refuses a symbolic link (ELOOP) instead of following it.
enum class OpenMode { kRead, kReadWrite, kReadNotLink };
enum class LockKind { kShared, kExclusive };

struct FileInfo {
  uint64_t size = 0;
  bool regular = false;         // a plain file, not a FIFO, device, socket or folder
  bool link = false;            // a symbolic link or reparse point (only a name's stat sees one)
  bool folder = false;
  bool read_only = false;       // no one may write it (mode bits, or the read-only attribute)
  uint64_t volume = 0, id = 0;  // the same file whatever name it is reached by
  uint32_t mode = 0;            // POSIX permission bits; 0 on Windows
  uint64_t links = 0;           // how many names the file has
  std::string owner;            // the owning account: a uid in decimal, or a SID "S-1-5-..."
  bool others_may_write = false;  // an account but the owner's and the system's may write it
};

// What a folder lets other accounts do with the names in it.
struct FolderInfo {
  bool others_may_add = false;  // another account may create names in it
  bool guards_names = false;    // but not remove or rename names it does not own (the sticky bit)
};

struct FileCalls {
  // Whether a file may be renamed over while this process holds it open (POSIX); on
  // Windows the rename fails until every handle of the target is closed.
  bool replaces_open_files;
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
  // Makes the file's data and size durable, with its other metadata (owner, mode).
  int (*sync)(OsFile file);
  // Makes the file's data and what reading it back needs (its size) durable, not its
  // times: fdatasync, which skips the file system's journal when only times changed.
  int (*sync_data)(OsFile file);
  // Starts writing size bytes of the file at offset out to the disk, without waiting
  // for them and without making them durable (sync does): a sync after it then waits
  // only for what is still on its way. Nothing where the system has no such call.
  int (*start_writeback)(OsFile file, uint64_t offset, uint64_t size);
  // Makes the names in a folder durable (a created or removed journal).
  int (*sync_folder)(const std::filesystem::path& folder);
  int (*remove)(const std::filesystem::path& path);
  // Locks the whole file against other editors (not against plain readers), waiting for
  // it or, without wait, failing at once with EWOULDBLOCK.
  int (*lock)(OsFile file, LockKind kind, bool wait);
  int (*unlock)(OsFile file);
  // What a name is, without following a link and without opening it (so without
  // waiting on a FIFO or touching a device).
  int (*stat_name)(const std::filesystem::path& path, FileInfo* info);
  int (*folder_info)(const std::filesystem::path& folder, FolderInfo* info);
  // The account this process acts as, in FileInfo::owner's form.
  int (*current_user)(std::string* owner);
  // An account as people know it, for messages: "uid 1234 (alice)".
  std::string (*owner_text)(const std::string& owner);
  // Gives file the owner and group of like, where this process may (root on POSIX), so
  // that a journal made for another account's file is that account's to read and remove.
  int (*adopt_owner)(OsFile file, OsFile like);
  // The longest name the folder takes, in the units of the platform's paths.
  size_t (*name_limit)(const std::filesystem::path& folder);
  // A name that reaches the open file itself, for calls that take a name the file's own
  // name cannot be given as (the library's UTF-16 paths); empty when there is none.
  std::filesystem::path (*open_file_name)(OsFile file);
  // The system's folder for temporary files, and whether it is one; *folder is set
  // even when it is not, so that a message can name it.
  int (*temporary_folder)(std::filesystem::path* folder);
};

// The table the engines use; tests replace entries and put them back.
FileCalls& Files();

}  // namespace kestrix::media::platform

#endif
