#include "text/double_byte.h"

#include "kestrix.h"

namespace kx::text {

int32_t ClassifyByte(TextKind kind, const uint8_t* text, int32_t offset) {
  if (kind == TextKind::kSingleByte) return kSingleByteChar;
  // The position is as wide as the offset, so every offset a caller can pass is reached.
  int64_t position = 0;
  while (position < offset) position += IsLeadByte(kind, text[position]) ? 2 : 1;
  if (position > offset) return kTrailByte;
  return IsLeadByte(kind, text[position]) ? kLeadByte : kSingleByteChar;
}

}  // namespace kx::text

extern "C" int32_t KX_CALL CharByte(const char* text, int32_t offset) {
  if (text == nullptr) return kx::text::kSingleByteChar;
  return kx::text::ClassifyByte(kx::text::CurrentTextKind(), reinterpret_cast<const uint8_t*>(text), offset);
}
