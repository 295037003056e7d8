// The real profile reader and narrow-string comparison.
#include "platform/profile.h"

namespace kx::platform {

ProfileCalls& Profile() {
  static ProfileCalls calls = {::GetPrivateProfileStringA, ::lstrcmpiA};
  return calls;
}

}  // namespace kx::platform
