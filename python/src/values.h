// Python's values as the engines take them, refused with kestrix.TypeError or
// kestrix.ValueError naming the argument rather than with pybind11's signature.
#ifndef KESTRIX_PYTHON_VALUES_H
#define KESTRIX_PYTHON_VALUES_H

#include <pybind11/pybind11.h>

#include <filesystem>
#include <string>

namespace kxpy {

// The name of a value's type, for messages ("int", "NoneType").
std::string TypeName(const pybind11::handle& value);

// A str as UTF-8; one holding a lone surrogate (as os.fsdecode makes of bytes that
// are not UTF-8) is a ValueError, since no UTF-8 text can hold it.
std::string Utf8(const char* name, const pybind11::handle& text);

// True or False, and nothing else: a flag given a number or a word is a mistake.
bool Flag(const char* name, const pybind11::handle& value);

// A str, bytes or os.PathLike path. Bytes are the system's own bytes for the name,
// taken as they are, whatever their encoding.
std::filesystem::path PathOf(const char* name, const pybind11::handle& path);

}  // namespace kxpy

#endif
