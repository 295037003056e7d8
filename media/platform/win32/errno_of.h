// Windows error codes as the errno values that the portable code and its messages know,
// so that both builds report a failed call alike.
#ifndef KESTRIX_MEDIA_PLATFORM_WIN32_ERRNO_OF_H
#define KESTRIX_MEDIA_PLATFORM_WIN32_ERRNO_OF_H

#include <windows.h>

namespace kestrix::media::platform {

int ErrnoOf(DWORD error);

}  // namespace kestrix::media::platform

#endif
