// Video for Windows records and constants, with Windows' layouts.
#ifndef KX_PLATFORM_POSIX_VFW_TYPES_H
#define KX_PLATFORM_POSIX_VFW_TYPES_H

#include "platform/posix/driver_types.h"

using HIC = void*;
using DRIVERPROC = LRESULT (*)(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM param1,
                               LPARAM param2);

// The fields add up to 40 bytes without padding: 12 for the first three, 4 for the two WORDs and
// 24 for the last six.
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct ICINFO {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwVersion;
  DWORD dwVersionICM;
  WCHAR szName[16];
  WCHAR szDescription[128];
  WCHAR szDriver[128];
};
// Six DWORDs take 24 bytes and the 272 two-byte characters of the three names take 544, giving
// 568. WCHAR has to stay char16_t for this, since a four-byte wchar_t would break the layout.
static_assert(sizeof(ICINFO) == 568);

// What DRV_OPEN receives as its second parameter.
struct ICOPEN {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwVersion;
  DWORD dwFlags;
  // LRESULT is as wide as a pointer, so on a 64-bit build four bytes of padding precede this
  // field. PosixICOpen fills the record by position, so the field order matters there too.
  LRESULT dwError;
  LPVOID pV1Reserved;
  LPVOID pV2Reserved;
  DWORD dnDevNode;
};

#define BI_RGB 0L
#define BI_RLE8 1L

#define ICVERSION 0x0104
#define ICERR_OK 0L
#define ICERR_UNSUPPORTED (-1L)
#define ICERR_BADFORMAT (-2L)
#define ICERR_BADHANDLE (-8L)

#define ICMODE_COMPRESS 1
#define ICINSTALL_FUNCTION 0x0001

#define VIDCF_QUALITY 0x0001
#define VIDCF_CRUNCH 0x0002
#define VIDCF_TEMPORAL 0x0004

#define ICMF_CONFIGURE_QUERY 0x00000001

#define ICM_USER (DRV_USER + 0x0000)
#define ICM_RESERVED (DRV_USER + 0x1000)
#define ICM_GETINFO (ICM_RESERVED + 2)
#define ICM_CONFIGURE (ICM_RESERVED + 10)
#define ICM_GETDEFAULTQUALITY (ICM_RESERVED + 30)
#define ICM_COMPRESS_GET_FORMAT (ICM_USER + 4)
#define ICM_COMPRESS_QUERY (ICM_USER + 6)
#define ICM_GETDEFAULTKEYFRAMERATE (ICM_USER + 42)

#endif
