/* Stovan: the host's memory library. Byte moves and fills, and movable blocks
 * reached through handles.
 *
 * A handle is the address of a word that holds the block's current address: reading
 * through the handle gives the block's data (`*h`). The block may move when it is
 * resized, so callers read through the handle again after every resize; the handle
 * itself stays the same for the block's whole life. Blocks may be zero bytes long. */
#ifndef STOVAN_H
#define STOVAN_H

#include <stdint.h>

#include "hostlib.h"

#if defined(STOVAN_BUILDING)
#  define STOVAN_API HOSTLIB_EXPORT
#else
#  define STOVAN_API HOSTLIB_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void** Handle;

/* A new block of size bytes (uninitialised, or zeroed by NewHandleClear); null when
 * size is negative or memory cannot be had. */
STOVAN_API Handle HOSTLIB_CALL NewHandle(int32_t size);
STOVAN_API Handle HOSTLIB_CALL NewHandleClear(int32_t size);

/* Frees the block and the handle; null is ignored. */
STOVAN_API void HOSTLIB_CALL DisposeHandle(Handle h);

/* The block's size in bytes; -1 for a null handle. */
STOVAN_API int32_t HOSTLIB_CALL GetHandleSize(Handle h);

/* Resizes the block, keeping its first bytes; new bytes are zero. 0, or -1 when the
 * handle is null, the size negative or memory short (the block is then unchanged). */
STOVAN_API int32_t HOSTLIB_CALL SetHandleSize(Handle h, int32_t size);

/* Copies count bytes from source to destination; the ranges may overlap. Returns 0, or
 * -1 (and copies nothing) for a negative count or a null pointer with a count. */
STOVAN_API int32_t HOSTLIB_CALL KelBlockMove(const void* source, void* destination, int32_t count);

/* Sets count bytes at destination to value. 0, or -1 as KelBlockMove. */
STOVAN_API int32_t HOSTLIB_CALL FillMem(void* destination, int32_t count, uint8_t value);

/* Inserts count bytes copied from source into the block at byte offset position;
 * position -1 means the end. 0, or -1 for a bad handle, position or count, or memory
 * short (the block is then unchanged). */
STOVAN_API int32_t HOSTLIB_CALL InsertHandItem(int32_t position, Handle h, int32_t count,
                                               const void* source);

/* Packs the block in place with PackBits run-length coding, behind a 4-byte
 * little-endian count of the unpacked size. 0, or -1 when the handle is null or memory
 * is short (the block is then unchanged). */
STOVAN_API int32_t HOSTLIB_CALL PackHandle(Handle h);

/* Undoes PackHandle in place. 0, or -1 when the block is not a well-formed packed block
 * or memory is short (the block is then unchanged). */
STOVAN_API int32_t HOSTLIB_CALL UnpackHandle(Handle h);

#ifdef __cplusplus
}
#endif

#endif
