// Coded path names both ways, from any bytes, in buffers of exactly the documented size
// and in every character set: the sanitizers catch a byte read or written past them.
#include <cstdint>
#include <cstring>
#include <memory>

#include "text/path_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto kind = kx::text::TextKind(data[0] % 4);
  // The rest, as a text with its terminating zero wherever the input has its first zero.
  std::unique_ptr<char[]> text(new char[size]);
  std::memcpy(text.get(), data + 1, size - 1);
  text[size - 1] = '\0';
  const size_t length = std::strlen(text.get());

  std::unique_ptr<char[]> coded(new char[length + 2]);
  if (kx::text::CodePathName(kind, text.get(), coded.get()) == kx::text::kPathNameDone) {
    std::unique_ptr<char[]> back(new char[length + 1]);
    if (kx::text::DecodePathName(kind, coded.get(), back.get()) != kx::text::kPathNameDone ||
        std::strlen(back.get()) != length)
      __builtin_trap();
  }
  std::unique_ptr<char[]> plain(new char[length == 0 ? 1 : length]);
  kx::text::DecodePathName(kind, text.get(), plain.get());
  return 0;
}
