// kestrix._kestrix.GifWriter: the streaming GIF writer over frames held in NumPy arrays.
//
// The interpreter lock is let go around Add and Finish, where frames are quantised and
// coded; the writer calls its sink only inside those calls, on the calling thread, so
// the sink takes the lock back to hand the bytes to Python. A mutex keeps two threads
// from driving one writer at once; it is always taken after the lock is let go, so a
// thread waiting for it never holds the lock the sink needs.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"
#include "errors.h"
#include "kestrix/media/gif_writer.h"

namespace py = pybind11;
using kestrix::media::GifDither;
using kestrix::media::GifProgress;
using kestrix::media::GifTransparency;
using kestrix::media::GifWriter;
using kestrix::media::GifWriterOptions;
using kestrix::media::PixelOrder;

namespace kxpy {

namespace {

constexpr int kRgbChannels = 3;
constexpr int kRgbaChannels = 4;
constexpr uint8_t kOpaque = 255;

// Names must match exactly, in lower case. ThrowValueError does not return, so no value is needed
// after it; the two functions below work the same way.
GifDither DitherOf(const std::string& name) {
  if (name == "none") return GifDither::kNone;
  if (name == "ordered") return GifDither::kOrdered;
  if (name == "diffusion") return GifDither::kDiffusion;
  ThrowValueError("dither must be \"none\", \"ordered\" or \"diffusion\", not \"" + name + "\"");
}

GifTransparency TransparencyOf(const std::string& name) {
  if (name == "none") return GifTransparency::kNone;
  if (name == "threshold") return GifTransparency::kThreshold;
  if (name == "dithered") return GifTransparency::kDithered;
  ThrowValueError("transparency must be \"none\", \"threshold\" or \"dithered\", not \"" + name + "\"");
}

PixelOrder OrderOf(const std::string& name) {
  if (name == "rgba") return PixelOrder::kRgba;
  if (name == "bgra") return PixelOrder::kBgra;
  ThrowValueError("pix_fmt must be \"rgba\" or \"bgra\", not \"" + name + "\"");
}

// Numbers the engine checks itself are narrowed here only as far as its fields go: a
// value beyond them reaches it as one it refuses.
int ClampToInt(long long value) {
  // A plain cast would turn a width of 5000000000 into 705032704, which looks like an ordinary
  // number; clamped, it is 2147483647.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int(value);
}

// Follows Python's way of writing tuples: "(480, 640)", but "(5,)" for one dimension.
std::string ShapeText(const py::array& a) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) text += (i ? ", " : "") + std::to_string(a.shape(i));
  return text + (a.ndim() == 1 ? ",)" : ")");
}

// Joins one engine writer to one Python callable. Add checks a frame under the interpreter lock
// and codes it without; Deliver takes the lock back for each piece of output.
class PyGifWriter {
 public:
  PyGifWriter(py::object sink, long long width, long long height, std::optional<double> fps,
              std::optional<long long> delay, long long loop, long long colors, const std::string& dither, const std::string& transparency,
              const std::optional<std::string>& comment, std::optional<long long> palette_frames,
              std::vector<int> background, bool diff, std::optional<long long> threads,
              const std::string& pix_fmt, int alpha_threshold)
      : sink_(std::move(sink)), order_(OrderOf(pix_fmt)) {
    // order_ is set in the initialiser list, so a bad pix_fmt is reported before a bad sink.
    if (!PyCallable_Check(sink_.ptr())) ThrowTypeError("sink must be callable with bytes");
    // With neither given, the timing stays at the defaults of GifWriterOptions.
    if (fps && delay) ThrowValueError("give fps or delay, not both");
    GifWriterOptions o;
    o.width = ClampToInt(width);
    o.height = ClampToInt(height);
    if (fps) o.fps = *fps;
    if (delay) o.delay = ClampToInt(*delay);
    o.loops = ClampToInt(loop);
    o.colours = ClampToInt(colors);
    o.dither = DitherOf(dither);
    o.transparency = TransparencyOf(transparency);
    // Taken as an int so that the range can be tested before narrowing: 300 cast straight to a
    // byte would become 44.
    if (alpha_threshold < 0 || alpha_threshold > 255)
      ThrowValueError("alpha_threshold must be 0 to 255, not " + std::to_string(alpha_threshold));
    o.alphaThreshold = uint8_t(alpha_threshold);
    if (background.size() != 3) ThrowValueError("background must be three values (red, green, blue)");
    for (size_t i = 0; i < 3; ++i) {
      if (background[i] < 0 || background[i] > 255)
        ThrowValueError("background values must be 0 to 255, not " + std::to_string(background[i]));
      o.background[i] = uint8_t(background[i]);
    }
    o.diff = diff;
    if (comment) o.comment = *comment;
    if (palette_frames) {
      // Tested while still signed: as a size_t, -1 would be the largest number there is. The same
      // holds for threads below.
      if (*palette_frames < 1)
        ThrowValueError("palette_frames must be at least 1, not " + std::to_string(*palette_frames));
      o.paletteFrames = size_t(*palette_frames);
    }
    if (threads) {
      if (*threads < 1) ThrowValueError("threads must be at least 1, not " + std::to_string(*threads));
      o.threads = size_t(*threads);
    }
    // The callback keeps a bare pointer to this object, so the object must stay at its address as
    // long as the writer lives. The mutex member already rules out copying and moving it.
    writer_ = std::make_unique<GifWriter>(o, [this](const uint8_t* data, size_t size) { Deliver(data, size); });
    width_ = o.width, height_ = o.height;
  }

  void Add(const py::object& frame) {
    // Held outside the block below, so the pixels stay alive while the interpreter lock is
    // released and the array is let go only once the lock is back.
    py::array_t<uint8_t, py::array::c_style> contiguous = Checked(frame);
    const uint8_t* pixels = contiguous.data();
    // Multiplied as size_t because the product can exceed an int: 65535 x 65535 is 4294836225.
    const size_t count = size_t(width_) * size_t(height_);
    const bool rgb = contiguous.shape(2) == kRgbChannels;
    {
      py::gil_scoped_release unlocked;
      // Destroyed before unlocked, so on the way out the mutex is free before this thread waits
      // for the interpreter lock.
      std::lock_guard<std::mutex> hold(mutex_);
      // expanded_ is shared by all calls on this writer, so it is touched only under the mutex. It
      // keeps its size between frames and is allocated once.
      if (rgb) {
        // The writer takes four bytes a pixel: an opaque alpha is added.
        expanded_.resize(count * kRgbaChannels);
        // Pixel 2 is read from bytes 6 to 8 and written to bytes 8 to 10, with 255 in byte 11.
        for (size_t i = 0; i < count; ++i) {
          std::memcpy(&expanded_[i * kRgbaChannels], pixels + i * kRgbChannels, kRgbChannels);
          expanded_[i * kRgbaChannels + kRgbChannels] = kOpaque;
        }
        pixels = expanded_.data();
      }
      // The size is in bytes, 1228800 for a 640x480 frame. order_ holds for three-channel frames
      // too: with "bgra" their bytes are taken as blue, green, red.
      writer_->Add(pixels, count * kRgbaChannels, order_);
    }
  }

  void Finish() {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> hold(mutex_);
    writer_->Finish();
    // Swapping with an empty vector gives the memory back; clear() would keep it until the object
    // dies.
    std::vector<uint8_t>().swap(expanded_);
  }

  py::tuple Progress() {
    GifProgress p;
    {
      // Another thread's Add may hold the mutex while its sink waits for the interpreter lock;
      // waiting here with that lock held would stop both for good.
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> hold(mutex_);
      p = writer_->progress();
    }
    return py::make_tuple(p.added, p.written);
  }

  // Set once in the constructor and never changed, so these need no mutex.
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  // An (H, W, 3|4) uint8 array of this writer's size, C-contiguous (copied if not).
  py::array_t<uint8_t, py::array::c_style> Checked(const py::object& frame) const {
    // Lists and other array-likes are refused rather than converted.
    if (!py::isinstance<py::array>(frame))
      ThrowTypeError("frame must be a numpy.ndarray of uint8, shape (height, width, 3 or 4), not " +
                     std::string(py::str(frame.get_type().attr("__name__"))));
    const py::array a = py::reinterpret_borrow<py::array>(frame);
    // An exact match, so no pixel values are ever converted: a float frame running from 0 to 1 is
    // refused here instead of turning almost black.
    if (!a.dtype().is(py::dtype::of<uint8_t>()))
      ThrowTypeError("frame must have dtype uint8, not " + std::string(py::str(a.dtype())));
    // The number of dimensions is tested first because asking for shape(2) of a flatter array
    // would itself throw.
    if (a.ndim() != 3 || (a.shape(2) != kRgbChannels && a.shape(2) != kRgbaChannels))
      ThrowValueError("frame must have shape (height, width, 3 or 4), not " + ShapeText(a));
    // NumPy puts rows first: a 640x480 GIF takes frames of shape (480, 640, 3 or 4), so a frame
    // with its axes swapped fails here.
    if (a.shape(0) != height_ || a.shape(1) != width_)
      ThrowValueError("frame has shape " + ShapeText(a) + " but the GIF is " + std::to_string(width_) + "x" +
                      std::to_string(height_) + " (expected (" + std::to_string(height_) + ", " +
                      std::to_string(width_) + ", 3 or 4))");
    // An array already contiguous comes back without copying its pixels; a view with gaps or
    // reversed rows is copied into order, which lets Add walk it with one pointer.
    return py::array_t<uint8_t, py::array::c_style>::ensure(a);
  }

  // Runs inside a writer call, with the interpreter lock released and mutex_ held. The bytes
  // object copies the data, so Python may keep it after the writer reuses its buffer. An exception
  // raised by the sink leaves here as a C++ exception into that writer call.
  void Deliver(const uint8_t* data, size_t size) {
    py::gil_scoped_acquire locked;
    sink_(py::bytes(reinterpret_cast<const char*>(data), size));
  }

  // Declared before writer_, so it is destroyed after it: the writer's callback uses the sink.
  py::object sink_;
  PixelOrder order_;
  std::unique_ptr<GifWriter> writer_;
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> expanded_;
  std::mutex mutex_;
};

}  // namespace

// The order of the types in init must match the constructor's parameters, and each py::arg names
// the parameter at its place. The None defaults arrive as empty optionals and leave the engine's
// own settings alone.
void BindGif(py::module_& m) {
  py::class_<PyGifWriter>(m, "_GifWriter", "The streaming writer; kestrix.GifWriter wraps it.")
      .def(py::init<py::object, long long, long long, std::optional<double>, std::optional<long long>, long long,
                    long long, const std::string&, const std::string&, const std::optional<std::string>&,
                    std::optional<long long>, std::vector<int>, bool, std::optional<long long>, const std::string&,
                    int>(),
           py::arg("sink"), py::arg("width"), py::arg("height"), py::arg("fps") = py::none(),
           py::arg("delay") = py::none(), py::arg("loop") = 0, py::arg("colors") = 256, py::arg("dither") = "none",
           py::arg("transparency") = "none", py::arg("comment") = py::none(), py::arg("palette_frames") = py::none(),
           py::arg("background") = std::vector<int>{0, 0, 0}, py::arg("diff") = true,
           py::arg("threads") = py::none(), py::arg("pix_fmt") = "rgba", py::arg("alpha_threshold") = 128)
      .def("add", &PyGifWriter::Add, py::arg("frame"), "Adds one (height, width, 3 or 4) uint8 frame.")
      .def("finish", &PyGifWriter::Finish, "Writes the frames left and the trailer.")
      .def_property_readonly("progress", &PyGifWriter::Progress, "(frames added, frames written)")
      .def_property_readonly("width", &PyGifWriter::width)
      .def_property_readonly("height", &PyGifWriter::height);
}

}  // namespace kxpy
