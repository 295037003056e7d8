// The Win32 global-heap flags the POSIX heap calls take, with Windows' values.
#ifndef KX_PLATFORM_POSIX_HEAP_TYPES_H
#define KX_PLATFORM_POSIX_HEAP_TYPES_H

#include "platform/posix/win32_types.h"

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_SHARE 0x2000u

#endif
