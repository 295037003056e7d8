// Atomic exchange and compare-exchange of 32-bit values shared between threads; each is
// a full memory barrier, as on Windows.
#ifndef KX_PLATFORM_INTERLOCKED_H
#define KX_PLATFORM_INTERLOCKED_H

#include "platform/platform.h"

namespace kx::platform {

struct InterlockedCalls {
  LONG(WINAPI* InterlockedExchange)(LONG volatile* target, LONG value);
  LONG(WINAPI* InterlockedCompareExchange)(LONG volatile* target, LONG exchange, LONG comparand);
};

// The one table every interlocked operation of the library goes through.
InterlockedCalls& Interlocked();

}  // namespace kx::platform

#endif
