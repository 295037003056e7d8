// The module's exception classes, one for each kind of engine error, and the bad
// arguments the bindings find themselves.
#ifndef KESTRIX_PYTHON_ERRORS_H
#define KESTRIX_PYTHON_ERRORS_H

#include <string>

namespace kxpy {

// Raise kestrix.ValueError / kestrix.TypeError with this message (throws a pybind11
// error_already_set, so the caller unwinds as for any Python error).
[[noreturn]] void ThrowValueError(const std::string& message);
[[noreturn]] void ThrowTypeError(const std::string& message);

}  // namespace kxpy

#endif
