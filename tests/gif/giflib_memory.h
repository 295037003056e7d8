// giflib reading a GIF from memory: DGifOpen(&input, ReadMemory, &error).
#ifndef KX_TESTS_GIF_GIFLIB_MEMORY_H
#define KX_TESTS_GIF_GIFLIB_MEMORY_H

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kx::test {

struct MemoryInput {
  // Borrowed, so the vector must outlive the reading.
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

inline int ReadMemory(GifFileType* gif, GifByteType* into, int count) {
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  // Cut to the bytes left, so at never passes the end; once all is read, n is 0 and giflib sees a
  // short read.
  const size_t n = std::min(size_t(count), in->bytes->size() - in->at);
  std::memcpy(into, in->bytes->data() + in->at, n);
  in->at += n;
  return int(n);
}

}  // namespace kx::test

#endif
