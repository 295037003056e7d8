// The system's narrow character set and the double-byte rules that follow from it.
#ifndef KX_TEXT_CHARSET_H
#define KX_TEXT_CHARSET_H

#include <cstdint>

namespace kx::text {

// How narrow text of the system is laid out, by the system font's character set.
enum class TextKind : uint8_t {
  kSingleByte = 0,  // every byte is a character
  kShiftJis = 1,    // Japanese: lead bytes 0x81-0x9F and 0xE0-0xFC
  kBig5 = 2,        // traditional Chinese: lead bytes 0xA1-0xFE
  kHangul = 3,      // Korean: lead bytes 0xA1-0xFE
};

// The character set code of the system font (lfCharSet); 0 when there is no font or it
// cannot be described.
uint8_t SystemCharset();

// The kind of text of a character set code.
TextKind TextKindOf(uint8_t charset);

// The system's kind of text, found on first use and kept for the life of the library.
TextKind CurrentTextKind();

// Whether byte starts a two-byte character; the byte after a lead byte belongs to it
// whatever its value.
bool IsLeadByte(TextKind kind, uint8_t byte);

}  // namespace kx::text

#endif
