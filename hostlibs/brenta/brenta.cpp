/*
 * Supplies host string storage from malloc and free, and widens ASCII into strings that use it.
 */
#include "brenta.h"

#include <cstdlib>
#include <new>

namespace brenta::utility {

void* SmallBlockAllocator::Allocate(std::size_t bytes) {
  // malloc(0) may give null; every request gets a real block.
  void* block = std::malloc(bytes ? bytes : 1);
  if (!block) throw std::bad_alloc();
  return block;
}

void SmallBlockAllocator::Deallocate(void* block, std::size_t) noexcept { std::free(block); }

UTF16String AsciiToUTF16(const char* ascii) {
  constexpr char16_t kReplacement = 0xFFFD;
  UTF16String out;
  if (!ascii) return out;
  for (const char* p = ascii; *p; ++p) {
    // Unsigned, so 0xE9 fails the ASCII test below; as a negative signed char it would pass.
    unsigned char c = static_cast<unsigned char>(*p);
    out.push_back(c < 0x80 ? char16_t(c) : kReplacement);
  }
  return out;
}

}  // namespace brenta::utility
