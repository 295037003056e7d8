// The registry reads: open a key below another, query a value as raw bytes (wide value
// name) or as narrow text (narrow value name, string data converted), close the key.
// Key paths and value names are UTF-16 (char16_t) on both builds.
#ifndef KX_PLATFORM_REGISTRY_H
#define KX_PLATFORM_REGISTRY_H

#include "platform/platform.h"

#if !defined(_WIN32)
#  include "platform/posix/registry_types.h"
#endif

namespace kx::platform {

struct RegistryCalls {
  LONG(WINAPI* RegOpenKeyExW)(HKEY parent, const char16_t* sub_key, DWORD options, REGSAM access, HKEY* result);
  LONG(WINAPI* RegQueryValueExW)(HKEY key, const char16_t* name, LPDWORD reserved, LPDWORD type, BYTE* data,
                                 LPDWORD size);
  LONG(WINAPI* RegQueryValueExA)(HKEY key, const char* name, LPDWORD reserved, LPDWORD type, BYTE* data,
                                 LPDWORD size);
  LONG(WINAPI* RegCloseKey)(HKEY key);
};

// The one table every registry call of the library goes through.
RegistryCalls& Registry();

}  // namespace kx::platform

#endif
