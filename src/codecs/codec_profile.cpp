/*
 * Reads one list value from the profile file and turns its tokens into codes or numbers. Read
 * comes first; ForEachToken then walks the text and hands each start offset to one of the two
 * token functions.
 */
#include "codecs/codec_profile.h"

#include <cstdlib>

#include "kestrix.h"
#include "platform/profile.h"

namespace kx::codecs {

CodecProfile CodecProfile::FromEnvironment() {
  const char* name = std::getenv(KEL_CODEC_PROFILE_VARIABLE);
  return CodecProfile(name ? name : "");
}

CodecProfile::Value CodecProfile::Read(const char* section, const char* key) const {
  Value value;
  platform::Profile().GetPrivateProfileStringA(section, key, "", value.buffer(), kValueBuffer, file_name_.c_str());
  value.buffer()[kValueBuffer - 1] = '\0';
  return value;
}

uint32_t TokenFourCC(std::string_view value, std::size_t start) {
  uint32_t fcc = 0;
  // A comma does not stop the packing: in "AB,CVID" the token at 0 becomes "AB,C". Zero padding
  // appears only where the value itself ends.
  for (std::size_t i = 0; i < 4 && start + i < value.size(); ++i)
    fcc |= uint32_t(uint8_t(value[start + i])) << (8 * i);
  return fcc;
}

uint32_t TokenNumber(std::string_view value, std::size_t start) {
  std::size_t at = start;
  auto is_blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (at < value.size() && is_blank(value[at])) ++at;
  bool negative = false;
  if (at < value.size() && (value[at] == '+' || value[at] == '-')) negative = value[at++] == '-';
  uint32_t number = 0;
  for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at)
    number = number * 10 + uint32_t(value[at] - '0');
  // Unsigned negation wraps, so "-1" gives 0xFFFFFFFF.
  return negative ? 0u - number : number;
}

}  // namespace kx::codecs
