// Interlocked operations as sequentially consistent atomics, the full barrier Windows
// gives them.
#include "platform/interlocked.h"

namespace kx::platform {
namespace {

LONG WINAPI PosixInterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG WINAPI PosixInterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;  // the value found, whether or not it was replaced
}

InterlockedCalls g_interlocked = {PosixInterlockedExchange, PosixInterlockedCompareExchange};

}  // namespace

InterlockedCalls& Interlocked() { return g_interlocked; }

}  // namespace kx::platform
