/*
 * Converts between UTF-8 and UTF-16 one code point at a time, and supplies Vorn's heap storage.
 * Each direction decodes a code point, substitutes for malformed input and passes the value to an
 * appender that encodes it. The copy to std::u16string checks nothing, so unpaired surrogates
 * survive it.
 */
#include <cstdlib>
#include <new>

#include "Vorn.h"

namespace Vorn {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the UTF-8 sequence that starts at p, or 0 when it is not well formed
// (overlong forms, surrogates and values past U+10FFFF are refused).
int Utf8Sequence(const unsigned char* p, char32_t* out) {
  unsigned char c = p[0];
  int n;
  char32_t v;
  if (c < 0x80) { *out = c; return 1; }
  // C0 and C1 could start only overlong forms, and F5 upwards only values past U+10FFFF, so the
  // lead byte alone rules them out.
  if (c >= 0xC2 && c <= 0xDF) { n = 2; v = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; v = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; v = c & 0x07; }
  else return 0;
  for (int i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;  // also stops at the terminating zero
    v = (v << 6) | (p[i] & 0x3F);
  }
  // The lead byte cannot reveal every bad form: E0 80 AF decodes to 0x2F, which is below 0x800 and
  // so overlong.
  if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
      (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  *out = v;
  return n;
}

void AppendUtf16(brenta::UTF16String& s, char32_t v) {
  if (v < 0x10000) {
    s.push_back(char16_t(v));
  } else {
    // U+1F600 leaves 0xF600: the top ten bits, 0x3D, give D83D and the low ten, 0x200, give DE00.
    v -= 0x10000;
    s.push_back(char16_t(0xD800 + (v >> 10)));
    s.push_back(char16_t(0xDC00 + (v & 0x3FF)));
  }
}

void AppendUtf8(std::string& s, char32_t v) {
  if (v < 0x80) {
    s.push_back(char(v));
  } else if (v < 0x800) {
    s.push_back(char(0xC0 | (v >> 6)));
    s.push_back(char(0x80 | (v & 0x3F)));
  } else if (v < 0x10000) {
    s.push_back(char(0xE0 | (v >> 12)));
    s.push_back(char(0x80 | ((v >> 6) & 0x3F)));
    s.push_back(char(0x80 | (v & 0x3F)));
  } else {
    s.push_back(char(0xF0 | (v >> 18)));
    s.push_back(char(0x80 | ((v >> 12) & 0x3F)));
    s.push_back(char(0x80 | ((v >> 6) & 0x3F)));
    s.push_back(char(0x80 | (v & 0x3F)));
  }
}

}  // namespace

brenta::UTF16String MakeString(const char* text) {
  brenta::UTF16String out;
  if (!text) return out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    char32_t v;
    int n = Utf8Sequence(p, &v);
    if (n == 0) {  // not UTF-8: keep the byte as Latin-1
      v = *p;
      // Only the bad lead byte is consumed, so C3 41 gives U+00C3 and then a normal "A".
      n = 1;
    }
    AppendUtf16(out, v);
    p += n;
  }
  return out;
}

std::string MakeStdString(const brenta::UTF16String& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t v = text[i];
    if (v >= 0xD800 && v <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      v = 0x10000 + ((v - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // Skips the low surrogate just used; otherwise the next pass would take it as unpaired and
      // add U+FFFD.
      ++i;
    } else if (v >= 0xD800 && v <= 0xDFFF) {
      v = kReplacement;
    }
    AppendUtf8(out, v);
  }
  return out;
}

void* Allocator::Allocate(std::size_t bytes) {
  void* block = std::malloc(bytes ? bytes : 1);
  if (!block) throw std::bad_alloc();
  return block;
}

void Allocator::Dispose(void* block, std::size_t) noexcept { std::free(block); }

}  // namespace Vorn

namespace brenta::utility {

std::u16string UTF16ToWstring(const brenta::UTF16String& text) {
  return std::u16string(text.begin(), text.end());
}

}  // namespace brenta::utility
