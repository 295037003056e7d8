// The Win32 interlocked operations. The SDK headers may make them compiler intrinsics,
// which have no address to put in a table, so each is called from a function of its own.
#include "platform/interlocked.h"

namespace kx::platform {
namespace {

LONG WINAPI Win32InterlockedExchange(LONG volatile* target, LONG value) {
  return ::InterlockedExchange(target, value);
}

LONG WINAPI Win32InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  return ::InterlockedCompareExchange(target, exchange, comparand);
}

InterlockedCalls g_interlocked = {Win32InterlockedExchange, Win32InterlockedCompareExchange};

}  // namespace

InterlockedCalls& Interlocked() { return g_interlocked; }

}  // namespace kx::platform
