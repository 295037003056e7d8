// The module's exception classes, one for each kind of engine error, and the bad
// arguments the bindings find themselves.
#ifndef KESTRIX_PYTHON_ERRORS_H
#define KESTRIX_PYTHON_ERRORS_H

#include <chrono>
#include <string>

namespace kxpy {

// Raise kestrix.ValueError / kestrix.TypeError with this message (throws a pybind11
// error_already_set, so the caller unwinds as for any Python error).
[[noreturn]] void ThrowValueError(const std::string& message);
[[noreturn]] void ThrowTypeError(const std::string& message);
[[noreturn]] void ThrowRuntimeError(const std::string& message);

// Every wait of the module's (a lock, the writer's threads) answers signals at least
// this often, so that Ctrl-C stops any call at once.
inline constexpr std::chrono::milliseconds kSignalPoll(50);

// Raises what a signal that came meanwhile calls for (KeyboardInterrupt for SIGINT).
// Needs the interpreter lock.
void CheckSignals();

}  // namespace kxpy

#endif
