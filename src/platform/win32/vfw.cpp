// The real Video for Windows calls.
#include "platform/vfw.h"

namespace kx::platform {

VfwCalls& Vfw() {
  static VfwCalls calls = {::ICInfo, ::ICOpen, ::ICGetInfo, ::ICSendMessage,
                           ::ICClose, ::ICInstall, ::ICRemove};
  return calls;
}

}  // namespace kx::platform
