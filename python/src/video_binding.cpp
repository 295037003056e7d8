/*
 * Opens a video file as a frame source and hands its frames to Python one at a time, each with its
 * time. The constructor checks the options while it holds the interpreter lock and lets go only to
 * open the file. Next decodes into a BGRA buffer kept between calls, with the lock released, then
 * takes it back to build a NumPy array.
 */
#include "video_binding.h"

#include <climits>
#include <filesystem>

#include "bindings.h"
#include "errors.h"
#include "kestrix/media/gif_writer.h"
#include "values.h"

namespace py = pybind11;

namespace kxpy {

namespace {

constexpr size_t kBgra = 4;

// A side left out becomes 0 in the options, so a given 0 is refused rather than taken as absent.
// The long long parameter lets 3000000000 reach the range check instead of being narrowed.
int Side(std::optional<long long> value, const char* name) {
  if (!value) return 0;
  if (*value < 1 || *value > INT_MAX) ThrowValueError(std::string(name) + " must be at least 1, not " + std::to_string(*value));
  return int(*value);
}

// The same count, and the same bounds, as the GIF writer's threads option: a writer
// given a video passes its own on.
size_t Threads(const py::handle& value) {
  using kestrix::media::GifOption;
  const std::string bounds = kestrix::media::GifOptionRange(GifOption::kThreads);
  // Python's bool is a subclass of int: without the second test True would pass as 1.
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()))
    ThrowTypeError("threads must be an int, not " + TypeName(value));
  int overflow = 0;
  // A number too large, such as 2**70, gives -1 and sets overflow without raising, so repr can
  // still run for the message.
  const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow || n < 0 || n > static_cast<long long>(kestrix::media::GifWriterOptions::kMaxThreads))
    ThrowValueError("threads must be " + bounds + ", not " + std::string(py::repr(value)));
  return size_t(n);
}

}  // namespace

PyVideoReader::PyVideoReader(const py::bytes& path, std::optional<long long> width, std::optional<long long> height,
                             std::optional<std::tuple<int, int, int, int>> crop, double start,
                             std::optional<double> duration, const py::object& threads) {
  kestrix::media::VideoSourceOptions o;
  o.threads = Threads(threads);
  o.width = Side(width, "width");
  o.height = Side(height, "height");
  if (crop) {
    const auto [w, h, x, y] = *crop;
    if (w < 1 || h < 1 || x < 0 || y < 0)
      ThrowValueError("crop must be (width, height, x, y) with a width and height of at least 1 and x, y from 0");
    o.crop = {w, h, x, y};
  }
  // Written as a negation so that NaN, which fails every comparison, is refused too; duration
  // below does the same.
  if (!(start >= 0)) ThrowValueError("start must be 0 or more seconds, not " + std::to_string(start));
  o.start = start;
  if (duration) {
    if (!(*duration > 0)) ThrowValueError("duration must be above 0 seconds, not " + std::to_string(*duration));
    o.duration = *duration;
  }
  // The path is copied out of the Python object while the lock is still held; opening then uses
  // C++ values only.
  const std::filesystem::path file{std::string(path)};
  py::gil_scoped_release unlocked;
  source_ = std::make_unique<kestrix::media::VideoSource>(file, o);
}

py::object PyVideoReader::Next(bool alpha) {
  double time = 0;
  bool more = false;
  {
    py::gil_scoped_release unlocked;
    // Taken after the interpreter lock is let go, so a thread waiting here does not stall the
    // others; leaving the block frees the mutex before the interpreter lock is taken back.
    std::lock_guard<std::mutex> hold(mutex_);
    more = source_->Next(bgra_, time);
  }
  if (!more) return py::none();
  const size_t channels = alpha ? 4 : 3;
  const int w = width(), h = height();
  // A new array for each frame, since the next call decodes into bgra_ again.
  py::array_t<uint8_t> frame({py::ssize_t(h), py::ssize_t(w), py::ssize_t(channels)});
  uint8_t* out = frame.mutable_data();
  const size_t pixels = size_t(w) * size_t(h);
  for (size_t i = 0; i < pixels; ++i) {
    // Rows follow each other without padding: at width 640, pixel (2, 1) is i = 642, read from
    // byte 2568 and written at 1926 for RGB.
    const uint8_t* p = &bgra_[i * kBgra];
    out[0] = p[2], out[1] = p[1], out[2] = p[0];
    if (alpha) out[3] = p[3];
    out += channels;
  }
  return py::make_tuple(time, frame);
}

void BindVideo(py::module_& m) {
  // threads comes in as a plain object so that Threads words the error itself.
  py::class_<PyVideoReader>(m, "_VideoReader", "A video file's frames; kestrix.read_video wraps it.")
      .def(py::init<const py::bytes&, std::optional<long long>, std::optional<long long>,
                    std::optional<std::tuple<int, int, int, int>>, double, std::optional<double>, const py::object&>(),
           py::arg("path"), py::arg("width") = py::none(), py::arg("height") = py::none(),
           py::arg("crop") = py::none(), py::arg("start") = 0.0, py::arg("duration") = py::none(),
           py::arg("threads") = 0)
      .def("next", &PyVideoReader::Next, py::arg("alpha") = false, "(time, frame), or None after the last.")
      .def_property_readonly("width", &PyVideoReader::width)
      .def_property_readonly("height", &PyVideoReader::height)
      .def_property_readonly("duration", &PyVideoReader::duration)
      .def_property_readonly("frame_rate", &PyVideoReader::frameRate)
      .def_property_readonly("end", &PyVideoReader::end)
      .def_property_readonly("damaged_packets", &PyVideoReader::damaged)
      .def_property_readonly("truncated", &PyVideoReader::truncated);
}

}  // namespace kxpy
