/*
 * Keeps each block as two malloc allocations, a fixed record and the data it points to, so
 * resizing can move the data while the handle stays valid. The recorded size is the length callers
 * asked for, even when one spare byte backs an empty block. Nothing here locks, so threads sharing
 * a handle must take turns.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "handle_block.h"

namespace stovan {

// A zero-byte block still gets real storage, so *h is never null for a live handle.
static void* AllocateBytes(int32_t size) { return std::malloc(size > 0 ? size_t(size) : 1); }

// The new data must come from malloc, since it is later freed or reallocated here, and must not be
// the current storage, which is freed first.
void ReplaceData(HandleBlock* block, void* data, int32_t size) {
  std::free(block->data);
  block->data = data;
  block->size = size;
}

static Handle MakeHandle(int32_t size, bool clear) {
  if (size < 0) return nullptr;
  auto* block = static_cast<HandleBlock*>(std::malloc(sizeof(HandleBlock)));
  if (!block) return nullptr;
  block->data = AllocateBytes(size);
  if (!block->data) {
    std::free(block);
    return nullptr;
  }
  block->size = size;
  if (clear) std::memset(block->data, 0, size_t(size));
  return reinterpret_cast<Handle>(block);
}

}  // namespace stovan

using stovan::BlockOf;

extern "C" {

Handle NewHandle(int32_t size) { return stovan::MakeHandle(size, false); }
Handle NewHandleClear(int32_t size) { return stovan::MakeHandle(size, true); }

void DisposeHandle(Handle h) {
  if (!h) return;
  std::free(BlockOf(h)->data);
  std::free(BlockOf(h));
}

int32_t GetHandleSize(Handle h) { return h ? BlockOf(h)->size : -1; }

int32_t SetHandleSize(Handle h, int32_t size) {
  if (!h || size < 0) return -1;
  stovan::HandleBlock* block = BlockOf(h);
  void* data = std::realloc(block->data, size > 0 ? size_t(size) : 1);
  // A failed realloc leaves the old storage intact, so the record still describes it.
  if (!data) return -1;
  if (size > block->size) std::memset(static_cast<char*>(data) + block->size, 0, size_t(size - block->size));
  block->data = data;
  block->size = size;
  return 0;
}

int32_t InsertHandItem(int32_t position, Handle h, int32_t count, const void* source) {
  if (!h || count < 0 || (count > 0 && !source)) return -1;
  stovan::HandleBlock* block = BlockOf(h);
  const int32_t old_size = block->size;
  if (position == -1) position = old_size;
  // Comparing count with the room below INT32_MAX keeps old_size + count from overflowing.
  if (position < 0 || position > old_size || count > INT32_MAX - old_size) return -1;
  // The source may lie inside the block itself, so copy it out before the block moves.
  void* copy = std::malloc(count > 0 ? size_t(count) : 1);
  if (!copy) return -1;
  if (count > 0) std::memcpy(copy, source, size_t(count));
  if (SetHandleSize(h, old_size + count) != 0) {
    std::free(copy);
    return -1;
  }
  char* data = static_cast<char*>(block->data);
  // Inserting 2 bytes at position 1 of 5 moves 4 bytes from offset 1 to 3, then fills offsets 1
  // and 2.
  std::memmove(data + position + count, data + position, size_t(old_size - position));
  std::memcpy(data + position, copy, size_t(count));
  std::free(copy);
  return 0;
}

}  // extern "C"
