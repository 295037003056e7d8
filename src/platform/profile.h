// The profile reader and the narrow-string comparison the codec rules use.
#ifndef KX_PLATFORM_PROFILE_H
#define KX_PLATFORM_PROFILE_H

#include "platform/platform.h"

namespace kx::platform {

struct ProfileCalls {
  DWORD(WINAPI* GetPrivateProfileStringA)(LPCSTR section, LPCSTR key, LPCSTR fallback,
                                          LPSTR buffer, DWORD size, LPCSTR file);
  int(WINAPI* lstrcmpiA)(LPCSTR a, LPCSTR b);
};

ProfileCalls& Profile();

}  // namespace kx::platform

#endif
