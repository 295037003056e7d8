/*
 * Turns engine errors into Python exceptions and raises the ones the bindings find themselves.
 * BindErrors fills the class pointers, which are null until then, so it has to run before anything
 * here raises through them. An Error that leaves a bound call reaches the translator, and Raise
 * picks the class by its kind and sets Python's error. All of it needs the interpreter lock.
 */
#include "errors.h"

#include <exception>

#include "bindings.h"
#include "kestrix/media/error.h"

namespace py = pybind11;
using kestrix::media::Error;
using kestrix::media::ErrorKind;

namespace kxpy {

namespace {

// The classes live as long as the interpreter: the module is never unloaded.
PyObject* g_error = nullptr;
PyObject* g_format_error = nullptr;
PyObject* g_os_error = nullptr;
PyObject* g_value_error = nullptr;
PyObject* g_type_error = nullptr;
PyObject* g_busy_error = nullptr;

// The reference returned is never released, so the global stays valid even if a script deletes the
// module's attribute.
PyObject* NewClass(py::module_& m, const char* name, const char* doc, py::tuple bases) {
  const std::string qualified = std::string("kestrix.") + name;
  PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
  if (!cls) throw py::error_already_set();
  m.add_object(name, py::handle(cls));  // the module keeps a reference of its own
  return cls;
}

py::tuple Bases(PyObject* first, PyObject* second = nullptr) {
  if (!second) return py::make_tuple(py::handle(first));
  return py::make_tuple(py::handle(first), py::handle(second));
}

// The engines' messages hold file names as the system's bytes: decoded as os.fsdecode
// decodes them, so a name that is not UTF-8 is shown as Python shows it elsewhere.
py::object MessageOf(const Error& e) {
  // Where names are UTF-8 on Linux, a stray byte 0xFF becomes U+DCFF instead of failing.
  PyObject* text = PyUnicode_DecodeFSDefault(e.what());
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(text);
}

void Raise(const Error& e) {
  const py::object message = MessageOf(e);
  switch (e.kind()) {
    case ErrorKind::kFormat:
      PyErr_SetObject(g_format_error, message.ptr());
      return;
    case ErrorKind::kSystem: {
      // OSError(errno, text) gives the instance its errno and strerror.
      py::object error = py::reinterpret_borrow<py::object>(g_os_error)(e.code(), message);
      // Python swaps in a subclass by errno, such as FileNotFoundError for ENOENT, only when the
      // built-in OSError itself is called, so the instance keeps this class.
      PyErr_SetObject(g_os_error, error.ptr());
      return;
    }
    case ErrorKind::kArgument:
      PyErr_SetObject(g_value_error, message.ptr());
      return;
    case ErrorKind::kBusy:
      PyErr_SetObject(g_busy_error, message.ptr());
      return;
  }
  // A kind outside the cases still sets an error.
  PyErr_SetObject(g_error, message.ptr());
}

}  // namespace

void ThrowValueError(const std::string& message) {
  PyErr_SetString(g_value_error, message.c_str());
  throw py::error_already_set();
}

void ThrowTypeError(const std::string& message) {
  PyErr_SetString(g_type_error, message.c_str());
  throw py::error_already_set();
}

void ThrowRuntimeError(const std::string& message) {
  PyErr_SetString(PyExc_RuntimeError, message.c_str());
  throw py::error_already_set();
}

void CheckSignals() {
  // Python runs signal handlers on the main thread only; on another thread this returns 0 and the
  // caller's wait goes on.
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

void BindErrors(py::module_& m) {
  // Made first, since the classes below take it as their base.
  g_error = NewClass(m, "Error", "Every error the engines report.", Bases(PyExc_Exception));
  g_format_error = NewClass(m, "FormatError", "A file the engine cannot read, or a change the library refused.",
                            Bases(g_error));
  // The second base lets a plain "except OSError" catch it too.
  g_os_error = NewClass(m, "OSError", "A system call failed; errno says which way.", Bases(g_error, PyExc_OSError));
  g_value_error = NewClass(m, "ValueError", "A value out of range or malformed.", Bases(g_error, PyExc_ValueError));
  g_type_error = NewClass(m, "TypeError", "An argument of the wrong type.", Bases(g_error, PyExc_TypeError));
  g_busy_error = NewClass(m, "BusyError", "Another editor holds the file and waiting was not asked for.",
                          Bases(g_error));
  // Any other exception passes out of the lambda, and pybind11 tries its next translator.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Error& e) {
      Raise(e);
    }
  });
}

}  // namespace kxpy
