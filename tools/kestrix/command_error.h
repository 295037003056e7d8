// The two ways a command fails, told apart by the exit status the shell sees.
#ifndef KESTRIX_CLI_COMMAND_ERROR_H
#define KESTRIX_CLI_COMMAND_ERROR_H

#include <stdexcept>
#include <string>

namespace kxcli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitWorkFailed = 1;
inline constexpr int kExitUsage = 2;

// The work could not be done: unreadable input, a file the library refused, a failed
// write. The message names the file and the reason.
struct WorkError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The command line asks for something the command cannot do (exit status 2).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace kxcli

#endif
