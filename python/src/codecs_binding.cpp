// kestrix.codecs(): the codec lists as `kestrix codecs --json` prints them, under the
// same keys, so a script and a shell see one listing.
#include <pybind11/stl.h>

#include "bindings.h"
#include "kestrix/media/codec_list.h"
#include "values.h"

namespace py = pybind11;
using namespace kestrix::media;

namespace kxpy {

namespace {

// Names come from drivers: text that is no UTF-8 is shown with replacement characters,
// as the command's JSON does.
py::str Text(const std::string& text) {
  PyObject* s = PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "replace");
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

py::list Texts(const std::vector<std::string>& texts) {
  py::list list;
  for (const auto& t : texts) list.append(Text(t));
  return list;
}

py::dict VideoDict(const VideoCodec& c) {
  py::dict d;
  d["fourcc"] = Text(c.fourcc);
  d["name"] = Text(c.name);
  d["kind"] = c.kind;
  d["output"] = Text(c.output);
  d["depths"] = py::cast(c.depths);
  d["flags"] = Texts(c.flags);
  d["defaultQuality"] = c.defaultQuality;
  d["defaultKeyFrameRate"] = c.defaultKeyFrameRate;
  d["minSize"] = py::cast(std::vector<int32_t>{c.minSize.first, c.minSize.second});
  d["maxSize"] = py::cast(std::vector<int32_t>{c.maxSize.first, c.maxSize.second});
  d["fixedFormat"] = c.fixedFormat;
  d["rate"] = py::cast(std::vector<int32_t>{c.rate.first, c.rate.second});
  d["compatible"] = Texts(c.compatible);
  return d;
}

py::dict AudioDict(const AudioCodec& c) {
  py::dict d;
  d["tag"] = Text(c.tag);
  d["name"] = Text(c.name);
  py::dict driver;
  if (c.driver.known) {
    driver["shortName"] = Text(c.driver.shortName);
    driver["longName"] = Text(c.driver.longName);
  }
  d["driver"] = driver;
  py::list rates;
  for (const AudioRate& r : c.rates) {
    py::dict rate;
    rate["rate"] = r.rate;
    rate["mono"] = r.mono;
    rate["stereo"] = r.stereo;
    rates.append(rate);
  }
  d["rates"] = rates;
  return d;
}

// The lists take well under a millisecond; the interpreter lock is kept, so two threads
// never walk the library's drivers at once.
py::dict Codecs(const py::object& video_flag, const py::object& audio_flag) {
  const bool video = Flag("video", video_flag), audio = Flag("audio", audio_flag);
  py::dict all;
  if (video) {
    py::list out;
    for (const auto& c : ListVideoCodecs()) out.append(VideoDict(c));
    all["video"] = out;
  }
  if (audio) {
    py::list out;
    for (const auto& c : ListAudioCodecs()) out.append(AudioDict(c));
    all["audio"] = out;
  }
  return all;
}

}  // namespace

void BindCodecs(py::module_& m) {
  m.def("codecs", &Codecs, py::arg("video") = py::bool_(true), py::arg("audio") = py::bool_(true),
        R"(The video compressors and audio formats the library finds.

Returns a dict with "video" and/or "audio" lists of dicts, the same keys and values
as `kestrix codecs --json` prints.)");
}

}  // namespace kxpy
