// The Win32 global-heap calls themselves.
#include "platform/heap.h"

namespace kx::platform {
namespace {

HeapCalls g_heap = {::GlobalAlloc, ::GlobalLock, ::GlobalHandle, ::GlobalUnlock, ::GlobalFree};

}  // namespace

HeapCalls& Heap() { return g_heap; }

}  // namespace kx::platform
