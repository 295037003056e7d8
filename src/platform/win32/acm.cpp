// The real Audio Compression Manager calls.
#include "platform/acm.h"

namespace kx::platform {

AcmCalls& Acm() {
  static AcmCalls calls = {::acmDriverEnum,  ::acmDriverDetailsW, ::acmDriverOpen,
                           ::acmFormatTagDetailsW, ::acmFormatEnumW, ::acmDriverClose,
                           ::acmDriverAddW,  ::acmDriverRemove};
  return calls;
}

}  // namespace kx::platform
