/*
 * Checks Python arguments through the C API and converts them to C++ values, so a wrong argument
 * is reported by its name. Each function touches Python objects and so needs the interpreter lock.
 */
#include "values.h"

#include "errors.h"

namespace py = pybind11;

namespace kxpy {

std::string TypeName(const py::handle& value) { return py::str(value.get_type().attr("__name__")); }

std::string Utf8(const char* name, const py::handle& text) {
  if (!PyUnicode_Check(text.ptr())) ThrowTypeError(std::string(name) + " must be a str, not " + TypeName(text));
  Py_ssize_t size = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!bytes) {
    // The pending encode error has to go before repr runs more Python code below.
    PyErr_Clear();
    ThrowValueError(std::string(name) + " must be text UTF-8 can hold, not one with a lone surrogate: " +
                    std::string(py::str(py::repr(text))));
  }
  // The buffer belongs to the str, so the text is copied out; the explicit size keeps embedded
  // NULs.
  return std::string(bytes, size_t(size));
}

bool Flag(const char* name, const py::handle& value) {
  if (!PyBool_Check(value.ptr())) ThrowTypeError(std::string(name) + " must be a bool, not " + TypeName(value));
  // True and False are singletons, so identity is enough.
  return value.ptr() == Py_True;
}

std::filesystem::path PathOf(const char* name, const py::handle& path) {
  py::object fspath = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
  if (!fspath) {
    PyErr_Clear();
    ThrowTypeError(std::string(name) + " must be a str, bytes or os.PathLike, not " + TypeName(path));
  }
  // A str becomes the file system's own bytes as os.fsencode makes them, which undoes
  // the surrogates standing for bytes that are not UTF-8.
  py::object bytes = PyBytes_Check(fspath.ptr())
                         ? fspath
                         : py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(fspath.ptr()));
  if (!bytes) throw py::error_already_set();
  const std::string name_bytes(PyBytes_AsString(bytes.ptr()), size_t(PyBytes_Size(bytes.ptr())));
  // System calls end a name at its first NUL: "a\0b" would open "a".
  if (name_bytes.find('\0') != std::string::npos) ThrowValueError(std::string(name) + " must not hold a NUL");
  return std::filesystem::path(name_bytes);
}

}  // namespace kxpy
