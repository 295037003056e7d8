// The system font on Windows: GDI's stock object and its logical-font description.
#include "platform/charset.h"

namespace kx::platform {

CharsetCalls& Charset() {
  static CharsetCalls calls = {::GetStockObject, ::GetObjectW};
  return calls;
}

}  // namespace kx::platform
