// Writes the host's settings for the tests the way a host does: the Win32 registry API
// on Windows, the library's own store on POSIX (in a fresh root folder per program).
// Every program gets a host key of its own, removed again at the end.
#ifndef KX_TESTS_TEXT_SETTINGS_STORE_H
#define KX_TESTS_TEXT_SETTINGS_STORE_H

#include <cstdint>
#include <string>

#include "Vorn.h"
#include "platform/registry.h"
#if !defined(_WIN32)
#  include "platform/posix/registry_store.h"
#endif

namespace kx::test {

class SettingsStore {
 public:
  SettingsStore();
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The full path of a section's key below HKEY_CURRENT_USER.
  std::u16string SectionKey(const std::string& section) const;

  // Creates the section's key; true when it exists afterwards.
  bool CreateSection(const std::string& section);
  bool SetValue(const std::string& section, const std::string& name, uint32_t type, const void* data,
                uint32_t size);
  bool SetDword(const std::string& section, const std::string& name, uint32_t value);
  // A UTF-16 string stored with its terminating zero, as REG_SZ.
  bool SetString(const std::string& section, const std::string& name, const std::u16string& text);

 private:
  std::u16string base_;
#if !defined(_WIN32)
  std::string root_;
#endif
};

// The registry writes of the platform at hand, with char16_t paths.
LONG CreateKey(HKEY parent, const std::u16string& path, HKEY* key);
LONG SetKeyValue(HKEY key, const std::u16string& name, uint32_t type, const void* data, uint32_t size);
LONG DeleteKey(HKEY parent, const std::u16string& path);
LONG DeleteKeyValue(HKEY key, const std::u16string& name);

}  // namespace kx::test

#endif
