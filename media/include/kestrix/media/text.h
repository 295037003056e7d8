// Text the engines and their shells show alike: chunk IDs and FOURCCs, the library's
// UTF-16 names, paths, and UTF-8 told from Latin-1.
#ifndef KESTRIX_MEDIA_TEXT_H
#define KESTRIX_MEDIA_TEXT_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kestrix::media {

// A chunk ID, form type, list type or codec FOURCC: its bytes in memory order are the
// characters in file order, the way the library takes them ("QvxA" is 0x41787651).
using FourCC = uint32_t;

// The four characters, each byte that is not printable ASCII shown as '?'.
std::string FourCCText(FourCC fourcc);

// UTF-16 from the library (zero-terminated, at most max units) as UTF-8; an unpaired
// surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const uint16_t* text, size_t max);

// A path for messages, as UTF-8: each byte of a POSIX name that is not UTF-8 shown as
// \xHH, an unpaired surrogate of a Windows name as U+FFFD. Never throws for a name the
// system took.
std::string PathText(const std::filesystem::path& path);

// Whether text is UTF-8 throughout: no overlong forms, surrogates or code points past
// U+10FFFF.
bool IsUtf8(const std::string& text);

// Latin-1 text, each byte a code point below U+0100, as UTF-8.
std::string Latin1ToUtf8(const std::string& text);

}  // namespace kestrix::media

#endif
