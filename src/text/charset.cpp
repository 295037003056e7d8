#include "text/charset.h"

#include <atomic>

#include "platform/charset.h"

namespace kx::text {
namespace {

// 255 until the system font has been asked. A system whose font really reports 255
// (the OEM set) is asked again on each use, which gives the same answer every time.
constexpr uint8_t kCharsetNotKnown = 255;

// Written without a lock: threads that settle it at once each store the same byte.
// Readers see either 255, and settle it themselves, or the final code.
std::atomic<uint8_t> g_charset{kCharsetNotKnown};

}  // namespace

uint8_t SystemCharset() {
  HGDIOBJ font = platform::Charset().GetStockObject(SYSTEM_FONT);
  if (font == nullptr) return 0;
  LOGFONTW description{};
  if (platform::Charset().GetObjectW(font, sizeof(description), &description) <= 0) return 0;
  return description.lfCharSet;
}

TextKind TextKindOf(uint8_t charset) {
  switch (charset) {
    case SHIFTJIS_CHARSET:
      return TextKind::kShiftJis;
    case CHINESEBIG5_CHARSET:
      return TextKind::kBig5;
    case HANGUL_CHARSET:
      return TextKind::kHangul;
    default:
      return TextKind::kSingleByte;
  }
}

TextKind CurrentTextKind() {
  uint8_t charset = g_charset.load(std::memory_order_relaxed);
  if (charset == kCharsetNotKnown) {
    charset = SystemCharset();
    g_charset.store(charset, std::memory_order_relaxed);
  }
  return TextKindOf(charset);
}

bool IsLeadByte(TextKind kind, uint8_t byte) {
  switch (kind) {
    case TextKind::kShiftJis:
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case TextKind::kBig5:
    case TextKind::kHangul:
      return byte >= 0xA1 && byte <= 0xFE;
    case TextKind::kSingleByte:
      break;
  }
  return false;
}

}  // namespace kx::text
