/* Kestrix: codec enumeration. The video compressors and audio formats a host can offer
 * for writing AVI files, and the mapping of a video codec's FOURCC to the compression
 * of its output. Included by kestrix.h.
 *
 * The lists are made from what the platform's installed drivers report (Video for
 * Windows compressors, Audio Compression Manager drivers; on POSIX the drivers
 * installed into the library's own registry) and from the rules below. None of these
 * calls reports an error: an empty list means nothing usable was found.
 *
 * The codec profile. Four lists in an initialisation-format file refine the rules:
 *   [codec]            AVICodecExclude=     FOURCCs of compressors to leave out
 *   [codec]            AVIACMCodecExclude=  decimal audio format tags to leave out
 *   [CompatableCodec]  <FOURCC>=            FOURCCs declared compatible with that codec
 *   [Codec]            KeepOpen=            FOURCCs of compressors to hand over open
 * Tokens are separated by one or more commas, optionally followed by blanks; blanks
 * alone do not separate. A FOURCC token is the four bytes at its start (for a token of
 * fewer than four characters these include the comma after it). Exclusion and
 * compatibility compare FOURCCs exactly; keep-open names compare ignoring case. Values
 * hold at most 99 characters.
 * The file is named by the environment variable KESTRIX_CODEC_PROFILE, read afresh by
 * every GetAVICodecs and GetACMCodecs call. Unset or empty (the default), no profile is
 * read and only the built-in rules act. Give a full path: on Windows a bare file name
 * is looked for in the Windows folder. */
#ifndef KESTRIX_CODECS_H
#define KESTRIX_CODECS_H

#include "kestrix/base.h"

#ifdef __cplusplus
#  include <vector>
#endif

KX_EXTERN_C_BEGIN

#define KEL_CODEC_PROFILE_VARIABLE "KESTRIX_CODEC_PROFILE"

/* ---- Video codec records ----------------------------------------------------------
 * One video codec: an installed compressor or a row of the library's built-in table
 * ("None" for uncompressed frames, UYVY, three DV variants, v210). Packed, 2131 bytes
 * on the 32-bit DLL; openHandle is pointer-sized so the 64-bit build stays correct. */

#define KEL_CODEC_HAS_CONFIGURE 0x01u /* answers the configure query: has a dialog */
#define KEL_CODEC_QUALITY 0x02u       /* takes a quality setting */
#define KEL_CODEC_KEPT_OPEN 0x04u     /* left open; its handle is in openHandle */
#define KEL_CODEC_TEMPORAL 0x08u      /* temporal compression (key frames) */
#define KEL_CODEC_QUALITY_OR_CRUNCH 0x10u

#define KEL_CODEC_DEPTH_8 0x1u /* depthMask bits: input bits per pixel accepted */
#define KEL_CODEC_DEPTH_16 0x2u
#define KEL_CODEC_DEPTH_24 0x4u
#define KEL_CODEC_DEPTH_32 0x8u

#define KEL_CODEC_OUTPUT_UNKNOWN 0xFFFFFFFFu /* outCompression not learnt */
#define KEL_CODEC_COMPATIBLE_MAX 8
#define KEL_CODEC_NAME_MAX 1024

#pragma pack(push, 1)
typedef struct AVICodecRecord {
  uint16_t kind;              /* 0 for installed compressors; built-in rows 0, 1 or 3 */
  KelFourCC fccHandler;       /* the codec's own FOURCC */
  uint32_t outCompression;    /* compression of its output: FOURCC, 0 = RGB, or unknown */
  uint16_t depthMask;         /* KEL_CODEC_DEPTH_*; never 0 in a listed record */
  uint16_t hasQuality;        /* 1 when KEL_CODEC_QUALITY is set */
  uint32_t flags;             /* KEL_CODEC_* */
  uintptr_t openHandle;       /* the open compressor (HIC) when KEL_CODEC_KEPT_OPEN */
  uint16_t defaultQuality;    /* 0xFFFF when not stated */
  uint16_t defaultKeyFrameRate; /* 0 when not stated */
  int32_t minWidth;           /* frame size limits; 0 = not stated */
  int32_t minHeight;
  int32_t maxWidth;
  int32_t maxHeight;
  uint8_t fixedFormat;        /* 1: exactly one frame size and rate */
  int32_t rateNumerator;      /* frame rate; 0 = not stated */
  int32_t rateDenominator;
  KelFourCC compatible[KEL_CODEC_COMPATIBLE_MAX]; /* from the profile; unused entries 0 */
  uint16_t name[KEL_CODEC_NAME_MAX];             /* UTF-16, zero-terminated */
} AVICodecRecord;
#pragma pack(pop)
KX_ASSERT_SIZE32(AVICodecRecord, 2131);

/* ---- Host memory callbacks -----------------------------------------------------------
 * The host's table of memory functions. Only four entries are called; the others must
 * be present in their places. A handle is the address of a word holding the block's
 * address; handles made by createHandle must be growable by Stovan's InsertHandItem. */

typedef void** KelHandle;

typedef struct HostMemoryCallbacks {
  void* reserved0[4];
  KelHandle(KX_CALL* createHandle)(uint32_t size);       /* exactly size bytes, or null */
  void* reserved5;
  uint32_t(KX_CALL* handleSize)(KelHandle handle);       /* current size in bytes */
  void(KX_CALL* releaseHandle)(KelHandle handle);
  void* reserved8;
  KelHandle(KX_CALL* createZeroedHandle)(uint32_t size); /* zero-filled, or null */
} HostMemoryCallbacks;
KX_ASSERT_SIZE32(HostMemoryCallbacks, 40);

/* The compression code that the codec fcc produces, looked up in the list of
 * AVICodecRecord the host stored (as a handle of consecutive records) under class-data
 * key KEL_CLASS_DATA_CODEC_LIST. "nvsd" and "pvsd" give "dvsd" without a lookup.
 * Returns the first matching record's outCompression as stored (0xFFFFFFFF included),
 * or 0 when no list is stored or no record matches; 0 is also the answer for an
 * uncompressed codec. Only memory->handleSize is called; memory may be null only for
 * the two DV shortcuts. Takes no lock of its own: the host must not change the stored
 * list during the call. */
KX_API uint32_t KX_CALL FccType2BiType(KelFourCC fcc, const HostMemoryCallbacks* memory);

/* Appends one record for each usable installed compressor and one for each built-in
 * row to the caller's list, then orders the whole list (records already in it
 * included) by name ignoring the case of A-Z, stably, with the last "DIB " record
 * ("None") at the end and other "DIB " records dropped. Each compressor is probed at
 * 8, 16, 24 and 32 bits per pixel on a 320 x 240 frame. Compressors the keep-open
 * rules name ("MJPG", "TVMJ", "PLUM" and the profile's KeepOpen list) stay open and
 * their handles go to the caller in openHandle, to be closed with ICClose; every other
 * compressor the call opens is closed before it returns. The list's storage comes from
 * the C++ runtime the host shares with the library. Runs on the calling thread; the
 * list must not be touched by others meanwhile. A null list does nothing. */
#ifdef __cplusplus
typedef std::vector<AVICodecRecord> AVICodecList;
#else
typedef struct AVICodecList AVICodecList; /* a C++ std::vector<AVICodecRecord> */
#endif
KX_API void KX_CALL GetAVICodecs(AVICodecList* list);

/* ---- Audio codec list ------------------------------------------------------------
 * One entry per (driver, format tag) the installed Audio Compression Manager drivers
 * offer, PCM itself and the excluded tags left out, each with the PCM sample rates
 * the driver handles. Packed, 20876 bytes on the 32-bit DLL. */

#define KEL_ACM_ENTRIES_MAX 32
#define KEL_ACM_RATES_MAX 16
#define KEL_ACM_NAME_MAX 256
#define KEL_ACM_MONO 0x4u   /* channelFlags: a 1-channel PCM format at that rate */
#define KEL_ACM_STEREO 0x8u /* a 2-channel one */

#pragma pack(push, 1)
typedef struct ACMRateBlock {
  uint32_t rateCount;                        /* distinct rates, at most 16 */
  uint32_t rate[KEL_ACM_RATES_MAX];          /* samples per second, in order first seen */
  uint32_t channelFlags[KEL_ACM_RATES_MAX];  /* KEL_ACM_MONO | KEL_ACM_STEREO */
} ACMRateBlock;

typedef struct ACMCodecList {
  int32_t count;          /* entries in use, 0 to 32 */
  int32_t singleTagIndex; /* count when the last one-tag driver was seen, lowered as
                             entries before it were removed; may be -1 */
  uint32_t formatTag[KEL_ACM_ENTRIES_MAX];
  uintptr_t driverId[KEL_ACM_ENTRIES_MAX]; /* the platform's HACMDRIVERID; not to release */
  uint16_t name[KEL_ACM_ENTRIES_MAX][KEL_ACM_NAME_MAX]; /* format tag name, UTF-16 */
  ACMRateBlock rates[KEL_ACM_ENTRIES_MAX];
  const HostMemoryCallbacks* memory; /* the table given to GetACMCodecs */
} ACMCodecList;
#pragma pack(pop)
KX_ASSERT_SIZE32(ACMRateBlock, 132);
KX_ASSERT_SIZE32(ACMCodecList, 20876);

/* Lists the audio formats of the enabled drivers into a new ACMCodecList made with
 * memory->createZeroedHandle, and returns its handle; the caller releases it with its
 * own releaseHandle. Drivers of manufacturer 172 and tags excluded by the rules
 * (among them MPEG Layer-3, 0x0055) are left out, and so is every entry whose driver
 * offers no mono or stereo PCM format. At most 32 entries and 16 rates per entry are
 * kept; further ones are dropped. Format handles made on the way with createHandle
 * are released before the call returns, and every driver it opens is closed; when a
 * format handle cannot be made the entries lose those formats' rates. Returns null
 * when memory is null, lacks one of its four calls, or the list's handle could not be
 * made. Runs on the calling thread; the drivers' callbacks run inside the call. */
KX_API KelHandle KX_CALL GetACMCodecs(const HostMemoryCallbacks* memory);

KX_EXTERN_C_END

#endif
