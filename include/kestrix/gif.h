/* Kestrix: animated GIF encoding in memory. Included by kestrix.h.
 *
 * A host builds a GIF89a stream in a buffer it owns, frame after frame:
 *   1. newOffscreen twice: the current and the previous frame, one palette index a pixel.
 *   2. gifCopy maps each true-colour frame into the current offscreen.
 *   3. CompareOffscreens / SmallestDifferentRect tell whether and where it changed.
 *   4. AddGIFHeader once: signature, screen descriptor, global colour table, looping
 *      and comment extensions.
 *   5. EncodeGIF per frame (whole, or only the changed rectangle); 7 asks for a larger
 *      buffer, after which the frame is written again from its start.
 *   6. CopyOffscreens keeps the frame as the previous one.
 *   7. AddGIF89aTrailer ends the stream.
 *
 * The output cursor: the writers take the address of the caller's write pointer and a
 * limit, the address one past the last usable byte. They store bytes at the write
 * pointer and move it past them; no byte at or past the limit is ever written.
 *
 * No call keeps state between calls: different frames and streams may be worked on by
 * different threads at once. A record or buffer one call writes must not be used by
 * another call meanwhile. */
#ifndef KESTRIX_GIF_H
#define KESTRIX_GIF_H

#include "kestrix/base.h"

KX_EXTERN_C_BEGIN

/* ---- Offscreens ---------------------------------------------------------------------
 * A frame of one byte per pixel, a palette index. Row r starts at bits + r * rowBytes;
 * row 0 is the top row of the GIF image. */
typedef struct Offscreen {
  uint8_t* bits;    /* first byte of row 0 */
  int32_t width;    /* pixels in a row */
  int32_t height;   /* number of rows */
  int32_t rowBytes; /* bytes from the start of one row to the start of the next */
} Offscreen;
KX_ASSERT_SIZE32(Offscreen, 16);

/* Results of the GIF writers. */
#define KX_GIF_OK 0
#define KX_GIF_BUFFER_FULL 7  /* the piece did not fit before the limit */
#define KX_GIF_FAILED (-1)    /* no memory for the code table, or an unusable argument */
#define KX_GIF_NO_ROOM (-108) /* EncodeGIF: 1024 bytes of room or fewer on entry */

/* Fills *o for a frame the size of *r: width right - left, height bottom - top,
 * rowBytes = width, and a pixel block of width * height bytes from malloc, not cleared.
 * The block is the caller's: release it with free() of the C runtime. Returns 0, or 1
 * when the block cannot be had (bits is then null): memory short, a negative size, or
 * a size whose byte count does not fit in 32 bits. A zero-sized frame gets a small
 * block of its own, so bits is never null on success. */
KX_API int32_t KX_CALL newOffscreen(Offscreen* o, const Rect* r);

/* Sets rowBytes * height bytes of o's block to 0. */
KX_API void KX_CALL compZeroPixels(Offscreen* o);

/* Copies from->width * from->height bytes from from's block to to's block, which must
 * hold that many; to's fields are neither read nor changed. */
KX_API void KX_CALL CopyOffscreens(const Offscreen* from, Offscreen* to);

/* True when a->rowBytes * a->height bytes of a's block equal as many of b's; only a's
 * fields give the count, and a count of zero gives true. */
KX_API KelBool KX_CALL CompareOffscreens(const Offscreen* a, const Offscreen* b);

/* The smallest rectangle (exclusive right and bottom) that holds every pixel of o whose
 * value differs from background; a background outside 0..255 makes every pixel count.
 * Returns 1 and that rectangle, or 0 and {0, 0, 1, 1} when no pixel counts. *out is
 * always written. */
KX_API int32_t KX_CALL SmallestDrawnRect(const Offscreen* o, int16_t background, Rect* out);

/* The smallest rectangle that holds every pixel where a and b differ, over the columns
 * and rows both have. Returns 1 and that rectangle, or 0 and {0, 0, 1, 1} when they are
 * equal there. *out is always written. */
KX_API int32_t KX_CALL SmallestDifferentRect(const Offscreen* a, const Offscreen* b, Rect* out);

/* ---- Palette mapping ------------------------------------------------------------------
 * gifCopy maps a true-colour frame (4 bytes a pixel: blue, green, red, alpha) into
 * destination's palette indices. Source row r lands in destination row height - 1 - r,
 * so a frame stored bottom row first comes out top row first.
 *  - inverseTable: 32768 palette indices, one per 15-bit colour, at
 *    (red >> 3) * 1024 + (green >> 3) * 32 + (blue >> 3).
 *  - palette: 4-byte entries red, green, blue, ignored; read only when dither is
 *    non-zero, for the colour each index stands for.
 *  - dither non-zero: Floyd-Steinberg error diffusion of the colour error (the caller's
 *    pixels are not changed by it).
 *  - transparencyMode 1: pixels with alpha below 128 get transparentIndex;
 *    2: the same with the alpha error-diffused, in place in the caller's source;
 *    any other value: no transparency. In modes 1 and 2, *alphaFlag (when not null)
 *    receives 1 if any source alpha was non-zero, else 0 (every pixel is then
 *    transparent).
 * The source must hold destination->height rows of destination->width pixels. When
 * memory for the work rows cannot be had, the destination is left untouched. */
KX_API void KX_CALL gifCopy(uint8_t* source, int32_t sourceRowBytes, Offscreen* destination,
                            const uint8_t* palette, int32_t unused, int32_t* alphaFlag,
                            int32_t transparencyMode, int16_t transparentIndex,
                            const uint8_t* inverseTable, int32_t dither);

/* ---- Frames ---------------------------------------------------------------------------
 * EncodeGIF writes one frame at the output cursor: a graphic control extension (when
 * transparentIndex >= 0, delay > 0 or disposal != 0), the image descriptor (no local
 * colour table) and the LZW image data in sub-blocks.
 *  - pixels: row 0 of packed palette indices, rows rowBytes apart. Depth 1 packs 8
 *    pixels a byte, 2 packs 4, 3 and 4 pack 2, 5 to 8 take a byte each; the first pixel
 *    is in the most significant bits. Values of 2^depth or more are written as
 *    2^depth - 1.
 *  - area null: the frame is width x height at (left, top). Otherwise only the area of
 *    the pixel buffer is written, at (left + area->left, top + area->top); an area
 *    reaching outside {0, 0, width, height} is clipped to it.
 *  - delay in hundredths of a second (negative counts as 0); disposal's low 3 bits.
 * Returns 0 when the frame is complete (the write pointer stands after it, with at least
 * one byte left for the trailer); 7 when a sub-block did not fit (the write pointer
 * stands after the last complete one: write the frame again into a larger buffer);
 * -108 when 1024 bytes of room or fewer are left on entry (nothing written); -1 when the
 * code table cannot be had (the extension and descriptor stay written), or nothing is
 * written because the cursor or pixels are null or depth is outside 1..8. */
KX_API int32_t KX_CALL EncodeGIF(uint8_t** writePointer, uint8_t* limit, int32_t width,
                                 int32_t height, int32_t depth, int32_t interlaced,
                                 int32_t transparentIndex, int32_t disposal, int32_t delay,
                                 int32_t left, int32_t top, const Rect* area,
                                 const uint8_t* pixels, int32_t rowBytes);

/* ---- Stream header and trailer --------------------------------------------------------
 * AddGIFHeader writes "GIF89a", the logical screen descriptor (width, height, a global
 * colour table of 2^depth entries, background index), the table (palette entries
 * 0..paletteCount-1 as red, green, blue; the rest black; entries past 2^depth are not
 * written), then a NETSCAPE2.0 looping extension unless loops is 1 (0 repeats without
 * end), and when comment is not null a comment extension of comment[1] and comment[2].
 * Returns 0; 7 when fewer than 1024 bytes of room are left (nothing written); -1 when
 * the cursor is null or depth is outside 1..8 (nothing written). */
KX_API int32_t KX_CALL AddGIFHeader(uint8_t** writePointer, uint8_t* limit, int32_t width,
                                    int32_t height, int32_t depth, uint8_t background,
                                    const uint8_t* comment, int32_t loops,
                                    const uint8_t* palette, int32_t paletteCount);

/* Stores the GIF trailer (0x3B) at buffer + position, where position is the count of
 * bytes already written; does nothing for a null buffer. Moves no write pointer and
 * tests no limit: a frame that EncodeGIF completed always leaves that byte. Returns 0. */
KX_API int32_t KX_CALL AddGIF89aTrailer(uint8_t* buffer, int32_t position);

KX_EXTERN_C_END

#endif
