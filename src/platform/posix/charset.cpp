// The system font on POSIX. There is no GDI, so the one stock object the library asks
// for, the system font, is described from the process's locale: its character set is
// the Windows code of the locale's narrow encoding. A host that chose a locale
// (setlocale) is read as it stands; a process still in the "C" locale is read from the
// environment (LC_ALL, LC_CTYPE, LANG), the locale the user asked for.
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cstring>

#include "platform/charset.h"

namespace kx::platform {
namespace {

struct EncodingCharset {
  const char* codeset;  // as nl_langinfo(CODESET) spells it, compared without case
  BYTE charset;
};

// The double-byte encodings of the East Asian Windows system locales.
constexpr EncodingCharset kEncodings[] = {
    {"SHIFT_JIS", SHIFTJIS_CHARSET}, {"SJIS", SHIFTJIS_CHARSET},       {"CP932", SHIFTJIS_CHARSET},
    {"WINDOWS-31J", SHIFTJIS_CHARSET}, {"EUC-KR", HANGUL_CHARSET},     {"CP949", HANGUL_CHARSET},
    {"UHC", HANGUL_CHARSET},           {"GBK", GB2312_CHARSET},         {"GB2312", GB2312_CHARSET},
    {"EUC-CN", GB2312_CHARSET},        {"GB18030", GB2312_CHARSET},     {"CP936", GB2312_CHARSET},
    {"BIG5", CHINESEBIG5_CHARSET},     {"BIG5-HKSCS", CHINESEBIG5_CHARSET}, {"CP950", CHINESEBIG5_CHARSET},
};

// Any one address identifies the system font; it is never dereferenced by callers.
char g_system_font;

bool IsPlainCLocale(const char* name) {
  return name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

BYTE CharsetOfCodeset(const char* codeset) {
  if (codeset)
    for (const EncodingCharset& e : kEncodings)
      if (strcasecmp(codeset, e.codeset) == 0) return e.charset;
  return ANSI_CHARSET;
}

BYTE LocaleCharset() {
  if (!IsPlainCLocale(setlocale(LC_CTYPE, nullptr))) return CharsetOfCodeset(nl_langinfo(CODESET));
  locale_t chosen = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (chosen == static_cast<locale_t>(0)) return ANSI_CHARSET;
  BYTE charset = CharsetOfCodeset(nl_langinfo_l(CODESET, chosen));
  freelocale(chosen);
  return charset;
}

HGDIOBJ WINAPI GetStockObject(int object) { return object == SYSTEM_FONT ? &g_system_font : nullptr; }

// Like GDI: with no buffer the size of the description; otherwise as many bytes of it
// as fit, and their count.
int WINAPI GetObjectW(HANDLE object, int size, LPVOID buffer) {
  if (object != &g_system_font) return 0;
  if (buffer == nullptr) return int(sizeof(LOGFONTW));
  if (size <= 0) return 0;
  LOGFONTW font{};
  font.lfHeight = 16;
  font.lfWeight = 700;
  font.lfCharSet = LocaleCharset();
  const char16_t face[] = u"System";
  std::memcpy(font.lfFaceName, face, sizeof(face));
  const size_t count = size_t(size) < sizeof(font) ? size_t(size) : sizeof(font);
  std::memcpy(buffer, &font, count);
  return int(count);
}

}  // namespace

CharsetCalls& Charset() {
  static CharsetCalls calls = {GetStockObject, GetObjectW};
  return calls;
}

}  // namespace kx::platform
