// The Win32 file constants and records the POSIX file calls take, with Windows' values.
#ifndef KX_PLATFORM_POSIX_FILES_TYPES_H
#define KX_PLATFORM_POSIX_FILES_TYPES_H

#include "platform/posix/win32_errors.h"
#include "platform/posix/win32_types.h"

// Overlapped I/O and security descriptors are not supported: only null is accepted.
struct OVERLAPPED;
struct SECURITY_ATTRIBUTES;
using LPOVERLAPPED = OVERLAPPED*;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Access rights.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

// Sharing modes. POSIX has no mandatory sharing, so they are accepted and not enforced.
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u

// Creation dispositions.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_NORMAL 0x00000080u

// Move methods of SetFilePointer.
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#endif
