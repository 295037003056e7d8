/*
 * Turns FourCC codes, UTF-16 strings, file paths and Latin-1 bytes into printable text, and tests
 * bytes for valid UTF-8. The UTF-16 and Latin-1 conversions share one encoder of code points,
 * while the path conversion and the validity test share one strict parser of sequences. Nothing
 * keeps state between calls, and malformed input is replaced or escaped rather than reported as an
 * error.
 */
#include "kestrix/media/text.h"

#include <cstdio>

namespace kestrix::media {

namespace {

// Does no checking of its own: callers pass neither surrogates nor values above 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The length of the UTF-8 sequence at text[at], or 0 when none starts there.
template <class Text>
size_t Utf8SequenceAt(const Text& text, size_t at) {
  const uint8_t lead = uint8_t(text[at]);
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 upwards would pass 0x10FFFF, so none
  // of them counts as a lead byte.
  const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                       : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The shift leaves the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const uint8_t next = uint8_t(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    c = c << 6 | (next & 0x3F);
  }
  const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
  return overlong || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF ? 0 : length;
}

}  // namespace

std::string FourCCText(FourCC fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = char((fourcc >> (8 * i)) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

std::string Utf16ToUtf8(const uint16_t* text, size_t max) {
  std::string out;
  for (size_t i = 0; i < max && text[i] != 0; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < max && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // A pair makes one code point: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

namespace {

// Windows names are UTF-16, POSIX names bytes that are UTF-8 when all is well.
template <class Native>
std::string NameText(const Native& native) {
  if constexpr (sizeof(native[0]) == 2) {
    return Utf16ToUtf8(reinterpret_cast<const uint16_t*>(native.c_str()), native.size());
  } else {
    std::string out;
    for (size_t at = 0; at < native.size();) {
      if (const size_t length = Utf8SequenceAt(native, at)) {
        out.append(native, at, length);
        at += length;
      } else {
        char escaped[5];
        // Only one byte is consumed, so parsing resumes at the very next one; five chars hold the
        // four of "\xFF" and the terminator.
        std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(uint8_t(native[at++])));
        out += escaped;
      }
    }
    return out;
  }
}

}  // namespace

std::string PathText(const std::filesystem::path& path) { return NameText(path.native()); }

bool IsUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceAt(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string Latin1ToUtf8(const std::string& text) {
  std::string out;
  // Without the cast a negative char would widen to a huge code point; byte 0xE9 becomes 0xC3
  // 0xA9.
  for (char c : text) AppendUtf8(out, uint8_t(c));
  return out;
}

}  // namespace kestrix::media
