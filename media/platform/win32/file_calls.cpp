// The engines' file seam on Windows. Locks are LockFileEx locks on one byte far past
// any file's data: Windows locks are mandatory, so a lock on the data itself would stop
// the library's own probe (which opens the file a second time) from reading it.
#include "platform/file_calls.h"

#include "platform/win32/errno_of.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <memory>
#include <string>

namespace kestrix::media::platform {
namespace {

// The lock byte lies just below 2^63, where no file's data reaches.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFF0;

// OsFile is an opaque value to the portable code; it turns back into a HANDLE only here.
HANDLE HandleOf(OsFile file) { return static_cast<HANDLE>(file); }

}  // namespace

// The errno values that the portable code and its messages know.
int ErrnoOf(DWORD error) {
  // Several Windows codes fold into one errno, and a code not listed becomes EIO, so a caller that
  // must tell a further case apart needs a line here.
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
      return EBUSY;
    // LockFileEx can report a lock it could not take at once with either code, so both give
    // EWOULDBLOCK.
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
      return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

namespace {

// A later system call on the same thread may overwrite GetLastError, so this must run straight
// after the call that failed.
int LastErrno() { return ErrnoOf(GetLastError()); }

// Splits a 64-bit position into the halves the system takes: 5 GiB, 0x140000000, gives OffsetHigh
// 1 and Offset 0x40000000.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = DWORD(offset);
  at.OffsetHigh = DWORD(offset >> 32);
  return at;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A reparse point (a symbolic link or junction) is opened as itself, not followed.
int Win32Open(const std::filesystem::path& path, OpenMode mode, OsFile* file) {
  const DWORD access = mode == OpenMode::kReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const DWORD flags = mode == OpenMode::kReadNotLink ? FILE_FLAG_OPEN_REPARSE_POINT : FILE_ATTRIBUTE_NORMAL;
  const HANDLE h = CreateFileW(path.wstring().c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastErrno();
  BY_HANDLE_FILE_INFORMATION about;
  if (mode == OpenMode::kReadNotLink && GetFileInformationByHandle(h, &about) &&
      (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(h);
    return ELOOP;
  }
  *file = h;
  return 0;
}

// CREATE_NEW tests for the name and makes the file in one step, so of two callers racing for one
// name the later gets EEXIST. Until the handle is closed, other opens may only read. The second
// argument is ignored.
int Win32CreateNew(const std::filesystem::path& path, uint32_t, OsFile* file) {
  const HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastErrno();
  *file = h;
  return 0;
}

int Win32Close(OsFile file) { return CloseHandle(HandleOf(file)) ? 0 : LastErrno(); }

// --- owners and ACLs -------------------------------------------------------------------

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
using LocalBuffer = std::unique_ptr<void, LocalFreer>;

std::string Narrow(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(size_t(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  const LocalBuffer keep(text);
  return Narrow(text);
}

// The system's own accounts may write anything; they are no other user.
bool IsSystemSid(PSID sid) {
  return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
         IsWellKnownSid(sid, WinCreatorOwnerSid);
}

// Whether an allowing entry of the ACL grants any of rights to an account but trusted
// and the system's own. No ACL at all lets everyone do everything.
bool OthersAreGranted(PACL acl, PSID trusted, ACCESS_MASK rights) {
  if (!acl) return true;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(acl, i, reinterpret_cast<void**>(&header))) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    PSID sid = &ace->SidStart;
    if ((ace->Mask & rights) && !(trusted && EqualSid(sid, trusted)) && !IsSystemSid(sid)) return true;
  }
  return false;
}

constexpr ACCESS_MASK kWriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;
constexpr ACCESS_MASK kAddRights = FILE_ADD_FILE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
constexpr ACCESS_MASK kRemoveRights = FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

int CurrentUserSid(LocalBuffer* sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return LastErrno();
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  LocalBuffer user(LocalAlloc(LMEM_FIXED, size));
  const bool ok = user && GetTokenInformation(token, TokenUser, user.get(), size, &size);
  const int error = ok ? 0 : LastErrno();
  CloseHandle(token);
  if (!ok) return error;
  PSID found = static_cast<TOKEN_USER*>(user.get())->User.Sid;
  const DWORD length = GetLengthSid(found);
  sid->reset(LocalAlloc(LMEM_FIXED, length));
  if (!*sid || !CopySid(length, sid->get(), found)) return ENOMEM;
  return 0;
}

// FAT and exFAT volumes (camera cards, USB drives) keep no ACLs: every account may write
// every file there, the media file included, so a journal written by another account
// gives it nothing it did not have. Such a volume is held as one user's, as POSIX holds
// a vfat mount whose modes come from its mount options.
bool VolumeKeepsAcls(const wchar_t* volume_root) {
  DWORD flags = 0;
  if (!GetVolumeInformationW(volume_root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return true;
  return (flags & FILE_PERSISTENT_ACLS) != 0;
}

bool VolumeKeepsAcls(HANDLE h) {
  DWORD flags = 0;
  if (!GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return true;
  return (flags & FILE_PERSISTENT_ACLS) != 0;
}

bool VolumeKeepsAcls(const std::wstring& name) {
  wchar_t root[MAX_PATH + 1];
  if (!GetVolumePathNameW(name.c_str(), root, MAX_PATH + 1)) return true;
  return VolumeKeepsAcls(root);
}

// The owner, and whether another account may write, from the handle's security.
int OwnerInfo(HANDLE h, FileInfo* info) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return ErrnoOf(error);
  const LocalBuffer keep(descriptor);
  info->owner = owner ? SidText(owner) : std::string();
  info->others_may_write = VolumeKeepsAcls(h) && OthersAreGranted(dacl, owner, kWriteRights);
  return 0;
}

int HandleInfo(HANDLE h, FileInfo* info) {
  BY_HANDLE_FILE_INFORMATION about;
  if (!GetFileInformationByHandle(h, &about)) return LastErrno();
  info->folder = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->link = (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info->regular = !info->folder && !info->link;
  info->read_only = (about.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info->size = uint64_t(about.nFileSizeHigh) << 32 | about.nFileSizeLow;
  info->volume = about.dwVolumeSerialNumber;
  info->id = uint64_t(about.nFileIndexHigh) << 32 | about.nFileIndexLow;
  info->links = about.nNumberOfLinks;
  info->mode = 0;
  return OwnerInfo(h, info);
}

int Win32Stat(OsFile file, FileInfo* info) {
  const DWORD type = GetFileType(HandleOf(file));
  info->regular = type == FILE_TYPE_DISK;
  if (!info->regular) return 0;
  const int error = HandleInfo(HandleOf(file), info);
  info->link = false;  // an open handle is the file itself
  return error;
}

// Opened for its attributes and security alone, as itself when it is a link; no data
// is read, so nothing waits.
int Win32StatName(const std::filesystem::path& path, FileInfo* info) {
  const HANDLE h = CreateFileW(path.wstring().c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastErrno();
  const int error = HandleInfo(h, info);
  CloseHandle(h);
  return error;
}

// Windows has no sticky bit: an account that may add names but not remove them is
// held off as the sticky bit holds it off.
int Win32FolderInfo(const std::filesystem::path& folder, FolderInfo* info) {
  const std::wstring name = folder.empty() ? std::wstring(L".") : folder.wstring();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return ErrnoOf(error);
  const LocalBuffer keep(descriptor);
  LocalBuffer me;
  if (int failed = CurrentUserSid(&me)) return failed;
  const bool acls = VolumeKeepsAcls(name);
  info->others_may_add = acls && OthersAreGranted(dacl, me.get(), kAddRights);
  info->guards_names = !acls || !OthersAreGranted(dacl, me.get(), kRemoveRights);
  return 0;
}

int Win32CurrentUser(std::string* owner) {
  LocalBuffer me;
  if (int error = CurrentUserSid(&me)) return error;
  *owner = SidText(me.get());
  return 0;
}

std::string Win32OwnerText(const std::string& owner) {
  std::wstring wide(owner.begin(), owner.end());  // a SID's text is ASCII
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(wide.c_str(), &sid)) return owner;
  const LocalBuffer keep(sid);
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) return owner;
  return Narrow(domain) + "\\" + Narrow(name) + " (" + owner + ")";
}

// A new file takes its owner from the account that makes it; an administrator making
// a journal for another account's file leaves it to the folder's inherited ACL.
int Win32AdoptOwner(OsFile, OsFile) { return 0; }

// NTFS, FAT32 and exFAT take names of at most 255 UTF-16 units.
size_t Win32NameLimit(const std::filesystem::path&) { return 255; }

// Every Windows name is UTF-16 already.
std::filesystem::path Win32OpenFileName(OsFile) { return {}; }

// At most one 32-bit count a call: ReadFile and WriteFile take a DWORD.
constexpr size_t kMaxTransfer = size_t(1) << 30;

// Reaching the end of the file is no error: got is then less than size, down to 0. On failure got
// is not written. A 3 GiB read takes at least three rounds of at most 1 GiB.
int Win32ReadAt(OsFile file, void* data, size_t size, uint64_t offset, size_t* got) {
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at = At(offset + done);
    DWORD n = 0;
    const DWORD ask = DWORD(size - done < kMaxTransfer ? size - done : kMaxTransfer);
    if (!ReadFile(HandleOf(file), static_cast<char*>(data) + done, ask, &n, &at)) {
      // Given an explicit offset at or past the end, ReadFile fails with this code instead of
      // succeeding with zero bytes.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return LastErrno();
    }
    if (n == 0) break;
    done += n;
  }
  *got = done;
  return 0;
}

// Success means every byte was written. After an error the rounds already done stay in the file.
int Win32WriteAt(OsFile file, const void* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at = At(offset + done);
    DWORD n = 0;
    const DWORD ask = DWORD(size - done < kMaxTransfer ? size - done : kMaxTransfer);
    if (!WriteFile(HandleOf(file), static_cast<const char*>(data) + done, ask, &n, &at)) return LastErrno();
    // Without this, a write that succeeds but moves no bytes would be repeated forever.
    if (n == 0) return ENOSPC;
    done += n;
  }
  return 0;
}

// SetEndOfFile cuts or extends at the file pointer, so the pointer is moved first. Reads and
// writes here carry their own offsets and don't depend on it.
int Win32Truncate(OsFile file, uint64_t size) {
  LARGE_INTEGER to;
  to.QuadPart = LONGLONG(size);
  if (!SetFilePointerEx(HandleOf(file), to, nullptr, FILE_BEGIN) || !SetEndOfFile(HandleOf(file))) return LastErrno();
  return 0;
}

int Win32Sync(OsFile file) { return FlushFileBuffers(HandleOf(file)) ? 0 : LastErrno(); }

// Windows flushes data and metadata alike.
int Win32SyncData(OsFile file) { return Win32Sync(file); }

// Windows has no call that starts writing a range without waiting for it.
int Win32StartWriteback(OsFile, uint64_t, uint64_t) { return 0; }

// Windows keeps a folder's names durable itself; there is no handle to flush.
int Win32SyncFolder(const std::filesystem::path&) { return 0; }

int Win32Remove(const std::filesystem::path& path) { return DeleteFileW(path.wstring().c_str()) ? 0 : LastErrno(); }

// With wait set the call blocks until the lock is granted; without it a held lock comes back at
// once as EWOULDBLOCK.
int Win32Lock(OsFile file, LockKind kind, bool wait) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  const DWORD flags =
      (kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return LockFileEx(HandleOf(file), flags, 0, 1, 0, &at) ? 0 : LastErrno();
}

// The range must be exactly the one Win32Lock took, the same offset and one byte, or the system
// finds no lock to release.
int Win32Unlock(OsFile file) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  return UnlockFileEx(HandleOf(file), 0, 1, 0, &at) ? 0 : LastErrno();
}

int Win32TemporaryFolder(std::filesystem::path* folder) {
  wchar_t name[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, name);
  if (length == 0 || length > MAX_PATH) return LastErrno();
  *folder = std::wstring(name, length);
  const DWORD attributes = GetFileAttributesW(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastErrno();
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? 0 : ENOTDIR;
}

FileCalls g_files = {
    .replaces_open_files = false,
    .open = Win32Open,
    .create_new = Win32CreateNew,
    .close = Win32Close,
    .stat = Win32Stat,
    .read_at = Win32ReadAt,
    .write_at = Win32WriteAt,
    .truncate = Win32Truncate,
    .sync = Win32Sync,
    .sync_data = Win32SyncData,
    .start_writeback = Win32StartWriteback,
    .sync_folder = Win32SyncFolder,
    .remove = Win32Remove,
    .lock = Win32Lock,
    .unlock = Win32Unlock,
    .stat_name = Win32StatName,
    .folder_info = Win32FolderInfo,
    .current_user = Win32CurrentUser,
    .owner_text = Win32OwnerText,
    .adopt_owner = Win32AdoptOwner,
    .name_limit = Win32NameLimit,
    .open_file_name = Win32OpenFileName,
    .temporary_folder = Win32TemporaryFolder,
};

}  // namespace

// The table is handed out by reference and is not const, so a change to an entry is seen by every
// later caller.
FileCalls& Files() { return g_files; }

}  // namespace kestrix::media::platform
