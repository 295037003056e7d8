#include "text/settings.h"

#include <cstring>

#include "Vorn.h"
#include "frame/export_guard.h"
#include "kestrix.h"
#include "platform/registry.h"

namespace kx::text {
namespace {

constexpr char kSettingsKey[] = "\\Settings\\";

// Opens <host key>\Settings\<section> for reading values; the parts are joined as
// they are, so the section may itself name a path of keys.
HKEY OpenSettingsKey(const char* section) {
  brenta::UTF16String path = Vorn::GetRegistryBaseKey();
  path += brenta::utility::AsciiToUTF16(kSettingsKey);
  path += Vorn::MakeString(section);
  HKEY key = nullptr;
  if (platform::Registry().RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return nullptr;
  return key;
}

// A bounded copy with strncpy's rules: zeros up to size after a shorter default, no
// terminator when the default fills the buffer.
void CopyDefault(const char* fallback, char* buffer, uint32_t size) {
  std::strncpy(buffer, fallback ? fallback : "", size);
}

}  // namespace

int32_t ReadIntSetting(const char* section, const char* name, int32_t fallback) {
  HKEY key = OpenSettingsKey(section);
  if (key == nullptr) return fallback;
  // The data lands on a copy of the default, so that a value that does not fit (the
  // platform leaves the buffer undefined then) cannot disturb the default.
  int32_t result = fallback;
  DWORD size = sizeof(result);
  const LONG status = platform::Registry().RegQueryValueExW(key, Vorn::MakeString(name).c_str(), nullptr,
                                                            nullptr, reinterpret_cast<BYTE*>(&result), &size);
  platform::Registry().RegCloseKey(key);
  return status == ERROR_SUCCESS ? result : fallback;
}

uint32_t ReadStringSetting(const char* section, const char* name, const char* fallback, char* buffer,
                           uint32_t size) {
  if (buffer == nullptr) return 0;
  if (HKEY key = OpenSettingsKey(section)) {
    const std::string narrow_name = Vorn::MakeStdString(Vorn::MakeString(name));
    DWORD delivered = size;
    const LONG status = platform::Registry().RegQueryValueExA(key, narrow_name.c_str(), nullptr, nullptr,
                                                              reinterpret_cast<BYTE*>(buffer), &delivered);
    platform::Registry().RegCloseKey(key);
    if (status == ERROR_SUCCESS) {
      if (delivered > 0) return delivered - 1;
      // A value with no data at all reads as the empty text.
      if (size > 0) buffer[0] = '\0';
      return 0;
    }
  }
  CopyDefault(fallback, buffer, size);
  return 0;
}

}  // namespace kx::text

extern "C" {

int32_t KX_CALL KelGetPrivateProfileInt(const char* section, const char* name, int32_t fallback) {
  return kx::frame::Guarded(fallback, [&] { return kx::text::ReadIntSetting(section, name, fallback); });
}

uint32_t KX_CALL KelGetPrivateProfileString(const char* section, const char* name, const char* fallback,
                                            char* buffer, uint32_t size) {
  try {
    return kx::text::ReadStringSetting(section, name, fallback, buffer, size);
  } catch (...) {
    if (buffer) std::strncpy(buffer, fallback ? fallback : "", size);
    return 0;
  }
}

}  // extern "C"
