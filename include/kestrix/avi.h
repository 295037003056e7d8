/* Kestrix: metadata inside RIFF/AVI files. Included by kestrix.h.
 *
 * The library keeps small chunks of its own inside AVI files that the caller has open:
 * source timecodes, reel names and a comment ("Tdat" and "Cdat" lists), two pull-up
 * values ("Pdat"), a pixel-aspect record ("QvxA"), and any chunk the host names by ID.
 * Every call walks the file's chunks afresh, works at 64-bit positions (files of more
 * than 4 GiB and OpenDML "AVIX" extension forms included) and keeps nothing between
 * calls except the iteration state of vfwGetNextChunk.
 *
 * New chunks reuse the library's own free space ("JUNQ" chunks directly inside the
 * "AVI " form), else grow the last RIFF form while it stays within 2 GiB, else start a
 * new "AVIX" form. The writers never write to a file whose chunks do not fit their
 * containers or the file, nor grow a file whose last form does not end it; a failed
 * write leaves a valid RIFF file that reads as it did before the call.
 *
 * A chunk ID, form type or list type is a KelFourCC: its four bytes in memory order are
 * the characters in file order ("QvxA" is 0x41787651).
 *
 * Every call moves the handle's file pointer and leaves it wherever its last read or
 * write put it. Calls on one handle must not overlap; different handles are
 * independent. Writers need a handle opened for reading and writing. */
#ifndef KESTRIX_AVI_H
#define KESTRIX_AVI_H

#include "kestrix/base.h"
#include "kestrix/files.h"

KX_EXTERN_C_BEGIN

/* ---- Chunk iteration and the AVI probe ------------------------------------------- */

/* The most chunks one walk over a file takes in. Real AVI files hold a few dozen outside
 * their media lists, so a file with more is a hostile one: the writers leave it as it is
 * and the engines over them refuse it. */
#define KX_AVI_MAX_CHUNKS 1048576u

/* One UTF-16 code unit of a path. */
#ifdef __cplusplus
typedef char16_t KelPathChar;
#else
typedef uint16_t KelPathChar;
#endif

/* The state of one iteration over a file's chunks: null before the first call. */
typedef void* KelChunkIteration;

/* Delivers the next chunk, in file order (each container before its contents; a
 * "movi" list is one chunk whose data is the list's), whose ID matches id and whose
 * container's type matches parentType; 0 matches anything. A "RIFF" or "LIST" chunk is
 * delivered with the bytes after its type. Returns 1 with *size set and, when the size
 * is not 0, *data set to a new block of the chunk's data (from malloc; release it with
 * free) or to null when the data cannot be read; *data is not written for size 0.
 * Returns 0 when no further chunk matches or the file holds no RIFF form; *state is
 * then null again. A caller that stops early must go on iterating to the end to
 * release the state. */
KX_API int32_t KX_CALL vfwGetNextChunk(KelFile file, KelChunkIteration* state, void** data,
                                       uint32_t* size, KelFourCC id, KelFourCC parentType);

/* 1 when the file at path (NUL-terminated UTF-16) is an AVI file whose first stream is
 * an interleaved audio-video stream ("iavs"); then, when streamHeader is not null, the
 * 64 bytes of that stream header (from its type on) are copied to it. 0 otherwise,
 * also for a file cut short inside the header; streamHeader is then left untouched.
 * The file is opened for reading, shared, and closed before the call returns. */
KX_API uint32_t KX_CALL IsAVIType2File(const KelPathChar* path, void* streamHeader);

/* ---- Timecodes, reel names and the comment -------------------------------------- */

/* The texts are single-byte strings, NUL-terminated when shorter than their field;
 * the values are opaque and stored little-endian. */
typedef struct TimeDataRecord {
  char originalTimecode[18];
  uint32_t originalTs;
  uint32_t originalTz;
  char alternateTimecode[18];
  uint32_t alternateTs;
  uint32_t alternateTz;
  char originalReelName[40];
  char alternateReelName[40];
  char comment[256];
} TimeDataRecord;
KX_ASSERT_SIZE32(TimeDataRecord, 392);

/* Writes the record: a "Tdat" list (timecodes, reel names, values) and a "Cdat" list
 * (the comment), updated in place when the file has them, else added (208 and 276
 * bytes). An empty timecode leaves the stored one and its two values as they are; the
 * reel names and the comment are always written. A standard "ISMT" chunk in "hdrl"
 * gets the first 11 characters of a non-empty original timecode. A "Tdat" list of the
 * earlier 152-byte layout is first retired as "JUNK". Flushes the file's buffers.
 * Returns 0 when written or when the file holds no RIFF form (nothing written); 1 when
 * adding a list failed or the file is not one the library can write safely. */
KX_API int16_t KX_CALL vfwAddTimeData(KelFile file, const TimeDataRecord* record);

/* Reads what vfwAddTimeData wrote. The text buffers receive NUL-terminated strings and
 * must hold at least 19, 19, 41, 41 and 257 bytes; a null pointer is skipped. A value
 * or text the file lacks comes back as 0 or empty; with no "tc_O" or "tc_A" chunk the
 * original timecode comes from an "ISMT" chunk in "hdrl" (at most 12 characters). */
KX_API void KX_CALL vfwGetTimeCode(KelFile file, char* originalTimecode, uint32_t* originalTs,
                                   uint32_t* originalTz, char* alternateTimecode,
                                   uint32_t* alternateTs, uint32_t* alternateTz,
                                   char* originalReelName, char* alternateReelName,
                                   char* comment);

/* ---- Chunks by ID ----------------------------------------------------------------- */

/* The first chunk with this ID, at any depth (0: the first RIFF form, its bytes after
 * the type). With a null buffer, stores the chunk's size in *size. With a buffer, *size
 * is its capacity: min(chunk size, capacity) bytes are read into it and *size is left
 * as it is (a smaller buffer silently gets the first bytes). Returns 0, or -1 when the
 * file holds no RIFF form, no chunk has the ID or the data cannot be read. */
KX_API int32_t KX_CALL vfwGetMetaData(KelFile file, KelFourCC id, void* buffer, uint32_t* size);

/* Makes the first chunk with this ID hold size bytes from data: in place when the size
 * is unchanged; else a new chunk is placed (odd sizes get a pad byte) and then the old
 * one becomes free space. Does not flush. Returns 0; 1 when a step failed, the file is
 * not one the library can write safely, or the ID names a container (0, "RIFF", "LIST",
 * "movi"), which is refused without touching the file; -1 when the file holds no RIFF
 * form (nothing written). */
KX_API int32_t KX_CALL vfwSetMetaData(KelFile file, KelFourCC id, const void* data, uint32_t size);

/* ---- Pull-up and aspect data ------------------------------------------------------ */

/* Stores the two values in a "Pdat" list ("pulT", "pulS"): in place when it exists (a
 * missing "pulS" is not added), else a new 36-byte list. Flushes the file's buffers.
 * Returns 0 when written or when the file holds no RIFF form; 1 when adding the list
 * failed or the file is not one the library can write safely. */
KX_API int16_t KX_CALL vfwSetPullUpData(KelFile file, uint32_t first, uint32_t second);

/* 1 with both values stored when the file has both; else 0, neither written. */
KX_API KelBool KX_CALL vfwGetPullUpData(KelFile file, uint32_t* first, uint32_t* second);

/* Stores the two terms of a pixel aspect ratio as a 20-byte big-endian "PARf" record in
 * a "QvxA" chunk, through vfwSetMetaData, and gives its result. */
KX_API int32_t KX_CALL vfwSetAspectData(KelFile file, uint32_t first, uint32_t second);

/* 1 with both terms stored when the file holds a valid aspect record (also under the ID
 * "AxvQ", written by byte-swapped writers); else 0, neither written. */
KX_API KelBool KX_CALL vfwGetAspectData(KelFile file, uint32_t* first, uint32_t* second);

KX_EXTERN_C_END

#endif
