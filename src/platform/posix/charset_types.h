// The GDI pieces of the system-font lookup for POSIX: the stock system font and the
// wide logical-font description with Windows' 92-byte layout.
#ifndef KX_PLATFORM_POSIX_CHARSET_TYPES_H
#define KX_PLATFORM_POSIX_CHARSET_TYPES_H

#include "platform/posix/win32_types.h"

#define SYSTEM_FONT 13

#define LF_FACESIZE 32

#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SHIFTJIS_CHARSET 128
#define HANGUL_CHARSET 129
#define GB2312_CHARSET 134
#define CHINESEBIG5_CHARSET 136

struct LOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONTW) == 92);

#endif
