#include "text.h"

#include <charconv>

#include "command_error.h"

namespace kxcli {

namespace {

bool ParseUnsigned(const std::string& text, uint64_t limit, uint64_t& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && value <= limit;
}

}  // namespace

std::pair<int, int> ParseSize(const std::string& text, const std::string& option, int limit) {
  const auto x = text.find_first_of("xX");
  uint64_t w = 0, h = 0;
  if (x == std::string::npos || !ParseUnsigned(text.substr(0, x), uint64_t(limit), w) ||
      !ParseUnsigned(text.substr(x + 1), uint64_t(limit), h) || w == 0 || h == 0)
    throw UsageError(option + ": expected WIDTHxHEIGHT with sides from 1 to " + std::to_string(limit) + ", got \"" +
                     text + "\"");
  return {int(w), int(h)};
}

std::pair<uint32_t, uint32_t> ParsePair(const std::string& text, char separator, const std::string& option) {
  const auto at = text.find(separator);
  uint64_t a = 0, b = 0;
  if (at == std::string::npos || !ParseUnsigned(text.substr(0, at), UINT32_MAX, a) ||
      !ParseUnsigned(text.substr(at + 1), UINT32_MAX, b))
    throw UsageError(option + ": expected two numbers from 0 to 4294967295 as A" + std::string(1, separator) +
                     "B, got \"" + text + "\"");
  return {uint32_t(a), uint32_t(b)};
}

uint32_t ParseFourCC(const std::string& text) {
  if (text.empty() || text.size() > 4)
    throw UsageError("chunk ID must have one to four characters, got \"" + text + "\"");
  std::string padded = text;
  padded.resize(4, ' ');
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | uint8_t(padded[size_t(i)]);
  return value;
}

std::u16string PathUtf16(const std::filesystem::path& path) { return path.u16string(); }

}  // namespace kxcli
