// The system font's character set: the stock system font and its logical-font
// description (the 92-byte wide form, LOGFONTW), whose lfCharSet names the character
// set that narrow text of the system is in.
#ifndef KX_PLATFORM_CHARSET_H
#define KX_PLATFORM_CHARSET_H

#include "platform/platform.h"

#if !defined(_WIN32)
#  include "platform/posix/charset_types.h"
#endif

namespace kx::platform {

struct CharsetCalls {
  HGDIOBJ(WINAPI* GetStockObject)(int object);
  int(WINAPI* GetObjectW)(HANDLE object, int size, LPVOID buffer);
};

// The one table the character-set lookup goes through.
CharsetCalls& Charset();

}  // namespace kx::platform

#endif
