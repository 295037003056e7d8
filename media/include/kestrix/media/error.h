// The one error type of the media engines. The command turns it into an exit status and
// a message; the Python module into an exception class. The message names the file and
// the reason, ready to show as it is.
#ifndef KESTRIX_MEDIA_ERROR_H
#define KESTRIX_MEDIA_ERROR_H

#include <stdexcept>
#include <string>

namespace kestrix::media {

enum class ErrorKind {
  kFormat,    // the input is not one the engine can handle, or the library refused it
  kSystem,    // a system call failed; code() is its errno
  kArgument,  // a value the caller gave is out of range or malformed
  kBusy,      // another editor holds the file and the caller asked not to wait
};

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message, int code = 0)
      : std::runtime_error(message), kind_(kind), code_(code) {}

  ErrorKind kind() const noexcept { return kind_; }
  int code() const noexcept { return code_; }  // errno for kSystem, else 0

 private:
  ErrorKind kind_;
  int code_;
};

// A kSystem error whose message is "<what>: <the system's text for code>". Take code
// from errno before any other call can change it.
[[noreturn]] void ThrowSystemError(const std::string& what, int code);

}  // namespace kestrix::media

#endif
