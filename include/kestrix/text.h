/* Kestrix: settings, number and size texts, double-byte text and coded path names.
 * Included by kestrix.h. */
#ifndef KESTRIX_TEXT_H
#define KESTRIX_TEXT_H

#include "kestrix/base.h"

KX_EXTERN_C_BEGIN

/* ---- Settings ----------------------------------------------------------------
 * The host's settings live in the current user's registry, below the host's own key:
 * value <name> of the key <host key>\Settings\<section>. Section and name are narrow
 * text in the host's narrow encoding. The calls only read; they open the key for
 * querying values and close it before returning. No shared state: any thread, at once.
 * On POSIX the registry is the library's own store of files below one folder per user
 * (KESTRIX_REGISTRY_ROOT, else $XDG_CONFIG_HOME/kestrix/registry, else
 * ~/.config/kestrix/registry). */

/* The stored number, or fallback when the key or the value is missing. Up to four bytes
 * of the value's data, whatever its type, are laid over fallback: a 4-byte value (a
 * REG_DWORD) replaces it whole, a shorter one only that many low-order bytes; a value
 * of more than four bytes does not fit and leaves fallback. */
KX_API int32_t KX_CALL KelGetPrivateProfileInt(const char* section, const char* name, int32_t fallback);

/* Reads the value as narrow text into buffer, which has size bytes. When it fits, the
 * buffer holds the delivered bytes (for a stored string, the text and its terminating
 * zero) and nothing more, and the result is their count less one, the text's length. A
 * value with no data at all gives 0 and the empty text (when size is not 0). Otherwise
 * (key or value missing, or more than size bytes) fallback (null reads as "") is copied
 * in as strncpy does: zeros up to size after a shorter one, no terminator when it fills
 * the buffer; the result is 0. A null buffer gets nothing and gives 0. */
KX_API uint32_t KX_CALL KelGetPrivateProfileString(const char* section, const char* name, const char* fallback,
                                                   char* buffer, uint32_t size);

/* ---- Number and size texts -----------------------------------------------------
 * Each writes a zero-terminated text into buffer and returns its length (without the
 * zero). The full stop is the decimal point; there is no grouping and no space before a
 * unit. The calls take no buffer size: the text never passes the room given here,
 * whatever the arguments. A value that cannot be shown faithfully in that room is
 * refused: buffer gets the empty text and the result is 0. A null buffer gives 0. */

/* value with decimals digits after the point, the last one rounded, halves away from
 * zero ("3.14" for 3.14159 and 2; "10.00" for 9.996 and 2; "-2.5" for -2.45 and 1). With
 * decimals of 0 or less the whole part, truncated toward zero ("2" for 2.9). decimals
 * beyond 9 are cut to 9. No minus sign on a value that shows as zero. Room: 13 bytes
 * plus decimals (at most 22). Refused: NaN, infinities, and whole parts of more than
 * ten digits (10^10 and more). */
KX_API int32_t KX_CALL KelFloatToStr(double value, char* buffer, int32_t decimals);

/* A byte count in binary units with a one-letter suffix: below 1024 the plain count
 * ("1023"); then K (1024), M (2^20), G (2^30) and T (2^40 and more). The whole part is
 * the count divided by the unit, rounded down; decimals (cut to 3 for K, 6 for M, 9 for
 * G, 12 for T; 0 or less for none) are truncated, never rounded, and exact ("1.5K" for
 * 1536 and 1, "1.4K" for 1535, "1.000K" for 1024 and 5). Room: 23 bytes. */
KX_API int32_t KX_CALL KelBytes64ToStr(uint64_t count, char* buffer, int32_t decimals);

/* As KelBytes64ToStr for count truncated toward zero ("1.4K" for 1500.9 and 1).
 * Refused: NaN, negative counts and counts of 2^64 and more (a count above -1
 * truncates to 0 and shows "0"). Room: 23 bytes. */
KX_API int32_t KX_CALL KelBytesFToStr(double count, char* buffer, int32_t decimals);

/* ---- Double-byte text ---------------------------------------------------------
 * Narrow text of the system may be in a double-byte character set: Shift-JIS (lead
 * bytes 0x81-0x9F, 0xE0-0xFC), Big5 or Hangul (lead bytes 0xA1-0xFE); a lead byte and
 * the byte after it, whatever that is, make one character. The set is the system
 * font's (on POSIX, the process's locale: the one set with setlocale, else the one the
 * environment names), found on first use and kept until the library unloads; threads
 * that find it at once agree. Any other set has single bytes only. */

#define KEL_CHAR_SINGLE 0 /* a character of one byte */
#define KEL_CHAR_LEAD (-1) /* the first byte of a two-byte character */
#define KEL_CHAR_TRAIL 1 /* the second byte of a two-byte character */

/* The class of the byte at offset in text, found by walking from text's start (zero
 * bytes do not stop the walk, so the text must have offset + 1 readable bytes). Every
 * non-negative offset is walked to; a negative offset gives KEL_CHAR_TRAIL. With a
 * single-byte set, or a null text, always KEL_CHAR_SINGLE. */
KX_API int32_t KX_CALL CharByte(const char* text, int32_t offset);

/* ---- Coded path names -----------------------------------------------------------
 * A coded path name is the tag byte 'W', then the path with its terminating zero, where
 * every "\" and "/" that is a character of its own (not the second byte of a two-byte
 * character) is replaced by the byte 7, and so is a ":" that is the path's second byte;
 * a separator that is the second byte stays as it is ("\\server" keeps its second "\").
 * direction not 0 codes plain into coded, which must hold the path's length plus 2
 * bytes; paths of up to 257 bytes code. direction 0 decodes coded into plain, which must
 * hold the length behind the tag plus 1 byte; every coded separator comes back as "\"
 * (a "/" does not return), the second byte's as ":" when the tag is 'W'; up to 258
 * bytes behind the tag decode. Returns 0, or -1 for a path too long, an empty or too
 * long coded name, or a null buffer; a failed call leaves coded as "W" (coding) or
 * plain empty (decoding). Neither text is read past those limits. */
KX_API int32_t KX_CALL CodeXPPathName(char* coded, char* plain, int32_t direction);

KX_EXTERN_C_END

#endif
