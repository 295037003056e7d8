#include "kestrix/media/error.h"

#include <system_error>

namespace kestrix::media {

void ThrowSystemError(const std::string& what, int code) {
  // generic_category's text is the strerror text without strerror's shared buffer.
  throw Error(ErrorKind::kSystem, what + ": " + std::generic_category().message(code), code);
}

}  // namespace kestrix::media
