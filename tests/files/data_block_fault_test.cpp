// Data blocks when the global heap refuses, through the heap table.
#include <gtest/gtest.h>

#include "kestrix.h"
#include "platform/heap.h"

namespace {

using kx::platform::Heap;
using kx::platform::ScopedOverride;

// Swaps entries in the heap table so that KelAllocData meets a refused allocation, then a block
// that cannot be locked, and checks for null and a freed block.
HGLOBAL g_freed = nullptr;
HGLOBAL (WINAPI* g_real_free)(HGLOBAL) = nullptr;

HGLOBAL WINAPI RefusingAlloc(UINT, SIZE_T) { return nullptr; }
LPVOID WINAPI RefusingLock(HGLOBAL) { return nullptr; }
HGLOBAL WINAPI RecordingFree(HGLOBAL block) {
  g_freed = block;
  return g_real_free(block);
}

TEST(KelAllocData, NullWhenTheHeapRefuses) {
  ScopedOverride alloc(Heap().GlobalAlloc, &RefusingAlloc);
  EXPECT_EQ(KelAllocData(16), nullptr);
}

TEST(KelAllocData, BlockWithoutAnAddressIsGivenBack) {
  // Taken before the override: afterwards this entry is RecordingFree, which would then call
  // itself without end.
  g_real_free = Heap().GlobalFree;
  g_freed = nullptr;
  ScopedOverride lock(Heap().GlobalLock, &RefusingLock);
  ScopedOverride free(Heap().GlobalFree, &RecordingFree);
  EXPECT_EQ(KelAllocData(16), nullptr);
  EXPECT_NE(g_freed, nullptr);
}

}  // namespace
