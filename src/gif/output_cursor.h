// The output cursor of the GIF writers: the caller's write pointer, moved past every
// byte stored, and the limit no byte may reach.
#ifndef KX_GIF_OUTPUT_CURSOR_H
#define KX_GIF_OUTPUT_CURSOR_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kx::gif {

class OutputCursor {
 public:
  OutputCursor(uint8_t*& writePointer, uint8_t* limit) : at_(writePointer), limit_(limit) {}

  // Bytes left before the limit; a write pointer at or past the limit has none.
  size_t Room() const {
    const auto at = reinterpret_cast<uintptr_t>(at_);
    const auto limit = reinterpret_cast<uintptr_t>(limit_);
    return limit > at ? size_t(limit - at) : 0;
  }

  // Every store below assumes the caller checked Room() first.
  void Put(uint8_t byte) { *at_++ = byte; }
  void PutLittle16(uint32_t value) {
    Put(uint8_t(value));
    Put(uint8_t(value >> 8));
  }
  void PutBytes(const void* bytes, size_t count) {
    std::memcpy(at_, bytes, count);
    at_ += count;
  }

 private:
  uint8_t*& at_;
  uint8_t* limit_;
};

}  // namespace kx::gif

#endif
