// kestrix._kestrix._OutputFile: the engines' output file, the one the command writes
// through, for paths given to the module: a working file beside the target renamed over
// it once synced, devices, FIFOs and the process's own descriptors written in place.
//
// The interpreter lock is let go while the file is opened (a FIFO waits for its reader)
// and while bytes are written and synced. A wait for a FIFO's reader or for room in it
// runs Python's signal handlers every 100 ms and after each signal, as the interpreter's
// own calls do (PEP 475): Ctrl-C raises KeyboardInterrupt there, any other handler
// returns and the wait goes on.
#include <pybind11/stl/filesystem.h>

#include <optional>

#include "bindings.h"
#include "errors.h"
#include "kestrix/media/output_file.h"

namespace py = pybind11;
using kestrix::media::OutputFile;

namespace kxpy {

namespace {

// On the main thread only, where Python runs its handlers; elsewhere nothing is pending.
void RunSignalHandlers() {
  py::gil_scoped_acquire locked;
  CheckSignals();
}

class PyOutputFile {
 public:
  explicit PyOutputFile(const std::filesystem::path& path) {
    py::gil_scoped_release unlocked;
    file_.emplace(path, RunSignalHandlers);
  }

  void Write(const py::bytes& data) {
    char* bytes = nullptr;
    py::ssize_t size = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &size) != 0) throw py::error_already_set();
    py::gil_scoped_release unlocked;  // data stays alive and unchanged: bytes are immutable
    file_->Write(bytes, size_t(size));
  }

  void Commit() {
    py::gil_scoped_release unlocked;
    file_->Commit();
  }

  void Discard() { file_->Abort(); }

 private:
  std::optional<OutputFile> file_;
};

}  // namespace

void BindOutput(py::module_& m) {
  // Stop signals that would end the interpreter outright (SIGTERM, SIGHUP) remove the
  // working files first; Python's own SIGINT handler is left as it is.
  kestrix::media::PrepareOutputFiles();
  py::class_<PyOutputFile>(m, "_OutputFile", "A path written whole or not at all; kestrix.GifWriter uses it.")
      .def(py::init<const std::filesystem::path&>(), py::arg("path"))
      .def("write", &PyOutputFile::Write, py::arg("data"), "Appends bytes.")
      .def("commit", &PyOutputFile::Commit, "Syncs the file and puts it in place of the target.")
      .def("discard", &PyOutputFile::Discard, "Removes the working file; the target stays as it was.");
}

}  // namespace kxpy
