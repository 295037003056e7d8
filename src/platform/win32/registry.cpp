// The registry calls on Windows: the real SDK, with char16_t met as wchar_t.
#include "platform/registry.h"

namespace kx::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

LONG WINAPI OpenKey(HKEY parent, const char16_t* sub_key, DWORD options, REGSAM access, HKEY* result) {
  return ::RegOpenKeyExW(parent, reinterpret_cast<const wchar_t*>(sub_key), options, access, result);
}

LONG WINAPI QueryValueW(HKEY key, const char16_t* name, LPDWORD reserved, LPDWORD type, BYTE* data,
                        LPDWORD size) {
  return ::RegQueryValueExW(key, reinterpret_cast<const wchar_t*>(name), reserved, type, data, size);
}

}  // namespace

RegistryCalls& Registry() {
  static RegistryCalls calls = {OpenKey, QueryValueW, ::RegQueryValueExA, ::RegCloseKey};
  return calls;
}

}  // namespace kx::platform
