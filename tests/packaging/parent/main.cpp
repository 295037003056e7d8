// Links the library and calls one export: 2.0 times 3.0 in 16.16 fixed point.
#include <cstdio>

#include "kestrix.h"

int main() {
  const KelFixed six = FixedMul(0x00020000, 0x00030000);
  std::printf("FixedMul(2.0, 3.0) = 0x%08X\n", unsigned(six));
  return six == 0x00060000 ? 0 : 1;
}
