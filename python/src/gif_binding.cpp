// kestrix._kestrix.GifWriter: the streaming GIF writer over frames held in NumPy arrays.
//
// The interpreter lock is let go around Add and Finish, where frames are quantised and
// coded; the writer calls its sink only inside those calls, on the calling thread, so
// the sink takes the lock back to hand the bytes to Python. A mutex keeps two threads
// from driving one writer at once; it is always taken after the lock is let go, so a
// thread waiting for it never holds the lock the sink needs. Every wait answers signals
// at least every kSignalPoll, and the options are handed to the writer, which checks
// their ranges: this file only converts Python's values and words.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bindings.h"
#include "errors.h"
#include "kestrix/media/gif_writer.h"
#include "values.h"
#ifdef KESTRIX_MEDIA_VIDEO
#  include "kestrix/media/video_gif.h"
#  include "video_binding.h"
#endif

namespace py = pybind11;
using kestrix::media::CheckGifOptions;
using kestrix::media::GifDither;
using kestrix::media::GifWordFor;
using kestrix::media::GifOption;
using kestrix::media::GifOptionError;
using kestrix::media::GifOptionRange;
using kestrix::media::GifProgress;
using kestrix::media::GifTransparency;
using kestrix::media::GifWriter;
using kestrix::media::GifWriterOptions;
using kestrix::media::PixelOrder;
using kestrix::media::WorkerThreads;

namespace kxpy {

namespace {

constexpr int kRgbChannels = 3;
constexpr int kRgbaChannels = 4;
constexpr uint8_t kOpaque = 255;

using kestrix::media::kGifDitherWords;
using kestrix::media::kGifTransparencyWords;
template <typename T>
using Word = kestrix::media::GifWord<T>;
constexpr Word<PixelOrder> kOrderWords[] = {{"rgba", PixelOrder::kRgba}, {"bgra", PixelOrder::kBgra}};
constexpr PixelOrder kDefaultOrder = PixelOrder::kRgba;  // NumPy's and Pillow's

template <typename T, size_t N>
std::string WordList(const Word<T> (&words)[N]) {
  std::string list;
  for (size_t i = 0; i < N; ++i)
    list += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + '"' + words[i].word + '"';
  return list;
}

std::string Repr(const py::handle& value) { return py::repr(value); }

// The module's name for each option the writer checks.
constexpr Word<GifOption> kPyNames[] = {
    {"width", GifOption::kWidth},
    {"height", GifOption::kHeight},
    {"fps", GifOption::kFps},
    {"delay", GifOption::kDelay},
    {"colors", GifOption::kColours},
    {"alpha_threshold", GifOption::kAlphaThreshold},
    {"background", GifOption::kBackground},
    {"loop", GifOption::kLoops},
    {"palette_frames", GifOption::kPaletteFrames},
    {"threads", GifOption::kThreads},
    {"lossy", GifOption::kLossy},
    {"max_size", GifOption::kMaxSize},
};

const char* PyNameOf(GifOption option) { return GifWordFor(kPyNames, option); }

// A Python int as the nearest value of the option's field, T: a number past T's range
// is out of the option's range too, and the writer refuses it. Only a negative number
// for an unsigned field has no such value; it is refused here, with the same words.
template <typename T>
T Whole(GifOption option, const py::handle& value) {
  const char* name = PyNameOf(option);
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()))
    ThrowTypeError(std::string(name) + " must be an int, not " + TypeName(value));
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (std::is_unsigned_v<T> && (overflow < 0 || n < 0))
    ThrowValueError(std::string(name) + " must be " + GifOptionRange(option) + ", not " + Repr(value));
  if (overflow) return overflow > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  if (n > 0 && static_cast<unsigned long long>(n) > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
    return std::numeric_limits<T>::max();
  if (n < 0 && n < static_cast<long long>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  return static_cast<T>(n);
}

double Number(const char* name, const py::handle& value) {
  if (PyFloat_Check(value.ptr())) return PyFloat_AsDouble(value.ptr());
  if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
    const double n = PyLong_AsDouble(value.ptr());
    if (n == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return std::numeric_limits<double>::infinity();  // past any range
    }
    return n;
  }
  ThrowTypeError(std::string(name) + " must be a number, not " + TypeName(value));
}

template <typename T, size_t N>
T WordValue(const char* name, const Word<T> (&words)[N], const py::handle& value) {
  const std::string word = Utf8(name, value);
  for (const Word<T>& w : words)
    if (word == w.word) return w.value;
  ThrowValueError(std::string(name) + " must be " + WordList(words) + ", not " + Repr(value));
}

// The options as given, each converted to the writer's field; the writer checks them.
struct Given {
  GifWriterOptions options;
  PixelOrder order = kDefaultOrder;
  std::map<std::string, py::object> values;  // by name, for messages, as the caller wrote them
};

void TakeOption(Given& g, const std::string& key, const py::handle& value) {
  GifWriterOptions& o = g.options;
  const char* name = key.c_str();
  g.values[key] = py::reinterpret_borrow<py::object>(value);
  if (key == "fps") {
    if (!value.is_none()) o.fps = Number(name, value);
  } else if (key == "delay") {
    if (!value.is_none()) o.delay = Whole<int>(GifOption::kDelay, value);
  } else if (key == "loop") {
    o.loops = Whole<int>(GifOption::kLoops, value);
  } else if (key == "colors") {
    o.colours = Whole<int>(GifOption::kColours, value);
  } else if (key == "dither") {
    o.dither = WordValue(name, kGifDitherWords, value);
  } else if (key == "transparency") {
    o.transparency = WordValue(name, kGifTransparencyWords, value);
  } else if (key == "pix_fmt") {
    g.order = WordValue(name, kOrderWords, value);
  } else if (key == "comment") {
    o.comment = Utf8(name, value);
  } else if (key == "palette_frames") {
    if (!value.is_none()) o.paletteFrames = Whole<size_t>(GifOption::kPaletteFrames, value);
  } else if (key == "background") {
    const std::string expected = "background must be three ints (red, green, blue), each " +
                                 GifOptionRange(GifOption::kBackground);
    if (!PySequence_Check(value.ptr()) || PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()))
      ThrowTypeError(expected + ", not " + TypeName(value));
    const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
    if (items.size() != 3) ThrowValueError(expected + ", not " + Repr(value));
    for (size_t i = 0; i < 3; ++i) {
      if (!PyLong_Check(items[i].ptr()) || PyBool_Check(items[i].ptr()))
        ThrowTypeError(expected + ", not " + Repr(value));
      o.background[i] = Whole<int>(GifOption::kBackground, items[i]);
    }
  } else if (key == "alpha_threshold") {
    o.alphaThreshold = Whole<int>(GifOption::kAlphaThreshold, value);
  } else if (key == "diff") {
    o.diff = Flag(name, value);
  } else if (key == "threads") {
    o.threads = Whole<size_t>(GifOption::kThreads, value);
  } else if (key == "lossy") {
    o.lossy = Whole<int>(GifOption::kLossy, value);
  } else if (key == "max_size") {
    if (!value.is_none()) o.maxSize = Whole<uint64_t>(GifOption::kMaxSize, value);
  } else {
    ThrowTypeError("GifWriter has no option " + Repr(py::str(key)) +
                   "; its options are fps, delay, loop, colors, dither, transparency, comment, pix_fmt, "
                   "palette_frames, background, alpha_threshold, diff, threads, lossy and max_size");
  }
}

Given GivenOptions(const py::handle& width, const py::handle& height, const py::kwargs& options) {
  Given g;
  g.options.width = Whole<int>(GifOption::kWidth, width);
  g.options.height = Whole<int>(GifOption::kHeight, height);
  g.values["width"] = py::reinterpret_borrow<py::object>(width);
  g.values["height"] = py::reinterpret_borrow<py::object>(height);
  for (const auto& item : options) TakeOption(g, py::str(item.first), item.second);
  auto given = [&](const char* key) { return options.contains(key) && !py::handle(options[key]).is_none(); };
  if (given("fps") && given("delay")) ThrowValueError("give fps or delay, not both");
  try {
    CheckGifOptions(g.options);
  } catch (const GifOptionError& e) {
    const auto given = g.values.find(PyNameOf(e.option()));
    const std::string value = given == g.values.end() ? "" : ", not " + Repr(given->second);
    ThrowValueError(std::string(PyNameOf(e.option())) + " must be " + GifOptionRange(e.option()) + value);
  }
  return g;
}

// Each option's default and range, as the writer has them: the docstrings and the type
// stubs are held to these by the tests.
py::dict OptionTable() {
  const GifWriterOptions d;
  auto range = [](GifOption option) { return GifOptionRange(option); };
  py::dict table;
  table["fps"] = py::make_tuple(d.fps, range(GifOption::kFps));
  table["delay"] = py::make_tuple(py::none(), range(GifOption::kDelay));
  table["loop"] = py::make_tuple(d.loops, range(GifOption::kLoops));
  table["colors"] = py::make_tuple(d.colours, range(GifOption::kColours));
  table["dither"] = py::make_tuple(GifWordFor(kGifDitherWords, d.dither), WordList(kGifDitherWords));
  table["transparency"] =
      py::make_tuple(GifWordFor(kGifTransparencyWords, d.transparency), WordList(kGifTransparencyWords));
  table["comment"] = py::make_tuple(d.comment, py::none());
  table["pix_fmt"] = py::make_tuple(GifWordFor(kOrderWords, kDefaultOrder), WordList(kOrderWords));
  table["palette_frames"] = py::make_tuple(py::none(), range(GifOption::kPaletteFrames));
  table["background"] = py::make_tuple(py::make_tuple(d.background[0], d.background[1], d.background[2]),
                                       range(GifOption::kBackground));
  table["alpha_threshold"] = py::make_tuple(d.alphaThreshold, range(GifOption::kAlphaThreshold));
  table["diff"] = py::make_tuple(d.diff, py::none());
  table["threads"] = py::make_tuple(d.threads, range(GifOption::kThreads));
  table["lossy"] = py::make_tuple(d.lossy, range(GifOption::kLossy));
  table["max_size"] = py::make_tuple(py::none(), range(GifOption::kMaxSize));
  return table;
}

// Follows Python's way of writing tuples: "(480, 640)", but "(5,)" for one dimension.
std::string ShapeText(const py::array& a) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) text += (i ? ", " : "") + std::to_string(a.shape(i));
  return text + (a.ndim() == 1 ? ",)" : ")");
}

// The threads every writer of the module takes its workers from, so that a program
// that writes many small clips starts them once. Kept for the life of the process:
// at exit a writer still running on a daemon thread would hold its threads forever, so
// they are never stopped and joined.
std::shared_ptr<WorkerThreads>*& ModuleWorkers() {
  static auto* workers = new std::shared_ptr<WorkerThreads>(kestrix::media::MakeWorkerThreads());
  return workers;
}

// A child of fork has only the thread that forked: the parent's idle threads, and the
// lock they wait on, are not there. The child makes its own and leaves the parent's be.
void ForgetWorkersAfterFork() {
  ModuleWorkers() = new std::shared_ptr<WorkerThreads>(kestrix::media::MakeWorkerThreads());
}

class PyGifWriter {
 public:
  PyGifWriter(py::object sink, const py::object& width, const py::object& height, const py::kwargs& options)
      : sink_(std::move(sink)) {
    if (!PyCallable_Check(sink_.ptr())) ThrowTypeError("sink must be callable with bytes");
    Given g = GivenOptions(width, height, options);
    order_ = g.order;
    g.options.progress = [this](const GifProgress& p) { Reported(p); };
    g.options.waiting = [] {
      py::gil_scoped_acquire locked;
      CheckSignals();
    };
    g.options.workers = *ModuleWorkers();
    writer_ = std::make_unique<GifWriter>(g.options, [this](const uint8_t* data, size_t size) { Deliver(data, size); });
    width_ = g.options.width, height_ = g.options.height;
  }

  void Add(const py::object& frame) {
    py::array_t<uint8_t, py::array::c_style> contiguous = Checked(frame);
    const uint8_t* pixels = contiguous.data();
    const size_t count = size_t(width_) * size_t(height_);
    const bool rgb = contiguous.shape(2) == kRgbChannels;
    const Call call = Take("add()");
    py::gil_scoped_release unlocked;
    if (rgb) {
      // The writer takes four bytes a pixel: an opaque alpha is added.
      expanded_.resize(count * kRgbaChannels);
      for (size_t i = 0; i < count; ++i) {
        std::memcpy(&expanded_[i * kRgbaChannels], pixels + i * kRgbChannels, kRgbChannels);
        expanded_[i * kRgbaChannels + kRgbChannels] = kOpaque;
      }
      pixels = expanded_.data();
    }
    writer_->Add(pixels, count * kRgbaChannels, order_);
  }

#ifdef KESTRIX_MEDIA_VIDEO
  // Every frame of the reader, placed by its time: resampled to fps, or (0) at its own.
  void AddVideo(PyVideoReader& reader, double fps) {
    const Call call = Take("add_video()");
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> hold_reader(reader.mutex());
    video_end_ = kestrix::media::AddVideoFrames(reader.source(), *writer_, fps);
  }
#endif

  void Finish() {
    const Call call = Take("finish()");
    py::gil_scoped_release unlocked;
    if (video_end_)
      writer_->FinishAt(*video_end_);
    else
      writer_->Finish();
    std::vector<uint8_t>().swap(expanded_);
  }

  // Read from what the writer last reported, so that it never waits for a call under
  // way: a sink or another thread may ask at any time.
  py::tuple Progress() const { return py::make_tuple(added_.load(), written_.load()); }

  // (lossy, colors, bytes, dither) that max_size chose, once finished; None before or
  // without.
  py::object SizeChoice() const {
    const auto chosen = writer_ ? writer_->sizeChoice() : std::nullopt;
    if (!chosen) return py::none();
    return py::make_tuple(chosen->lossy, chosen->colours, chosen->bytes, GifWordFor(kGifDitherWords, chosen->dither));
  }

  // True on the thread inside this writer's add() or finish(): in its sink.
  bool InCall() const { return owner_.load() == std::this_thread::get_id(); }

  // Set once in the constructor and never changed, so these need no mutex.
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  // An (H, W, 3|4) uint8 array of this writer's size, C-contiguous (copied if not).
  py::array_t<uint8_t, py::array::c_style> Checked(const py::object& frame) const {
    if (!py::isinstance<py::array>(frame))
      ThrowTypeError("frame must be a numpy.ndarray of uint8, shape (height, width, 3 or 4), not " +
                     TypeName(frame));
    const py::array a = py::reinterpret_borrow<py::array>(frame);
    if (!a.dtype().is(py::dtype::of<uint8_t>()))
      ThrowTypeError("frame must have dtype uint8, not " + std::string(py::str(a.dtype())));
    if (a.ndim() != 3 || (a.shape(2) != kRgbChannels && a.shape(2) != kRgbaChannels))
      ThrowValueError("frame must have shape (height, width, 3 or 4), not " + ShapeText(a));
    if (a.shape(0) != height_ || a.shape(1) != width_)
      ThrowValueError("frame has shape " + ShapeText(a) + " but the GIF is " + std::to_string(width_) + "x" +
                      std::to_string(height_) + " (expected (" + std::to_string(height_) + ", " +
                      std::to_string(width_) + ", 3 or 4))");
    return py::array_t<uint8_t, py::array::c_style>::ensure(a);
  }

  // The lock that keeps two threads from driving one writer at once, held for one call.
  // It is waited for without the interpreter lock, answering signals meanwhile; the
  // thread already inside a call (its sink calling back) is refused, since it would
  // wait for itself.
  class Call {
   public:
    Call(PyGifWriter& w, std::unique_lock<std::timed_mutex> hold) : writer_(w), hold_(std::move(hold)) {
      writer_.owner_ = std::this_thread::get_id();
    }
    ~Call() { writer_.owner_ = std::thread::id(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    PyGifWriter& writer_;
    std::unique_lock<std::timed_mutex> hold_;
  };

  Call Take(const char* what) {
    if (InCall())
      ThrowRuntimeError(std::string("GifWriter.") + what + " was called from inside the writer's own sink: a sink "
                        "may read progress, but must not add frames to or close the writer that calls it");
    std::unique_lock<std::timed_mutex> hold(mutex_, std::defer_lock);
    for (;;) {
      {
        py::gil_scoped_release unlocked;
        if (hold.try_lock_for(kSignalPoll)) break;
      }
      CheckSignals();
    }
    return Call(*this, std::move(hold));
  }

  // Called inside add() and finish(), with the interpreter lock let go: it is taken back
  // to call the sink, and a signal that came meanwhile (Ctrl-C) stops the writer there.
  void Deliver(const uint8_t* data, size_t size) {
    py::gil_scoped_acquire locked;
    sink_(py::bytes(reinterpret_cast<const char*>(data), size));
    CheckSignals();
  }

  void Reported(const GifProgress& p) {
    added_ = p.added, written_ = p.written;
    py::gil_scoped_acquire locked;
    CheckSignals();
  }

  py::object sink_;
  PixelOrder order_;
  std::unique_ptr<GifWriter> writer_;
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> expanded_;
  std::timed_mutex mutex_;
  std::atomic<std::thread::id> owner_;
  std::atomic<size_t> added_{0}, written_{0};
  std::optional<int64_t> video_end_;  // frames came from a video: where it ends
};

}  // namespace

void BindGif(py::module_& m) {
  py::module_::import("os").attr("register_at_fork")(py::arg("after_in_child") =
                                                          py::cpp_function(ForgetWorkersAfterFork));
  py::class_<PyGifWriter>(m, "_GifWriter", "The streaming writer; kestrix.GifWriter wraps it.")
      .def(py::init<py::object, const py::object&, const py::object&, const py::kwargs&>(), py::arg("sink"),
           py::arg("width"), py::arg("height"))
      .def("add", &PyGifWriter::Add, py::arg("frame"), "Adds one (height, width, 3 or 4) uint8 frame.")
#ifdef KESTRIX_MEDIA_VIDEO
      .def("add_video", &PyGifWriter::AddVideo, py::arg("reader"), py::arg("fps") = 0.0,
           "Adds every frame of a _VideoReader by its time.")
#endif
      .def("finish", &PyGifWriter::Finish, "Writes the frames left and the trailer.")
      .def_property_readonly("progress", &PyGifWriter::Progress, "(frames added, frames written)")
      .def_property_readonly("size_choice", &PyGifWriter::SizeChoice, "(lossy, colors, bytes, dither) max_size chose")
      .def_property_readonly("in_call", &PyGifWriter::InCall, "True inside this writer's add() or finish()")
      .def_property_readonly("width", &PyGifWriter::width)
      .def_property_readonly("height", &PyGifWriter::height)
      .def_property_readonly_static("options", [](const py::object&) { return OptionTable(); },
                                    "Each option's (default, range)");
}

}  // namespace kxpy
