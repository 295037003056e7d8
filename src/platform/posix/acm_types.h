// Audio Compression Manager records and constants, with Windows' layouts (the wave
// format header is packed, as in the Windows headers).
#ifndef KX_PLATFORM_POSIX_ACM_TYPES_H
#define KX_PLATFORM_POSIX_ACM_TYPES_H

#include "platform/posix/driver_types.h"

using MMRESULT = UINT;
using HICON = void*;
// Two distinct incomplete types, so the compiler rejects an open driver's handle where a driver id
// is expected, and the reverse.
struct AcmDriverId;
struct AcmOpenDriver;
using HACMDRIVERID = AcmDriverId*;
using HACMDRIVER = AcmOpenDriver*;

#pragma pack(push, 1)
// Format-specific data may follow this header directly; cbSize counts those extra bytes and leaves
// out the header itself.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
// Holds only with packing: the fields add up to 18 bytes, which 4-byte alignment would pad to 20.
static_assert(sizeof(WAVEFORMATEX) == 18);

// The size comes first because callers may pass a shorter record, which then receives only the
// leading fields. Moving a field changes what such callers get.
struct ACMDRIVERDETAILSW {
  DWORD cbStruct;
  DWORD fccType;
  DWORD fccComp;
  WORD wMid;
  WORD wPid;
  DWORD vdwACM;
  DWORD vdwDriver;
  DWORD fdwSupport;
  DWORD cFormatTags;
  DWORD cFilterTags;
  HICON hicon;
  WCHAR szShortName[32];
  WCHAR szLongName[128];
  WCHAR szCopyright[80];
  WCHAR szLicensing[128];
  WCHAR szFeatures[512];
};

struct ACMFORMATTAGDETAILSW {
  DWORD cbStruct;
  DWORD dwFormatTagIndex;
  DWORD dwFormatTag;
  DWORD cbFormatSize;
  DWORD fdwSupport;
  DWORD cStandardFormats;
  WCHAR szFormatTag[48];
};
// Six 4-byte fields and 48 characters make 24 + 96 = 120, so this also fails if WCHAR is not two
// bytes wide.
static_assert(sizeof(ACMFORMATTAGDETAILSW) == 120);

struct ACMFORMATDETAILSW {
  DWORD cbStruct;
  DWORD dwFormatIndex;
  DWORD dwFormatTag;
  DWORD fdwSupport;
  // Points to a buffer the caller supplies, cbwfx bytes long, which the driver fills with the
  // format.
  WAVEFORMATEX* pwfx;
  DWORD cbwfx;
  WCHAR szFormat[128];
};

// What DRV_OPEN receives as its second parameter.
struct ACMDRVOPENDESCW {
  DWORD cbStruct;
  DWORD fccType;
  DWORD fccComp;
  DWORD dwVersion;
  DWORD dwFlags;
  // Written by the driver to explain a refused open.
  DWORD dwError;
  LPCWSTR pszSectionName;
  LPCWSTR pszAliasName;
  DWORD dnDevNode;
};

using ACMDRIVERENUMCB = BOOL (*)(HACMDRIVERID id, DWORD_PTR instance, DWORD support);
using ACMFORMATENUMCBW = BOOL (*)(HACMDRIVERID id, ACMFORMATDETAILSW* details,
                                  DWORD_PTR instance, DWORD support);
using ACMDRIVERPROC = LRESULT (*)(DWORD_PTR driverId, HACMDRIVERID driver, UINT message,
                                  LPARAM param1, LPARAM param2);

#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_INVALHANDLE 5
#define MMSYSERR_NODRIVER 6
#define MMSYSERR_NOMEM 7
#define MMSYSERR_NOTSUPPORTED 8
#define MMSYSERR_INVALFLAG 10
#define MMSYSERR_INVALPARAM 11
// The compression manager's own codes start above 512, clear of the general ones.
#define ACMERR_BUSY 513

#define WAVE_FORMAT_PCM 1
#define ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC 0x63647561u /* "audc" */
#define ACMDRIVERDETAILS_SUPPORTF_DISABLED 0x80000000u
#define ACM_DRIVERADDF_FUNCTION 0x00000003
#define ACM_DRIVERADDF_TYPEMASK 0x00000007
// Lookup by index is the zero value, so it is what a call with no flags means.
#define ACM_FORMATTAGDETAILSF_INDEX 0x00000000
#define ACM_FORMATDETAILSF_INDEX 0x00000000

#define ACMDM_BASE (DRV_USER + 0x2000)
#define ACMDM_DRIVER_DETAILS (ACMDM_BASE + 10)
#define ACMDM_FORMATTAG_DETAILS (ACMDM_BASE + 25)
#define ACMDM_FORMAT_DETAILS (ACMDM_BASE + 26)

#endif
