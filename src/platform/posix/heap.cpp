// The global heap over the C heap. Only fixed blocks exist here, so a block's handle is
// its address, as it is for fixed blocks on Windows; movable blocks are refused.
#include "platform/heap.h"

#include <cstdlib>

#include "platform/posix/last_error.h"
#include "platform/posix/win32_errors.h"

namespace kx::platform {
namespace {

using posix::SetLastError;

HGLOBAL WINAPI PosixGlobalAlloc(UINT flags, SIZE_T bytes) {
  if (flags & GMEM_MOVEABLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A block of 0 bytes is still a block of its own, with an address to give back.
  const SIZE_T size = bytes ? bytes : 1;
  void* block = flags & GMEM_ZEROINIT ? std::calloc(1, size) : std::malloc(size);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  SetLastError(NO_ERROR);
  return block;
}

LPVOID WINAPI PosixGlobalLock(HGLOBAL block) { return block; }

HGLOBAL WINAPI PosixGlobalHandle(LPCVOID address) { return const_cast<LPVOID>(address); }

// A fixed block is never locked: Windows answers FALSE with NO_ERROR.
BOOL WINAPI PosixGlobalUnlock(HGLOBAL) {
  SetLastError(NO_ERROR);
  return FALSE;
}

HGLOBAL WINAPI PosixGlobalFree(HGLOBAL block) {
  std::free(block);
  return nullptr;
}

HeapCalls g_heap = {PosixGlobalAlloc, PosixGlobalLock, PosixGlobalHandle, PosixGlobalUnlock, PosixGlobalFree};

}  // namespace

HeapCalls& Heap() { return g_heap; }

}  // namespace kx::platform
