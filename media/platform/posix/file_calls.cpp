// The engines' file seam on POSIX. Locks are flock locks: they belong to the open file,
// so a second descriptor of the same file in this process (the library's probe opens
// and closes one) neither takes nor drops them, as fcntl locks would.
#include "platform/file_calls.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace kestrix::media::platform {
namespace {

int DescriptorOf(OsFile file) { return int(reinterpret_cast<intptr_t>(file)); }
OsFile FileOf(int descriptor) { return reinterpret_cast<OsFile>(intptr_t(descriptor)); }

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int descriptor;
  do {
    descriptor = ::open(path, flags | O_CLOEXEC, mode);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

// O_NONBLOCK lets a FIFO or device open at once so that Stat can refuse it; on a
// regular file it changes nothing, and it is cleared again all the same.
int PosixOpen(const std::filesystem::path& path, OpenMode mode, OsFile* file) {
  const int access = mode == OpenMode::kReadWrite ? O_RDWR : mode == OpenMode::kReadNotLink ? O_RDONLY | O_NOFOLLOW
                                                                                           : O_RDONLY;
  const int descriptor = OpenRetrying(path.c_str(), access | O_NONBLOCK | O_NOCTTY, 0);
  if (descriptor < 0) return errno;
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(descriptor);
    return error;
  }
  *file = FileOf(descriptor);
  return 0;
}

int PosixCreateNew(const std::filesystem::path& path, uint32_t mode, OsFile* file) {
  const int descriptor = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode_t(mode));
  if (descriptor < 0) return errno;
  *file = FileOf(descriptor);
  return 0;
}

// Linux releases the descriptor whatever close answers, so EINTR is not a failure.
int PosixClose(OsFile file) { return ::close(DescriptorOf(file)) != 0 && errno != EINTR ? errno : 0; }

void InfoOf(const struct stat& s, FileInfo* info) {
  info->size = uint64_t(s.st_size);
  info->regular = S_ISREG(s.st_mode);
  info->link = S_ISLNK(s.st_mode);
  info->folder = S_ISDIR(s.st_mode);
  info->read_only = (s.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  info->volume = uint64_t(s.st_dev);
  info->id = uint64_t(s.st_ino);
  info->mode = uint32_t(s.st_mode & 07777);
  info->links = uint64_t(s.st_nlink);
  info->owner = std::to_string(s.st_uid);
  info->others_may_write = (s.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

int PosixStat(OsFile file, FileInfo* info) {
  struct stat s;
  if (fstat(DescriptorOf(file), &s) != 0) return errno;
  InfoOf(s, info);
  return 0;
}

int PosixStatName(const std::filesystem::path& path, FileInfo* info) {
  struct stat s;
  if (lstat(path.c_str(), &s) != 0) return errno;
  InfoOf(s, info);
  return 0;
}

int PosixFolderInfo(const std::filesystem::path& folder, FolderInfo* info) {
  struct stat s;
  if (stat(folder.empty() ? "." : folder.c_str(), &s) != 0) return errno;
  info->others_may_add = (s.st_mode & S_IWOTH) != 0;
  info->guards_names = (s.st_mode & S_ISVTX) != 0;
  return 0;
}

int PosixCurrentUser(std::string* owner) {
  *owner = std::to_string(geteuid());
  return 0;
}

std::string PosixOwnerText(const std::string& owner) {
  std::string text = "uid " + owner;
  const uid_t uid = uid_t(std::stoul(owner));
  struct passwd entry, *found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) text += std::string(" (") + found->pw_name + ")";
  return text;
}

// Only root may give a file away; anyone else makes journals of their own files, or of
// files their group shares, and keeps them.
int PosixAdoptOwner(OsFile file, OsFile like) {
  if (geteuid() != 0) return 0;
  struct stat s;
  if (fstat(DescriptorOf(like), &s) != 0) return errno;
  return fchown(DescriptorOf(file), s.st_uid, s.st_gid) != 0 ? errno : 0;
}

size_t PosixNameLimit(const std::filesystem::path& folder) {
  const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? size_t(limit) : size_t(255);
}

// Linux names every descriptor in /proc; elsewhere there is no such name.
std::filesystem::path PosixOpenFileName(OsFile file) {
  const std::filesystem::path name = "/proc/self/fd/" + std::to_string(DescriptorOf(file));
  struct stat by_name, open;
  if (stat(name.c_str(), &by_name) != 0 || fstat(DescriptorOf(file), &open) != 0 || by_name.st_ino != open.st_ino ||
      by_name.st_dev != open.st_dev)
    return {};
  return name;
}

int PosixReadAt(OsFile file, void* data, size_t size, uint64_t offset, size_t* got) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(DescriptorOf(file), static_cast<char*>(data) + done, size - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    done += size_t(n);
  }
  *got = done;
  return 0;
}

int PosixWriteAt(OsFile file, const void* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n =
        pwrite(DescriptorOf(file), static_cast<const char*>(data) + done, size - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += size_t(n);
  }
  return 0;
}

int PosixTruncate(OsFile file, uint64_t size) {
  while (ftruncate(DescriptorOf(file), off_t(size)) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

int PosixSync(OsFile file) { return fsync(DescriptorOf(file)) != 0 ? errno : 0; }

int PosixSyncData(OsFile file) { return fdatasync(DescriptorOf(file)) != 0 ? errno : 0; }

// sync_file_range is Linux's; elsewhere the final sync writes everything.
int PosixStartWriteback(OsFile file, uint64_t offset, uint64_t size) {
#ifdef __linux__
  return sync_file_range(DescriptorOf(file), off64_t(offset), off64_t(size), SYNC_FILE_RANGE_WRITE) != 0 ? errno : 0;
#else
  (void)file, (void)offset, (void)size;
  return 0;
#endif
}

// A folder that cannot be synced (some file systems refuse fsync on folders) leaves
// nothing more to do; only a real I/O error is reported.
int PosixSyncFolder(const std::filesystem::path& folder) {
  const int descriptor = OpenRetrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (descriptor < 0) return errno == EACCES ? 0 : errno;
  const int error = fsync(descriptor) != 0 && errno == EIO ? EIO : 0;
  ::close(descriptor);
  return error;
}

int PosixRemove(const std::filesystem::path& path) { return ::unlink(path.c_str()) != 0 ? errno : 0; }

int PosixLock(OsFile file, LockKind kind, bool wait) {
  const int operation = (kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  while (flock(DescriptorOf(file), operation) != 0)
    if (errno != EINTR) return errno == EAGAIN ? EWOULDBLOCK : errno;
  return 0;
}

int PosixUnlock(OsFile file) { return flock(DescriptorOf(file), LOCK_UN) != 0 ? errno : 0; }

// TMPDIR, as POSIX names it, else /tmp.
int PosixTemporaryFolder(std::filesystem::path* folder) {
  const char* named = std::getenv("TMPDIR");
  *folder = named && *named ? named : "/tmp";
  struct stat about;
  if (::stat(folder->c_str(), &about) != 0) return errno;
  return S_ISDIR(about.st_mode) ? 0 : ENOTDIR;
}

FileCalls g_files = {
    .replaces_open_files = true,
    .open = PosixOpen,
    .create_new = PosixCreateNew,
    .close = PosixClose,
    .stat = PosixStat,
    .read_at = PosixReadAt,
    .write_at = PosixWriteAt,
    .truncate = PosixTruncate,
    .sync = PosixSync,
    .sync_data = PosixSyncData,
    .start_writeback = PosixStartWriteback,
    .sync_folder = PosixSyncFolder,
    .remove = PosixRemove,
    .lock = PosixLock,
    .unlock = PosixUnlock,
    .stat_name = PosixStatName,
    .folder_info = PosixFolderInfo,
    .current_user = PosixCurrentUser,
    .owner_text = PosixOwnerText,
    .adopt_owner = PosixAdoptOwner,
    .name_limit = PosixNameLimit,
    .open_file_name = PosixOpenFileName,
    .temporary_folder = PosixTemporaryFolder,
};

}  // namespace

FileCalls& Files() { return g_files; }

}  // namespace kestrix::media::platform
