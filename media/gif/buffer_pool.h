// Buffers of one kind, made when none is free and taken back when their last holder
// lets go, so that a pipeline that is full neither allocates nor clears its frames,
// indices and coders' scratch from one frame to the next. A buffer may outlive the pool
// that made it: it is then freed with its last holder.
#ifndef KESTRIX_MEDIA_GIF_BUFFER_POOL_H
#define KESTRIX_MEDIA_GIF_BUFFER_POOL_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrix::media::gif {

// T may be an array type, uint8_t[] for a block of bytes: make then returns new[]'s.
template <typename T>
class BufferPool {
 public:
  using Pointer = std::shared_ptr<T>;
  using Element = std::remove_extent_t<T>;

  explicit BufferPool(std::function<Element*()> make) : make_(std::move(make)), free_(std::make_shared<Free>()) {}

  Pointer Take() {
    std::unique_ptr<T> buffer;
    {
      std::lock_guard<std::mutex> lock(free_->mutex);
      if (!free_->buffers.empty()) {
        buffer = std::move(free_->buffers.back());
        free_->buffers.pop_back();
      }
    }
    if (!buffer) buffer.reset(make_());
    return Pointer(buffer.release(), [free = free_](Element* p) {
      std::unique_ptr<T> returned(p);
      std::lock_guard<std::mutex> lock(free->mutex);
      free->buffers.push_back(std::move(returned));
    });
  }

 private:
  struct Free {
    std::mutex mutex;
    std::vector<std::unique_ptr<T>> buffers;
  };

  std::function<Element*()> make_;
  std::shared_ptr<Free> free_;
};

// A frame of pixels or of indices, shared by the stages that read it.
using Buffer = BufferPool<uint8_t[]>::Pointer;

}  // namespace kestrix::media::gif

#endif
