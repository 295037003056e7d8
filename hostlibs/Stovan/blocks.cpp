/*
 * Checked wrappers over memmove and memset: null pointers are accepted with a zero count, and the
 * library call is then skipped because it needs valid pointers.
 */
#include <cstring>

#include "Stovan.h"

extern "C" {

int32_t KelBlockMove(const void* source, void* destination, int32_t count) {
  if (count < 0 || (count > 0 && (!source || !destination))) return -1;
  if (count > 0) std::memmove(destination, source, size_t(count));
  return 0;
}

int32_t FillMem(void* destination, int32_t count, uint8_t value) {
  if (count < 0 || (count > 0 && !destination)) return -1;
  if (count > 0) std::memset(destination, value, size_t(count));
  return 0;
}

}  // extern "C"
