// A zero-filled working buffer that lives for one scope. It comes from the platform's
// heap table, so a test can make any one of them fail.
#ifndef KX_CODECS_WORKING_BLOCK_H
#define KX_CODECS_WORKING_BLOCK_H

#include <cstddef>

#include "platform/heap.h"

namespace kx::codecs {

class WorkingBlock {
 public:
  explicit WorkingBlock(std::size_t size) {
    platform::HeapCalls& heap = platform::Heap();
    block_ = heap.GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size);
    data_ = block_ ? static_cast<unsigned char*>(heap.GlobalLock(block_)) : nullptr;
  }
  ~WorkingBlock() {
    if (block_) platform::Heap().GlobalFree(block_);
  }
  WorkingBlock(const WorkingBlock&) = delete;
  WorkingBlock& operator=(const WorkingBlock&) = delete;

  // Null when the block could not be had.
  unsigned char* data() const { return data_; }

 private:
  HGLOBAL block_ = nullptr;
  unsigned char* data_ = nullptr;
};

}  // namespace kx::codecs

#endif
