/* Kestrix: file calls on caller-opened file handles, the millisecond clock and
 * zero-filled data blocks. Included by kestrix.h.
 *
 * The file calls open nothing, keep no state and do no buffering: each is one or two
 * platform calls on the handle the caller gives. A handle has one file pointer that
 * every read, write and positioning call moves, so calls on one handle must not
 * overlap; different handles may be used from different threads at once. */
#ifndef KESTRIX_FILES_H
#define KESTRIX_FILES_H

#include "kestrix/base.h"

KX_EXTERN_C_BEGIN

/* A file handle opened by the caller for synchronous (not overlapped) access, with the
 * read or write access the call needs. On Windows it is the Win32 HANDLE; on POSIX it
 * holds a file descriptor: (KelFile)(intptr_t)fd. All ones is the invalid handle. */
typedef void* KelFile;

/* A 64-bit byte position or distance, low word first, as two 32-bit words; read as one
 * signed 64-bit number. Wherever a call takes a pointer to one, null stands for 0. */
typedef struct KelFilePos64 {
  uint32_t low;
  uint32_t high;
} KelFilePos64;
KX_ASSERT_SIZE32(KelFilePos64, 8);

/* ---- File-manager calls ---------------------------------------------------------
 * 32-bit offsets, counts passed in and out by pointer, and a signed 16-bit error
 * number as the result. */

#define KEL_NO_ERR 0
#define KEL_READ_ERR (-19)     /* the platform read failed */
#define KEL_WRITE_ERR (-20)    /* the platform write failed */
#define KEL_IO_ERR (-36)       /* closing, asking the position or the size failed */
#define KEL_EOF_ERR (-39)      /* a read delivered no byte */
#define KEL_SIZE_ERR (-2125)   /* the file's size is 4 GiB or more */

/* Positioning modes of KelSetFPos. */
#define KEL_FS_AT_START 0    /* to offset from the start */
#define KEL_FS_FROM_START 1  /* to offset from the start */
#define KEL_FS_FROM_LEOF 2   /* back from the end by the magnitude of offset */
#define KEL_FS_FROM_MARK 3   /* by offset from the current position */

/* Closes file; the handle is gone afterwards whatever the result. 0, or KEL_IO_ERR
 * when the platform reports that it could not close the handle. */
KX_API int16_t KX_CALL KelFSClose(KelFile file);

/* Moves the file pointer with a 32-bit offset as mode says (KEL_FS_*): modes 0 and 1
 * from the start, 2 back from the end (10 and -10 both stand 10 bytes before the end),
 * 3 from the current position. Any other mode is refused by the platform and leaves
 * the file pointer where it was. Always returns 0, even when the move failed. */
KX_API int16_t KX_CALL KelSetFPos(KelFile file, int16_t mode, int32_t offset);

/* Reads up to *count bytes into buffer. 0 with *count set to the bytes read (fewer
 * than asked at the end of the file); KEL_EOF_ERR with *count set to 0 when no byte
 * was left; KEL_READ_ERR when the platform read failed, *count left as it was. A
 * *count of 0 returns 0 at once. A null count or a negative *count is refused with
 * KEL_READ_ERR and nothing is read. */
KX_API int16_t KX_CALL KelFSRead(KelFile file, int32_t* count, void* buffer);

/* Writes *count bytes from buffer (a *count of 0 is passed on like any other). 0 with
 * *count bytes written; 1 with *count set to the bytes written when fewer went out;
 * KEL_WRITE_ERR when the platform write failed, *count left as it was. A null count
 * or a negative *count is refused with KEL_WRITE_ERR and nothing is written. */
KX_API int16_t KX_CALL KelFSWrite(KelFile file, int32_t* count, const void* buffer);

/* Stores the file pointer's 32-bit position in *position and returns 0; KEL_IO_ERR,
 * *position not written, when the platform cannot give it: also at exactly
 * 0xFFFFFFFF, which the 32-bit platform call cannot tell from failure, and beyond
 * 4 GiB. A null position gives KEL_IO_ERR. */
KX_API int16_t KX_CALL KelGetFPos(KelFile file, int32_t* position);

/* Stores the file's size in *size and returns 0; a size from 2 GiB up to 4 GiB - 1
 * keeps its 32 bits (negative when read as signed). KEL_SIZE_ERR for a size of 4 GiB
 * or more and KEL_IO_ERR when the size cannot be had, in both cases *size not
 * written. A null size gives KEL_IO_ERR. */
KX_API int16_t KX_CALL GetEOF(KelFile file, int32_t* size);

/* ---- Whole-buffer calls ---------------------------------------------------------
 * 0 when exactly count bytes moved, 1 otherwise (the platform call failed or met the
 * end of the file). Bytes that moved stay moved and the file pointer stands after
 * them. */

/* Reads count bytes at the file pointer. */
KX_API int32_t KX_CALL KelRead(KelFile file, void* buffer, uint32_t count);

/* Moves the file pointer to position from the start of the file (null: 0), then reads
 * count bytes as KelRead. When the move fails, 1 and nothing is read. */
KX_API int32_t KX_CALL KelPRead(KelFile file, void* buffer, uint32_t count, const KelFilePos64* position);

/* ---- 64-bit positioning ---------------------------------------------------------- */

/* Move methods of SetFilePointer64: the platform's own values. */
#define KEL_FILE_BEGIN 0
#define KEL_FILE_CURRENT 1
#define KEL_FILE_END 2

/* Moves the file pointer by the signed 64-bit distance (null: 0) from the start, the
 * current position or the end (KEL_FILE_*). 0, with the new position stored in
 * *newPosition when it is not null; -1 when the platform refuses the move (an unknown
 * method, a position before the start), *newPosition not written. */
KX_API int32_t KX_CALL SetFilePointer64(KelFile file, const KelFilePos64* distance,
                                        KelFilePos64* newPosition, uint32_t moveMethod);

/* ---- Millisecond clock ------------------------------------------------------------
 * Milliseconds since the first call in this loading of the library, from the
 * platform's high-resolution counter (on POSIX a monotonic clock). The first call
 * returns 0 and starts the clock; later calls return the time since, wrapping through
 * the negative numbers after 2^31 ms (24.8 days) and back to 0 after 2^32 ms. Any
 * thread may call it; threads racing the first call agree on one start, and a loser
 * of that race may read a few milliseconds below 0. A platform without a counter
 * (frequency 0) gives 0 on every call. */
KX_API int32_t KX_CALL KelGetMilliseconds(void);

/* ---- Data blocks ------------------------------------------------------------------
 * Fixed blocks of the platform's global heap, zero-filled. The caller owns a block
 * and gives it back with KelDisposeData; the library keeps no list of them. */

/* A zero-filled block of size bytes, or null when the heap cannot give it. */
KX_API void* KX_CALL KelAllocData(uint32_t size);

/* Releases a block from KelAllocData; null does nothing. */
KX_API void KX_CALL KelDisposeData(void* data);

KX_EXTERN_C_END

#endif
