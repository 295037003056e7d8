/*
 * Turns command-line words into numbers, chunk IDs and UTF-16 paths. Sizes and pairs are split at
 * their separator, and each side must pass the same whole-number parser within a limit; text that
 * fails raises UsageError quoting it.
 */
#include "text.h"

#include <charconv>
#include <climits>

#include "command_error.h"

namespace kxcli {

std::optional<long long> ParseWhole(const std::string& text) {
  const char* end = text.data() + text.size();
  long long value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so "12x" ends early and is refused.
  // Digits past the range are still consumed, so they reach the clamp below.
  if (ptr != end || text.empty()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return text[0] == '-' ? LLONG_MIN : LLONG_MAX;
  if (ec != std::errc()) return std::nullopt;
  return value;
}

namespace {

// Leaves value unchanged on failure.
bool ParseUnsigned(const std::string& text, long long limit, long long& value) {
  const auto whole = ParseWhole(text);
  if (!whole || *whole < 0 || *whole > limit) return false;
  value = *whole;
  return true;
}

}  // namespace

std::pair<int, int> ParseSize(const std::string& text, const std::string& option, int limit) {
  const auto x = text.find_first_of("xX");
  long long w = 0, h = 0;
  // Splitting at the first x makes "640x360x2" fail, as "360x2" is no number.
  if (x == std::string::npos || !ParseUnsigned(text.substr(0, x), limit, w) ||
      !ParseUnsigned(text.substr(x + 1), limit, h) || w == 0 || h == 0)
    throw UsageError(option + ": expected WIDTHxHEIGHT with sides from 1 to " + std::to_string(limit) + ", got \"" +
                     text + "\"");
  return {int(w), int(h)};
}

std::pair<uint32_t, uint32_t> ParsePair(const std::string& text, char separator, const std::string& option) {
  const auto at = text.find(separator);
  long long a = 0, b = 0;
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
  // Runs from the last character so the first lands in the low byte: "AVI " gives 0x20495641. The
  // uint8_t cast stops sign extension.
  for (int i = 3; i >= 0; --i) value = (value << 8) | uint8_t(padded[size_t(i)]);
  return value;
}

std::u16string PathUtf16(const std::filesystem::path& path) { return path.u16string(); }

}  // namespace kxcli
