// The Audio Compression Manager: the calls the audio codec list makes, and the two
// that add and remove function drivers (on POSIX the only way a driver gets there).
#ifndef KX_PLATFORM_ACM_H
#define KX_PLATFORM_ACM_H

#include "platform/platform.h"

#if defined(_WIN32)
#  include <mmsystem.h>
#  include <mmreg.h>
#  include <msacm.h>
#else
#  include "platform/posix/acm_types.h"
#endif

namespace kx::platform {

struct AcmCalls {
  MMRESULT(WINAPI* acmDriverEnum)(ACMDRIVERENUMCB callback, DWORD_PTR instance, DWORD flags);
  MMRESULT(WINAPI* acmDriverDetailsW)(HACMDRIVERID id, ACMDRIVERDETAILSW* details, DWORD flags);
  MMRESULT(WINAPI* acmDriverOpen)(HACMDRIVER* driver, HACMDRIVERID id, DWORD flags);
  MMRESULT(WINAPI* acmFormatTagDetailsW)(HACMDRIVER driver, ACMFORMATTAGDETAILSW* details,
                                         DWORD flags);
  MMRESULT(WINAPI* acmFormatEnumW)(HACMDRIVER driver, ACMFORMATDETAILSW* details,
                                   ACMFORMATENUMCBW callback, DWORD_PTR instance, DWORD flags);
  MMRESULT(WINAPI* acmDriverClose)(HACMDRIVER driver, DWORD flags);
  MMRESULT(WINAPI* acmDriverAddW)(HACMDRIVERID* id, HINSTANCE module, LPARAM driverProc,
                                  DWORD priority, DWORD flags);
  MMRESULT(WINAPI* acmDriverRemove)(HACMDRIVERID id, DWORD flags);
};

AcmCalls& Acm();

}  // namespace kx::platform

#endif
