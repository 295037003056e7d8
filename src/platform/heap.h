// The global-heap calls behind the data blocks: fixed blocks, located by handle or by
// address, zero-filled on request.
#ifndef KX_PLATFORM_HEAP_H
#define KX_PLATFORM_HEAP_H

#include "platform/platform.h"

#if !defined(_WIN32)
#  include "platform/posix/heap_types.h"
#endif

namespace kx::platform {

struct HeapCalls {
  HGLOBAL(WINAPI* GlobalAlloc)(UINT flags, SIZE_T bytes);
  LPVOID(WINAPI* GlobalLock)(HGLOBAL block);
  HGLOBAL(WINAPI* GlobalHandle)(LPCVOID address);
  BOOL(WINAPI* GlobalUnlock)(HGLOBAL block);
  HGLOBAL(WINAPI* GlobalFree)(HGLOBAL block);
};

// The one table every global-heap call of the library goes through.
HeapCalls& Heap();

}  // namespace kx::platform

#endif
