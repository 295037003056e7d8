// The installable-driver message protocol that compressors and audio drivers share:
// a driver is one function that answers numbered messages.
#ifndef KX_PLATFORM_POSIX_DRIVER_TYPES_H
#define KX_PLATFORM_POSIX_DRIVER_TYPES_H

#include "platform/posix/win32_types.h"

using HDRVR = void*;

#define DRV_LOAD 0x0001
#define DRV_ENABLE 0x0002
#define DRV_OPEN 0x0003
#define DRV_CLOSE 0x0004
#define DRV_DISABLE 0x0005
#define DRV_FREE 0x0006
#define DRV_USER 0x4000

#endif
