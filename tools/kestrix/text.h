// Small conversions between the command line's words and the library's values.
#ifndef KESTRIX_CLI_TEXT_H
#define KESTRIX_CLI_TEXT_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "kestrix/media/text.h"

namespace kxcli {

// A whole number in decimal digits, with '-' before it if negative; one past the range
// of long long as its nearest end, so a limit still refuses it. Nothing for other text.
std::optional<long long> ParseWhole(const std::string& text);

// "640x360" -> {640, 360}; both at least 1 and at most limit.
std::pair<int, int> ParseSize(const std::string& text, const std::string& option, int limit);

// "A,B" or "N:D" -> two unsigned 32-bit numbers.
std::pair<uint32_t, uint32_t> ParsePair(const std::string& text, char separator, const std::string& option);

// A chunk ID of one to four characters, padded with blanks ("AVI" -> "AVI "), as the
// 32-bit word whose bytes in memory order are the characters in file order.
uint32_t ParseFourCC(const std::string& text);

// A path as UTF-16 for the library's path arguments.
std::u16string PathUtf16(const std::filesystem::path& path);

using kestrix::media::PathText;

}  // namespace kxcli

#endif
