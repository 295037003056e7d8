// The processors this process may use, on Windows (see platform/processors.h): those in
// its affinity mask, which covers the processor group it runs in.
#include <windows.h>

#include <bitset>

#include "platform/processors.h"

namespace kestrix::media::platform {

size_t UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return std::bitset<sizeof process * 8>(process).count();
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? size_t(info.dwNumberOfProcessors) : 1;
}

}  // namespace kestrix::media::platform
