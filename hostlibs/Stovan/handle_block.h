// The master record behind a handle. The handle is the address of `data`, so reading
// through it gives the block's current address.
#ifndef STOVAN_HANDLE_BLOCK_H
#define STOVAN_HANDLE_BLOCK_H

#include <cstddef>
#include <cstdint>

#include "Stovan.h"

namespace stovan {

struct HandleBlock {
  void* data;  // must stay the first member: a Handle points here
  int32_t size;
};

inline HandleBlock* BlockOf(Handle h) { return reinterpret_cast<HandleBlock*>(h); }

// Replaces the block's storage by `bytes` of new data (taking ownership); frees the old.
void ReplaceData(HandleBlock* block, void* data, int32_t size);

}  // namespace stovan

#endif
