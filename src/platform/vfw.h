// Video for Windows installable compressors: the calls the video codec list makes, and
// the two that install and remove function drivers (hosts and tests fill the registry
// with them; on POSIX they are the only way a compressor gets there).
#ifndef KX_PLATFORM_VFW_H
#define KX_PLATFORM_VFW_H

#include "platform/platform.h"

#if defined(_WIN32)
#  include <mmsystem.h>
#  include <vfw.h>
#else
#  include "platform/posix/vfw_types.h"
#endif

namespace kx::platform {

struct VfwCalls {
  BOOL(WINAPI* ICInfo)(DWORD fccType, DWORD fccHandler, ICINFO* info);
  HIC(WINAPI* ICOpen)(DWORD fccType, DWORD fccHandler, UINT mode);
  LRESULT(WINAPI* ICGetInfo)(HIC hic, ICINFO* info, DWORD size);
  LRESULT(WINAPI* ICSendMessage)(HIC hic, UINT message, DWORD_PTR param1, DWORD_PTR param2);
  LRESULT(WINAPI* ICClose)(HIC hic);
  BOOL(WINAPI* ICInstall)(DWORD fccType, DWORD fccHandler, LPARAM driverProc, LPSTR description,
                          UINT flags);
  BOOL(WINAPI* ICRemove)(DWORD fccType, DWORD fccHandler, UINT flags);
};

VfwCalls& Vfw();

}  // namespace kx::platform

#endif
