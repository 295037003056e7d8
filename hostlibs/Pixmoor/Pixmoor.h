/* Pixmoor: the host's pixel utilities. Depth conversions, pixmap copying and
 * addressing, premultiplied alpha, an inverse colour table for palettes, BI_RLE8
 * playback and DIB to 32-bit pixmap conversion.
 *
 * Pixel layouts, as they sit in memory:
 *   32-bit  4 bytes: blue, green, red, alpha (0xAARRGGBB read as a little-endian word).
 *   24-bit  3 bytes: blue, green, red.
 *   16-bit  one little-endian word, x1r5g5b5: red in bits 10-14, green 5-9, blue 0-4,
 *           bit 15 unused.
 *   8-bit   an index into a palette of 256 32-bit pixels.
 * A pixmap is top-down (row 0 first) with a row stride in bytes; a DIB is bottom-up
 * with each row padded to a multiple of 4 bytes (see CalcRowBytes).
 *
 * Every function checks what it can: null pointers, negative counts and sizes make it
 * do nothing and report an error (or 0 / null). It never touches memory beyond the
 * counts and sizes it is given. Usable from C and C++. */
#ifndef PIXMOOR_H
#define PIXMOOR_H

#include <stdint.h>

#include "hostlib.h"

#if defined(PIXMOOR_BUILDING)
#  define PIXMOOR_API HOSTLIB_EXPORT
#else
#  define PIXMOOR_API HOSTLIB_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes in one DIB row of `width` pixels at `depth` bits (1, 4, 8, 16, 24 or 32),
 * rounded up to a multiple of 4. Returns 0 for a negative width, an unknown depth, or
 * a row too long for an int32_t. */
PIXMOOR_API int32_t HOSTLIB_CALL CalcRowBytes(int32_t width, int32_t depth);

/* Converts `count` 8-bit palette indices at `src` into 32-bit pixels at `dst`, each
 * the palette entry it names, alpha included. `palette` holds 256 entries. `dst` may
 * start at the same address as `src` (in-place expansion); other overlaps are not
 * allowed. Does nothing if a pointer is null or count is not positive. */
PIXMOOR_API void HOSTLIB_CALL DepthCon8To32(const uint8_t* src, uint32_t* dst, int32_t count,
                                            const uint32_t* palette);

/* Converts `count` 5-5-5 pixels at `src` into 32-bit pixels at `dst`. Each 5-bit
 * channel v becomes (v << 3) | (v >> 2), so 0 and 31 map to 0 and 255; alpha is 255.
 * `dst` may start at the same address as `src`. Does nothing on null or count <= 0. */
PIXMOOR_API void HOSTLIB_CALL DepthCon16To32(const uint16_t* src, uint32_t* dst, int32_t count);

/* Converts `count` B,G,R pixels (3 bytes each) at `src` into 32-bit pixels at `dst`,
 * alpha 255. `dst` may start at the same address as `src`. Does nothing on null or
 * count <= 0. */
PIXMOOR_API void HOSTLIB_CALL DepthCon24To32(const uint8_t* src, uint32_t* dst, int32_t count);

/* Converts `count` 32-bit pixels at `src` into 5-5-5 pixels at `dst`, keeping the top
 * 5 bits of each colour channel; alpha is dropped and bit 15 is 0. `dst` may be the
 * same address as `src`. Does nothing on null or count <= 0. */
PIXMOOR_API void HOSTLIB_CALL DepthCon32To16(const uint32_t* src, uint16_t* dst, int32_t count);

/* Converts `count` 32-bit pixels at `src` into B,G,R pixels (3 bytes each) at `dst`;
 * alpha is dropped. `dst` may be the same address as `src`. Does nothing on null or
 * count <= 0. */
PIXMOOR_API void HOSTLIB_CALL DepthCon32To24(const uint32_t* src, uint8_t* dst, int32_t count);

/* Copies a `width` x `height` rectangle of 32-bit pixels from `src` to `dst`; row y of
 * each starts `y * rowBytes` bytes after its pointer. Both strides must be at least
 * width * 4 (rows of one pixmap never overlap each other). The two rectangles must not
 * overlap unless src == dst with equal strides. Returns 0, or -1 for a null pointer,
 * a negative size or a stride too small. A zero width or height copies nothing. */
PIXMOOR_API int32_t HOSTLIB_CALL Copy32(const uint32_t* src, int32_t srcRowBytes, uint32_t* dst,
                                        int32_t dstRowBytes, int32_t width, int32_t height);

/* Converts `count` straight-alpha 32-bit pixels at `src` into premultiplied alpha at
 * `dst`: each colour channel becomes round(c * a / 255), alpha is kept. `src` and
 * `dst` may be the same buffer. Does nothing on null or count <= 0. */
PIXMOOR_API void HOSTLIB_CALL Con32ToQ32(const uint32_t* src, uint32_t* dst, int32_t count);

/* The address of pixel (x, y) in a top-down pixmap at `base` whose rows are
 * `rowBytes` apart, at `depth` bits per pixel (1, 4, 8, 16, 24 or 32). For depths 1
 * and 4, the byte that holds the pixel. Returns null for a null base, a rowBytes that
 * is not positive, an unknown depth, a negative x or y, or an x whose byte lies past
 * rowBytes. Reads and writes nothing. */
PIXMOOR_API void* HOSTLIB_CALL GetPixFieldbase(void* base, int32_t rowBytes, int32_t depth,
                                               int32_t x, int32_t y);

/* Fills `lookup` (32768 bytes) with an inverse colour table for `palette` (`count`
 * 32-bit entries, 1..256): entry r5 << 10 | g5 << 5 | b5 is the index of the palette
 * colour nearest to that 5-5-5 colour, each channel widened as (v << 3) | (v >> 2), by
 * squared RGB distance; alpha is ignored and ties go to the lower index. Returns 0, or
 * -1 (lookup untouched) for a null pointer or a count outside 1..256. */
PIXMOOR_API int32_t HOSTLIB_CALL MakePalLookup(const uint32_t* palette, int32_t count,
                                               uint8_t* lookup);

/* Plays `rleSize` bytes of BI_RLE8 data into a top-down 8-bit pixmap of `width` x
 * `height` at `dst`, rows `dstRowBytes` apart. The data is bottom-up: it starts at the
 * left of row height - 1 and each end of line moves one row up. Runs and deltas that
 * leave the pixmap are clipped; pixels the data does not reach are left as they were.
 * Returns 0 at the end-of-bitmap code, or -1 if the data ends before it (everything
 * decoded until then is written), or for a null pointer, a negative size or
 * dstRowBytes < width. Never reads past rleSize bytes. */
PIXMOOR_API int32_t HOSTLIB_CALL PlayRle(const uint8_t* rle, int32_t rleSize, uint8_t* dst,
                                         int32_t dstRowBytes, int32_t width, int32_t height);

/* Converts a bottom-up DIB at `bits` (`width` x `height`, `depth` 8, 16, 24 or 32,
 * rows padded as CalcRowBytes gives) into a top-down 32-bit pixmap at `dst`, rows
 * `dstRowBytes` apart. Depth 8 goes through `palette` (256 entries; ignored for other
 * depths), 16 is 5-5-5, 24 gets alpha 255, 32 is copied as it is, alpha included.
 * Returns 0, or -1 (dst untouched) for a null pointer, a negative size, another depth,
 * a missing palette at depth 8 or dstRowBytes < width * 4. */
PIXMOOR_API int32_t HOSTLIB_CALL Bmp2PPix(const void* bits, int32_t width, int32_t height,
                                          int32_t depth, const uint32_t* palette, uint32_t* dst,
                                          int32_t dstRowBytes);

#ifdef __cplusplus
}
#endif

#endif
