// Data blocks: fixed, zero-filled blocks of the global heap, handed out by address.
#include "kestrix.h"
#include "platform/heap.h"

namespace kx::files {
namespace {

// GMEM_SHARE is a legacy flag with no effect today; the blocks have always carried it.
constexpr UINT kDataBlockFlags = GMEM_FIXED | GMEM_ZEROINIT | GMEM_SHARE;

// A block whose address cannot be had is given back at once rather than lost.
void* AllocateDataBlock(uint32_t size) noexcept {
  auto& heap = platform::Heap();
  const HGLOBAL block = heap.GlobalAlloc(kDataBlockFlags, size);
  if (!block) return nullptr;
  void* data = heap.GlobalLock(block);
  if (!data) heap.GlobalFree(block);
  return data;
}

void DisposeDataBlock(void* data) noexcept {
  if (!data) return;
  auto& heap = platform::Heap();
  heap.GlobalUnlock(heap.GlobalHandle(data));
  heap.GlobalFree(heap.GlobalHandle(data));
}

}  // namespace
}  // namespace kx::files

extern "C" {

void* KX_CALL KelAllocData(uint32_t size) { return kx::files::AllocateDataBlock(size); }

void KX_CALL KelDisposeData(void* data) { kx::files::DisposeDataBlock(data); }

}  // extern "C"
