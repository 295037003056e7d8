/*
 * Writes test settings under a registry key named after the process, so programs running side by
 * side keep apart, and points the library at that key. The constructor sets up the base key, and
 * on POSIX a temporary root folder first; the destructor removes what was written. The typed
 * setters go through SetValue, which uses the free functions that hide which registry is
 * underneath. Each call opens and closes its own key. The root and base key are set outside the
 * object, so only one store should be alive at a time.
 */
#include "text/settings_store.h"

#include <cstdlib>
#include <filesystem>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <unistd.h>
#endif

namespace kx::test {
namespace {

// Widens byte by byte, which is right for ASCII only; a UTF-8 sequence would come out as several
// wrong characters.
std::u16string ToUtf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

int ProcessId() {
#if defined(_WIN32)
  return int(GetCurrentProcessId());
#else
  return int(getpid());
#endif
}

}  // namespace

#if defined(_WIN32)
LONG CreateKey(HKEY parent, const std::u16string& path, HKEY* key) {
  // wchar_t has 16 bits on Windows, so the cast only changes the type of the same UTF-16 units.
  return RegCreateKeyExW(parent, reinterpret_cast<const wchar_t*>(path.c_str()), 0, nullptr, 0, KEY_ALL_ACCESS,
                         nullptr, key, nullptr);
}
LONG SetKeyValue(HKEY key, const std::u16string& name, uint32_t type, const void* data, uint32_t size) {
  return RegSetValueExW(key, reinterpret_cast<const wchar_t*>(name.c_str()), 0, type,
                        static_cast<const BYTE*>(data), size);
}
LONG DeleteKey(HKEY parent, const std::u16string& path) {
  return RegDeleteKeyW(parent, reinterpret_cast<const wchar_t*>(path.c_str()));
}
LONG DeleteKeyValue(HKEY key, const std::u16string& name) {
  return RegDeleteValueW(key, reinterpret_cast<const wchar_t*>(name.c_str()));
}
#else
LONG CreateKey(HKEY parent, const std::u16string& path, HKEY* key) {
  return platform::registry_store::RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                   key, nullptr);
}
LONG SetKeyValue(HKEY key, const std::u16string& name, uint32_t type, const void* data, uint32_t size) {
  return platform::registry_store::RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data),
                                                  size);
}
LONG DeleteKey(HKEY parent, const std::u16string& path) {
  return platform::registry_store::RegDeleteKeyW(parent, path.c_str());
}
LONG DeleteKeyValue(HKEY key, const std::u16string& name) {
  return platform::registry_store::RegDeleteValueW(key, name.c_str());
}
#endif

SettingsStore::SettingsStore() : base_(ToUtf16("Software\\KestrixTests\\Host" + std::to_string(ProcessId()))) {
#if !defined(_WIN32)
  std::string folder = (std::filesystem::temp_directory_path() / "kx-registry-XXXXXX").string();
  // If mkdtemp fails, root_ stays empty, and the destructor then has no folder to remove.
  if (mkdtemp(folder.data())) root_ = folder;
  platform::registry_store::SetRoot(root_);
#endif
  Vorn::SetRegistryBaseKey(brenta::UTF16String(base_.begin(), base_.end()));
}

SettingsStore::~SettingsStore() {
#if defined(_WIN32)
  // Removes the base key with everything below it; the KestrixTests key above stays, as other
  // processes may have keys there.
  RegDeleteTreeW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(base_.c_str()));
#else
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  platform::registry_store::SetRoot("");
#endif
}

// The section isn't escaped, so a backslash in it makes nested keys: Deep\Er becomes Er inside
// Deep.
std::u16string SettingsStore::SectionKey(const std::string& section) const {
  return base_ + u"\\Settings\\" + ToUtf16(section);
}

bool SettingsStore::CreateSection(const std::string& section) {
  HKEY key = nullptr;
  if (CreateKey(HKEY_CURRENT_USER, SectionKey(section), &key) != ERROR_SUCCESS) return false;
  platform::Registry().RegCloseKey(key);
  return true;
}

bool SettingsStore::SetValue(const std::string& section, const std::string& name, uint32_t type, const void* data,
                             uint32_t size) {
  HKEY key = nullptr;
  if (CreateKey(HKEY_CURRENT_USER, SectionKey(section), &key) != ERROR_SUCCESS) return false;
  // The result is kept until the key is closed, so a failed write doesn't leak the handle.
  const bool ok = SetKeyValue(key, ToUtf16(name), type, data, size) == ERROR_SUCCESS;
  platform::Registry().RegCloseKey(key);
  return ok;
}

bool SettingsStore::SetDword(const std::string& section, const std::string& name, uint32_t value) {
  return SetValue(section, name, REG_DWORD, &value, sizeof(value));
}

bool SettingsStore::SetString(const std::string& section, const std::string& name, const std::u16string& text) {
  // The size is in bytes and includes the zero: "abc" is stored as 8 bytes.
  return SetValue(section, name, REG_SZ, text.c_str(), uint32_t((text.size() + 1) * sizeof(char16_t)));
}

}  // namespace kx::test
