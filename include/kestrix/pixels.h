/* Kestrix: 16.16 fixed-point arithmetic and the pixel and sample helpers.
 * Included by kestrix.h. */
#ifndef KESTRIX_PIXELS_H
#define KESTRIX_PIXELS_H

#include "kestrix/base.h"

KX_EXTERN_C_BEGIN

/* ---- Fixed point ---------------------------------------------------------------
 * A KelFixed is a signed 32-bit number read as value / 65536: 0x00010000 is 1.0,
 * 0xFFFF0000 is -1.0, the range is -32768.0 to 32767.99998. Both calls work on an
 * exact 64-bit intermediate and never fail; results that do not fit are folded into
 * the fixed values given below, which callers compare against. Pure; any thread. */

typedef int32_t KelFixed;

/* a * b, rounded to the nearest 1/65536 with halves away from zero. A product above
 * the range gives 0x7FFF7FFF (not 0x7FFFFFFF); one below -32768.0 gives 0. */
KX_API KelFixed KX_CALL FixedMul(KelFixed a, KelFixed b);

/* a / b, truncated toward zero. 0 when a or b is 0, and 0 when |a| / |b| needs more
 * than 32 bits. Quotients from 2^31 up to 2^32 - 1 come back as their 32-bit pattern,
 * so their sign reads reversed (0x00008000 / 0x00000001 gives 0x80000000). */
KX_API KelFixed KX_CALL FixedDiv(KelFixed a, KelFixed b);

/* ---- Multiplication table ------------------------------------------------------
 * 65536 bytes, built once per process on first request and never freed: entry
 * (a << 8) | b holds (a * b) >> 8, so 255 * 255 gives 254 and anything times 0 gives 0.
 * Threads that ask at once all get the same, complete table. */

/* Builds the table if it is not built yet; otherwise does nothing. */
KX_API void KX_CALL InitializeMultiplyTable(void);

/* The table's address, the same for the life of the process; builds it if needed.
 * The bytes are the library's: read them, never write them. */
KX_API const uint8_t* KX_CALL GetMultiplyTablePtr(void);

/* ---- Frames, palettes and samples ----------------------------------------------
 * Single passes over the caller's memory, nothing allocated; a null pointer makes a
 * call do nothing. Any thread, as long as no other thread writes the same memory. */

/* Gives a frame of 4-byte pixels (alpha in byte 3, row r at pixels + r * rowBytes) a
 * soft edge: alpha 127 on the outermost ring of pixels, 255 inside. Colour bytes are
 * never touched, and nothing outside width x height is written: a frame one pixel
 * wide or high is all ring; one of no width or height is left alone. */
KX_API void KX_CALL SmoothAlpha(uint8_t* pixels, int32_t rowBytes, int32_t width, int32_t height);

/* Copies count 4-byte palette entries, trading bytes 0 and 2 and clearing byte 3:
 * red-green-blue entries become blue-green-red ones, and back. source and destination
 * may be the same array (the conversion then happens in place) but must not overlap
 * otherwise. A count of 0 or less does nothing. */
KX_API void KX_CALL PalToRGB(const uint8_t* source, uint8_t* destination, int32_t count);

/* Flips the top bit of count 8-bit samples, turning unsigned samples into signed ones
 * and back (0x00 <-> 0x80, 0xFF <-> 0x7F). */
KX_API void KX_CALL Negate(uint8_t* bytes, uint32_t count);

/* The same for count 16-bit samples (0x0000 <-> 0x8000, 0x7FFF <-> 0xFFFF). */
KX_API void KX_CALL NegateWord(uint16_t* words, uint32_t count);

/* Bytes per pixel of a colour depth in bits: 16 gives 2, 24 gives 3, 32 gives 4, and
 * every other depth, 8 and below included, gives 1. */
KX_API int32_t KX_CALL DepthToPixBytes(int16_t depth);

/* ---- Pixel aspect ---------------------------------------------------------------
 * aspect holds a pixel aspect ratio, numerator in the high 16 bits and denominator in
 * the low 16 bits ((10 << 16) | 11 is 10/11). 0, 1, 0x10001 and any ratio with equal
 * parts or a zero part stand for square pixels and leave size unchanged. The result is
 * the low 32 bits of the exact quotient, truncated toward zero. */

/* size * numerator / denominator: 720 at 10/11 gives 654. */
KX_API int32_t KX_CALL KelPixelWidthScale(uint32_t aspect, int32_t size);

/* size * denominator / numerator: 720 at 10/11 gives 792. */
KX_API int32_t KX_CALL KelPixelWidthUnscale(uint32_t aspect, int32_t size);

KX_EXTERN_C_END

#endif
