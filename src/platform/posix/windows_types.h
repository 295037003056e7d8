// The window and monitor records and constants, with Windows' values and layouts.
#ifndef KX_PLATFORM_POSIX_WINDOWS_TYPES_H
#define KX_PLATFORM_POSIX_WINDOWS_TYPES_H

#include "platform/posix/win32_types.h"

#define GWL_STYLE (-16)

#define WS_CHILD 0x40000000L

#define MONITOR_DEFAULTTONULL 0x00000000
#define MONITOR_DEFAULTTOPRIMARY 0x00000001

#define MONITORINFOF_PRIMARY 0x00000001

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010

#define CCHDEVICENAME 32

struct MONITORINFO {
  // The caller sets this before GetMonitorInfoW, which tells from the size whether to fill the
  // plain record or the one with the device name.
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};

struct MONITORINFOEXW : MONITORINFO {
  WCHAR szDevice[CCHDEVICENAME];
};

static_assert(sizeof(MONITORINFO) == 40, "MONITORINFO has Windows' size");
// The 40-byte base plus 32 two-byte units gives 104; a four-byte WCHAR would give 168 and stop the
// build.
static_assert(sizeof(MONITORINFOEXW) == 104, "MONITORINFOEXW has Windows' size");

#endif
