// The POSIX registry store (see registry_store.h): the read calls of the library's call
// table and the write calls for the host and the tests.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "Vorn.h"
#include "platform/posix/registry_store.h"
#include "platform/registry.h"

namespace kx::platform {
namespace {

constexpr char kRootVariable[] = "KESTRIX_REGISTRY_ROOT";
constexpr char kValuesFile[] = ".values";
constexpr char kValuesTemp[] = ".values.XXXXXX";
constexpr char kValuesMagic[4] = {'K', 'X', 'R', '1'};
constexpr size_t kMaxEncodedName = 240;
// A values file is small; anything larger is not one of ours.
constexpr off_t kMaxValuesFile = off_t(64) << 20;
constexpr mode_t kKeyFolderMode = 0700;
constexpr mode_t kValuesFileMode = 0600;

// What an HKEY other than HKEY_CURRENT_USER points to.
struct OpenKey {
  std::string folder;
};

struct Value {
  std::u16string name;
  DWORD type;
  std::string data;
};

std::mutex g_root_lock;
std::string g_chosen_root;

std::string DefaultRoot() {
  if (const char* root = std::getenv(kRootVariable); root && *root) return root;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    return std::string(config) + "/kestrix/registry";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/kestrix/registry";
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return std::string(found->pw_dir) + "/.config/kestrix/registry";
  return std::string();
}

char16_t FoldCase(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

bool NamesEqual(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

bool IsKeptAsIs(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-'; }

// One key name as a folder name that cannot name anything but a folder of its own.
LONG EncodeKeyName(const char16_t* begin, const char16_t* end, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (const char16_t* p = begin; p != end; ++p) {
    char16_t c = FoldCase(*p);
    if (IsKeptAsIs(c)) {
      name.push_back(char(c));
    } else {
      name.push_back('%');
      for (int shift = 12; shift >= 0; shift -= 4) name.push_back(kHex[(c >> shift) & 0xF]);
    }
  }
  if (name.size() > kMaxEncodedName) return ERROR_FILENAME_EXCED_RANGE;
  out.append("/").append(name);
  return ERROR_SUCCESS;
}

size_t Length(const char16_t* text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

// The folder of the key sub_key below the folder base. Key names are separated by one
// backslash; one trailing backslash is allowed, empty names elsewhere are not.
LONG SubKeyFolder(const std::string& base, const char16_t* sub_key, std::string& out) {
  out = base;
  const char16_t* p = sub_key ? sub_key : u"";
  const char16_t* end = p + Length(p);
  while (p != end) {
    const char16_t* stop = p;
    while (stop != end && *stop != u'\\') ++stop;
    if (stop == p) return ERROR_BAD_PATHNAME;
    if (LONG status = EncodeKeyName(p, stop, out); status != ERROR_SUCCESS) return status;
    p = stop == end ? end : stop + 1;
  }
  return ERROR_SUCCESS;
}

LONG FolderOf(HKEY key, std::string& out) {
  if (key == HKEY_CURRENT_USER) {
    out = registry_store::Root();
    return out.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
  }
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  out = static_cast<OpenKey*>(key)->folder;
  return ERROR_SUCCESS;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder inside the store, and not a link to one: a link would lead the key's reads
// and writes to files outside the store. (The root itself may be a link; it is the
// user's choice of place.)
LONG CheckInsideFolder(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The folders of the key path folder below the open key's folder base, each checked.
LONG CheckKeyFolders(const std::string& base, const std::string& folder) {
  for (size_t at = base.size(); at < folder.size();) {
    const size_t end = folder.find('/', at + 1);
    if (LONG status = CheckInsideFolder(folder.substr(0, end)); status != ERROR_SUCCESS) return status;
    at = end == std::string::npos ? folder.size() : end;
  }
  return IsFolder(folder) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// ---- The values file --------------------------------------------------------------
// "KXR1", then per value: name length in UTF-16 units, type, data size (three 32-bit
// words in the machine's order), the name, the data.

void PutWord(std::string& out, uint32_t word) { out.append(reinterpret_cast<const char*>(&word), sizeof(word)); }

std::string SerializeValues(const std::vector<Value>& values) {
  std::string out(kValuesMagic, sizeof(kValuesMagic));
  for (const Value& v : values) {
    PutWord(out, uint32_t(v.name.size()));
    PutWord(out, v.type);
    PutWord(out, uint32_t(v.data.size()));
    out.append(reinterpret_cast<const char*>(v.name.data()), v.name.size() * sizeof(char16_t));
    out.append(v.data);
  }
  return out;
}

bool ParseValues(const std::string& bytes, std::vector<Value>& values) {
  if (bytes.size() < sizeof(kValuesMagic) || std::memcmp(bytes.data(), kValuesMagic, sizeof(kValuesMagic)) != 0)
    return false;
  size_t at = sizeof(kValuesMagic);
  while (at < bytes.size()) {
    uint32_t head[3];
    if (bytes.size() - at < sizeof(head)) return false;
    std::memcpy(head, bytes.data() + at, sizeof(head));
    at += sizeof(head);
    const uint64_t name_bytes = uint64_t(head[0]) * sizeof(char16_t);
    if (bytes.size() - at < name_bytes || bytes.size() - at - name_bytes < head[2]) return false;
    Value v;
    v.name.resize(head[0]);
    std::memcpy(v.name.data(), bytes.data() + at, name_bytes);
    at += name_bytes;
    v.type = head[1];
    v.data.assign(bytes, at, head[2]);
    at += head[2];
    values.push_back(std::move(v));
  }
  return true;
}

// The key's values; a key that was never given one has none. A file that is not a
// values file is refused, so that no writer replaces what it cannot read: also a link
// (O_NOFOLLOW), which would lead outside the store and be replaced by the next write,
// and anything but a regular file, checked on the open descriptor. O_NONBLOCK keeps the
// open of a FIFO from waiting for a writer that never comes.
LONG LoadValues(const std::string& folder, std::vector<Value>& values) {
  int fd = open((folder + "/" + kValuesFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) return ERROR_ACCESS_DENIED;
    return IsFolder(folder) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  }
  std::string bytes;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  bool ok = st.st_size <= kMaxValuesFile;
  if (ok) {
    bytes.resize(size_t(st.st_size));
    size_t done = 0;
    while (ok && done < bytes.size()) {
      ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += size_t(n);
    }
  }
  close(fd);
  return ok && ParseValues(bytes, values) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Replaces the values file whole: written and flushed under a temporary name, then
// renamed over the old one, which readers see until the rename and never in part.
LONG StoreValues(const std::string& folder, const std::vector<Value>& values) {
  std::string temp = folder + "/" + kValuesTemp;
  int fd = mkstemp(temp.data());
  if (fd < 0) return ERROR_CANTWRITE;
  bool ok = fchmod(fd, kValuesFileMode) == 0 && WriteAll(fd, SerializeValues(values)) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), (folder + "/" + kValuesFile).c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// Holds the lock that writers of one key take turns with, for its own lifetime.
class KeyWriteLock {
 public:
  explicit KeyWriteLock(const std::string& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    if (fd_ >= 0)
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~KeyWriteLock() {
    if (fd_ >= 0) close(fd_);
  }
  KeyWriteLock(const KeyWriteLock&) = delete;
  KeyWriteLock& operator=(const KeyWriteLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

Value* FindValue(std::vector<Value>& values, const std::u16string& name) {
  for (Value& v : values)
    if (NamesEqual(v.name, name)) return &v;
  return nullptr;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Copies what a query delivers, the way the Win32 queries do: the size alone when there
// is no buffer, ERROR_MORE_DATA and the size needed (nothing written) when it is short.
LONG Deliver(const Value& v, const std::string& bytes, LPDWORD type, BYTE* data, LPDWORD size) {
  if (type) *type = v.type;
  const DWORD needed = DWORD(bytes.size());
  if (data == nullptr) {
    if (size) *size = needed;
    return ERROR_SUCCESS;
  }
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, bytes.data(), bytes.size());
  *size = needed;
  return ERROR_SUCCESS;
}

template <class Body>
LONG Guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_INVALID_PARAMETER;
  }
}

// ---- The read calls of the table ------------------------------------------------

LONG WINAPI OpenKeyW(HKEY parent, const char16_t* sub_key, DWORD, REGSAM, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return Guarded([&] {
    std::string base, folder;
    if (LONG status = FolderOf(parent, base); status != ERROR_SUCCESS) return status;
    if (LONG status = SubKeyFolder(base, sub_key, folder); status != ERROR_SUCCESS) return status;
    if (LONG status = CheckKeyFolders(base, folder); status != ERROR_SUCCESS) return status;
    *result = new OpenKey{std::move(folder)};
    return LONG(ERROR_SUCCESS);
  });
}

LONG QueryValue(HKEY key, const std::u16string& name, LPDWORD reserved, LPDWORD type, BYTE* data, LPDWORD size,
                bool narrow) {
  if (reserved != nullptr || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
  std::string folder;
  if (LONG status = FolderOf(key, folder); status != ERROR_SUCCESS) return status;
  std::vector<Value> values;
  if (LONG status = LoadValues(folder, values); status != ERROR_SUCCESS) return status;
  const Value* v = FindValue(values, name);
  if (v == nullptr) return ERROR_FILE_NOT_FOUND;
  if (!narrow || !IsStringType(v->type)) return Deliver(*v, v->data, type, data, size);
  // Narrow text on POSIX is UTF-8, as the host's own string conversions have it.
  brenta::UTF16String wide(v->data.size() / sizeof(char16_t), u'\0');
  std::memcpy(wide.data(), v->data.data(), wide.size() * sizeof(char16_t));
  return Deliver(*v, Vorn::MakeStdString(wide), type, data, size);
}

LONG WINAPI QueryValueW(HKEY key, const char16_t* name, LPDWORD reserved, LPDWORD type, BYTE* data, LPDWORD size) {
  return Guarded([&] {
    return QueryValue(key, std::u16string(name ? name : u""), reserved, type, data, size, false);
  });
}

LONG WINAPI QueryValueA(HKEY key, const char* name, LPDWORD reserved, LPDWORD type, BYTE* data, LPDWORD size) {
  return Guarded([&] {
    brenta::UTF16String wide = Vorn::MakeString(name);
    return QueryValue(key, std::u16string(wide.begin(), wide.end()), reserved, type, data, size, true);
  });
}

LONG WINAPI CloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  delete static_cast<OpenKey*>(key);
  return ERROR_SUCCESS;
}

bool IsKeyFolderEntry(const char* name) { return name[0] != '.'; }

// Whether the folder holds keys of its own; false also when it cannot be read.
bool HasSubKeys(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (struct dirent* entry = readdir(dir))
    if (IsKeyFolderEntry(entry->d_name)) {
      found = true;
      break;
    }
  closedir(dir);
  return found;
}

// The values file and any temporary one a writer left behind when it was cut short.
void RemoveValueFiles(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const size_t prefix = std::strlen(kValuesFile);
  while (struct dirent* entry = readdir(dir))
    if (std::strncmp(entry->d_name, kValuesFile, prefix) == 0) unlinkat(dirfd(dir), entry->d_name, 0);
  closedir(dir);
}

}  // namespace

RegistryCalls& Registry() {
  static RegistryCalls calls = {OpenKeyW, QueryValueW, QueryValueA, CloseKey};
  return calls;
}

namespace registry_store {

std::string Root() {
  {
    std::lock_guard<std::mutex> hold(g_root_lock);
    if (!g_chosen_root.empty()) return g_chosen_root;
  }
  return DefaultRoot();
}

void SetRoot(const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_root_lock);
  g_chosen_root = folder;
}

LONG RegCreateKeyExW(HKEY parent, const char16_t* sub_key, DWORD, char16_t*, DWORD, REGSAM, void*, HKEY* result,
                     LPDWORD disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return Guarded([&] {
    std::string base, folder;
    if (LONG status = FolderOf(parent, base); status != ERROR_SUCCESS) return status;
    if (LONG status = SubKeyFolder(base, sub_key, folder); status != ERROR_SUCCESS) return status;
    // The root and every key of the path, made one folder at a time.
    bool created = false;
    for (size_t at = 1; at <= folder.size(); ++at) {
      if (at != folder.size() && folder[at] != '/') continue;
      const std::string step = folder.substr(0, at);
      created = mkdir(step.c_str(), kKeyFolderMode) == 0;
      const bool inside = at > base.size();
      if (!created && (errno != EEXIST || !(inside ? CheckInsideFolder(step) == ERROR_SUCCESS : IsFolder(step))))
        return LONG(ERROR_ACCESS_DENIED);
    }
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = new OpenKey{std::move(folder)};
    return LONG(ERROR_SUCCESS);
  });
}

LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  return Guarded([&] {
    std::string folder;
    if (LONG status = FolderOf(key, folder); status != ERROR_SUCCESS) return status;
    KeyWriteLock lock(folder);
    if (!lock.Held()) return LONG(ERROR_FILE_NOT_FOUND);
    std::vector<Value> values;
    if (LONG status = LoadValues(folder, values); status != ERROR_SUCCESS) return status;
    Value v{std::u16string(name ? name : u""), type, std::string(reinterpret_cast<const char*>(data), size)};
    if (Value* old = FindValue(values, v.name))
      *old = std::move(v);
    else
      values.push_back(std::move(v));
    return StoreValues(folder, values);
  });
}

LONG RegDeleteValueW(HKEY key, const char16_t* name) {
  return Guarded([&] {
    std::string folder;
    if (LONG status = FolderOf(key, folder); status != ERROR_SUCCESS) return status;
    KeyWriteLock lock(folder);
    if (!lock.Held()) return LONG(ERROR_FILE_NOT_FOUND);
    std::vector<Value> values;
    if (LONG status = LoadValues(folder, values); status != ERROR_SUCCESS) return status;
    Value* v = FindValue(values, std::u16string(name ? name : u""));
    if (v == nullptr) return LONG(ERROR_FILE_NOT_FOUND);
    values.erase(values.begin() + (v - values.data()));
    return StoreValues(folder, values);
  });
}

LONG RegDeleteKeyW(HKEY parent, const char16_t* sub_key) {
  if (Length(sub_key) == 0) return ERROR_BAD_PATHNAME;
  return Guarded([&] {
    std::string base, folder;
    if (LONG status = FolderOf(parent, base); status != ERROR_SUCCESS) return status;
    if (LONG status = SubKeyFolder(base, sub_key, folder); status != ERROR_SUCCESS) return status;
    if (LONG status = CheckKeyFolders(base, folder); status != ERROR_SUCCESS) return status;
    if (HasSubKeys(folder)) return LONG(ERROR_ACCESS_DENIED);
    KeyWriteLock lock(folder);
    RemoveValueFiles(folder);
    return rmdir(folder.c_str()) == 0 ? LONG(ERROR_SUCCESS) : LONG(ERROR_ACCESS_DENIED);
  });
}

}  // namespace registry_store
}  // namespace kx::platform
