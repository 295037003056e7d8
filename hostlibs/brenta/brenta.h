// brenta: the host's string core. Host UTF-16 strings are standard strings of 16-bit
// code units whose storage comes from brenta's small-block allocator.
#ifndef BRENTA_H
#define BRENTA_H

#include <cstddef>
#include <string>

#include "hostlib.h"

#if defined(BRENTA_BUILDING)
#  define BRENTA_API HOSTLIB_EXPORT
#else
#  define BRENTA_API HOSTLIB_IMPORT
#endif

namespace brenta::utility {

class BRENTA_API SmallBlockAllocator {
 public:
  // Raw storage for host strings and objects; Allocate throws std::bad_alloc when
  // memory cannot be had.
  static void* Allocate(std::size_t bytes);
  static void Deallocate(void* block, std::size_t bytes) noexcept;

  // The standard-library face of the allocator, so host strings keep their storage on
  // brenta's side whichever module makes or frees them.
  template <class T>
  class STLAllocator {
   public:
    using value_type = T;
    STLAllocator() noexcept = default;
    template <class U>
    STLAllocator(const STLAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(Allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { Deallocate(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const STLAllocator<U>&) const noexcept { return true; }
  };
};

}  // namespace brenta::utility

namespace brenta {

// The host UTF-16 string.
using UTF16String = std::basic_string<char16_t, std::char_traits<char16_t>,
                                      utility::SmallBlockAllocator::STLAllocator<char16_t>>;

namespace utility {

// ASCII text to a host string, one code unit per byte; a byte above 0x7F becomes
// U+FFFD, since it is not ASCII and brenta does not guess its code page. Null gives "".
BRENTA_API UTF16String AsciiToUTF16(const char* ascii);

}  // namespace utility
}  // namespace brenta

#endif
