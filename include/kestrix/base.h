/* Kestrix: calling convention, export marker and the small types every part shares.
 * Included by kestrix.h; not meant to be included on its own. */
#ifndef KESTRIX_BASE_H
#define KESTRIX_BASE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define KX_CALL __cdecl
#  if defined(KESTRIX_BUILDING)
#    define KX_API __declspec(dllexport)
#  else
#    define KX_API __declspec(dllimport)
#  endif
#else
#  define KX_CALL
#  define KX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define KX_EXTERN_C_BEGIN extern "C" {
#  define KX_EXTERN_C_END }
#  define KX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#  define KX_EXTERN_C_BEGIN
#  define KX_EXTERN_C_END
#  define KX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Record sizes are checked where the documented layout applies: the 32-bit DLL. */
#if defined(_WIN32) && !defined(_WIN64)
#  define KX_ASSERT_SIZE32(type, size) KX_STATIC_ASSERT(sizeof(type) == (size), #type " has its documented size")
#else
#  define KX_ASSERT_SIZE32(type, size)
#endif

/* A one-byte truth value: 0 is false, anything else true. */
typedef uint8_t KelBool;

/* A FOURCC: four characters in memory order ("RIFF" is 0x46464952). */
typedef uint32_t KelFourCC;

/* A rectangle of pixels; right and bottom are exclusive, so a rectangle with
 * right <= left or bottom <= top is empty. Used by geometry, the line rasteriser and
 * the GIF encoder. */
typedef struct Rect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} Rect;
KX_ASSERT_SIZE32(Rect, 16);

#endif
