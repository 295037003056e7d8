// The GDI region calls: rectangle regions, their combination and their release.
#ifndef KX_PLATFORM_REGIONS_H
#define KX_PLATFORM_REGIONS_H

#include "platform/platform.h"

#if !defined(_WIN32)
#  include "platform/posix/regions_types.h"
#endif

namespace kx::platform {

struct RegionCalls {
  HRGN(WINAPI* CreateRectRgn)(int left, int top, int right, int bottom);
  int(WINAPI* CombineRgn)(HRGN destination, HRGN source1, HRGN source2, int mode);
  BOOL(WINAPI* DeleteObject)(HGDIOBJ object);
};

RegionCalls& Regions();

}  // namespace kx::platform

#endif
