// The thread's last-error value, shared by every POSIX call table that reports one, as
// Win32 keeps one per thread.
#ifndef KX_PLATFORM_POSIX_LAST_ERROR_H
#define KX_PLATFORM_POSIX_LAST_ERROR_H

#include "platform/posix/win32_types.h"

namespace kx::platform::posix {

inline thread_local DWORD g_last_error = 0;

inline void SetLastError(DWORD error) { g_last_error = error; }
inline DWORD LastError() { return g_last_error; }

}  // namespace kx::platform::posix

#endif
