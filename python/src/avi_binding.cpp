// kestrix._kestrix.AviFile: the in-place AVI editor, one editor a call as the command
// opens one a run, so each read and each edit takes the file's lock, rolls back a
// journal left by an interrupted edit, and lets the lock go when it returns. The
// interpreter lock is let go around every call: waiting for another editor's lock must
// not stop the other threads.
#include <pybind11/stl.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bindings.h"
#include "errors.h"
#include "kestrix/media/avi_editor.h"
#include "kestrix/media/error.h"
#include "values.h"

namespace py = pybind11;
namespace fs = std::filesystem;
using namespace kestrix::media;

namespace kxpy {

namespace {

constexpr size_t kFourCCSize = 4;

// "AVI" -> "AVI ": one to four printable ASCII characters, padded with blanks as the
// command's chunk IDs are.
FourCC FourCCOf(const py::handle& chunk_id) {
  const std::string text = Utf8("chunk_id", chunk_id);
  if (text.empty() || text.size() > kFourCCSize)
    ThrowValueError("chunk_id must have one to four characters, not \"" + text + "\"");
  std::string padded = text;
  padded.resize(kFourCCSize, ' ');
  FourCC value = 0;
  for (int i = int(kFourCCSize) - 1; i >= 0; --i) {
    const unsigned char c = static_cast<unsigned char>(padded[size_t(i)]);
    if (c < 0x20 || c >= 0x7F) ThrowValueError("chunk_id must be printable ASCII, not \"" + text + "\"");
    value = (value << 8) | c;
  }
  return value;
}

py::object PairOrNone(const std::optional<ValuePair>& pair) {
  if (!pair) return py::none();
  return py::make_tuple(pair->first, pair->second);
}

// A value of set(): text for the text fields, two whole numbers for the pairs.
std::string TextValue(const std::string& key, const py::handle& value) { return Utf8(key.c_str(), value); }

ValuePair PairValue(const std::string& key, const py::handle& value) {
  const std::string expected = key + " must be two whole numbers 0 to 4294967295 (a, b)";
  // A Python str is a sequence too, so it is ruled out by name; otherwise "12" would get as far as
  // its items.
  if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value)) ThrowTypeError(expected);
  const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
  if (items.size() != 2) ThrowValueError(expected);
  uint32_t terms[2];
  for (size_t i = 0; i < 2; ++i) {
    const py::handle term = items[i];
    // bool is a subclass of int in Python, so without the second test (True, 1) would pass as (1,
    // 1).
    if (!py::isinstance<py::int_>(term) || py::isinstance<py::bool_>(term)) ThrowTypeError(expected);
    const long long n = PyLong_AsLongLong(term.ptr());
    // -1 is both a real value and the error mark, so the error state decides. A number beyond 64
    // bits leaves an OverflowError, which is cleared so that the caller gets kestrix.ValueError; a
    // real -1 goes on to the range test.
    if (n == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      ThrowValueError(expected);
    }
    if (n < 0 || n > UINT32_MAX) ThrowValueError(expected);
    terms[i] = uint32_t(n);
  }
  return {terms[0], terms[1]};
}

// A key that is not passed leaves its field as AviChanges was constructed. An unknown key raises
// TypeError, and since the whole set is read before Set opens an editor, one bad value means none
// of the others is applied.
AviChanges ChangesOf(const py::kwargs& values) {
  AviChanges changes;
  for (const auto& item : values) {
    const std::string key = py::str(item.first);
    const py::handle value = item.second;
    if (key == "timecode") changes.timecode = TextValue(key, value);
    else if (key == "alternate_timecode") changes.alternateTimecode = TextValue(key, value);
    else if (key == "reel") changes.reel = TextValue(key, value);
    else if (key == "alternate_reel") changes.alternateReel = TextValue(key, value);
    else if (key == "comment") changes.comment = TextValue(key, value);
    else if (key == "pullup") changes.pullUp = PairValue(key, value);
    else if (key == "aspect") changes.aspect = PairValue(key, value);
    else
      ThrowTypeError("set() has no value \"" + key + "\"; it takes timecode, alternate_timecode, reel, "
                     "alternate_reel, comment, pullup and aspect");
  }
  return changes;
}

// A tag's name or ID; an unknown one is a KeyError, as for a dict.
FourCC TagIdOf(const std::string& key) {
  try {
    return TagIdForKey(key);
  } catch (const Error& e) {
    throw py::key_error(e.what());
  }
}

// A journal left alone, or an edit made whose commit may not last a crash: the call
// went through, and Python hears of it as a RuntimeWarning.
void Warn(const std::string& note) {
  if (!note.empty() && PyErr_WarnEx(PyExc_RuntimeWarning, note.c_str(), 1) != 0) throw py::error_already_set();
}

// An editor's call, made without the interpreter lock. Another editor's lock is waited
// for by trying again every kSignalPoll, answering signals in between, rather than in
// one wait no Ctrl-C could end.
template <typename F>
auto Editing(bool wait, F call) -> decltype(call(false)) {
  for (;;) {
    try {
      py::gil_scoped_release unlocked;
      return call(false);
    } catch (const Error& e) {
      if (!wait || e.kind() != ErrorKind::kBusy) throw;
    }
    {
      py::gil_scoped_release unlocked;
      std::this_thread::sleep_for(kSignalPoll);
    }
    CheckSignals();
  }
}

class PyAviFile {
 public:
  PyAviFile(const py::object& path, const py::object& wait)
      : path_(PathOf("path", path)), wait_(Flag("wait", wait)) {
    WithEditor(AviEditor::Access::kRead, [](AviEditor&) {});  // refuses what is no AVI now
  }

  py::dict Read() const {
    AviMetadata m;
    WithEditor(AviEditor::Access::kRead, [&m](AviEditor& e) { m = e.Read(); });
    py::dict d;
    d["timecode"] = m.timecode;
    d["alternate_timecode"] = m.alternateTimecode;
    d["reel"] = m.reel;
    d["alternate_reel"] = m.alternateReel;
    d["comment"] = m.comment;
    d["pullup"] = PairOrNone(m.pullUp);
    d["aspect"] = PairOrNone(m.aspect);
    d["interleaved"] = m.interleaved;
    return d;
  }

  // (id, offset, size, list type or None, depth) for each chunk outside the media
  // lists; where the file stops being well formed, the chunks before it and a warning.
  py::list Chunks() const {
    std::vector<AviChunk> chunks;
    AviWalkEnd end;
    WithEditor(AviEditor::Access::kRead, [&](AviEditor& e) {
      end = e.WalkChunks([&chunks](const AviChunk& c) {
        chunks.push_back(c);
        return true;
      });
    });
    if (!end.well_formed)
      Warn(PathText(path_) + " is malformed at offset " + std::to_string(end.offset) + ": " + end.problem +
           "; nothing after it is read");
    py::list out;
    for (const AviChunk& c : chunks) {
      const bool container = c.id == kRiffId || c.id == kListId;
      out.append(py::make_tuple(FourCCText(c.id), c.offset, c.size,
                                container ? py::object(py::str(FourCCText(c.listType))) : py::object(py::none()),
                                c.depth));
    }
    return out;
  }

  py::bytes Get(const py::object& chunk_id) const {
    const FourCC id = FourCCOf(chunk_id);
    CheckDataChunkId(id);
    std::vector<uint8_t> data;
    WithEditor(AviEditor::Access::kRead, [&](AviEditor& e) { data = e.GetChunk(id); });
    return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
  }

  void Put(const py::object& chunk_id, const py::buffer& data, const py::object& force_flag) {
    const FourCC id = FourCCOf(chunk_id);
    const bool force = Flag("force", force_flag);
    const py::buffer_info info = data.request();
    if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1)
      ThrowTypeError("data must be bytes or another contiguous buffer of bytes");
    const auto* bytes = static_cast<const uint8_t*>(info.ptr);
    std::vector<uint8_t> copy(bytes, bytes + info.size);
    CheckDataChunkId(id);
    WithEditor(AviEditor::Access::kWrite, [&](AviEditor& e) { e.PutChunk(id, copy, force); });
  }

  void Set(const py::kwargs& values) {
    const AviChanges changes = ChangesOf(values);
    CheckChanges(changes);
    WithEditor(AviEditor::Access::kWrite, [&changes](AviEditor& e) { e.Set(changes); });
  }

  py::dict Tags() const {
    std::vector<AviTag> tags;
    WithEditor(AviEditor::Access::kRead, [&tags](AviEditor& e) { tags = e.Tags(); });
    py::dict d;
    for (const AviTag& t : tags) d[py::str(TagKeyOf(t.id))] = py::str(t.value);
    return d;
  }

  std::optional<std::string> Xmp() const {
    std::optional<std::string> xmp;
    WithEditor(AviEditor::Access::kRead, [&xmp](AviEditor& e) { xmp = e.Xmp(); });
    return xmp;
  }

  // One journaled edit of the tags: set maps names or IDs to str values; xmp None keeps
  // the packet and "" drops it. With rewrite, tags that do not fit in front of the media
  // are written into a copy of the file that is renamed over it.
  void EditTags(const py::dict& set, const py::list& remove, bool clear, const std::optional<std::string>& xmp,
                const py::object& rewrite_flag) {
    const bool rewrite = Flag("rewrite", rewrite_flag);
    AviTagEdit edit;
    edit.clear = clear;
    for (const auto& item : set) {
      const std::string key = py::str(item.first);
      edit.set.push_back({TagIdOf(key), TextValue(key, item.second)});
    }
    for (const py::handle& key : remove) edit.remove.push_back(TagIdOf(Utf8("a tag's name", key)));
    edit.xmp = xmp;
    CheckTagEdit(edit);
    WithEditor(AviEditor::Access::kWrite, [&edit, rewrite](AviEditor& e) {
      if (rewrite && !e.TagsFit(edit))
        e.RewriteTags(edit);
      else
        e.EditTags(edit);
    });
  }

  // discard removes the journal without applying it, once the caller has decided.
  static std::string Recover(const py::object& path, const py::object& wait_flag, const py::object& discard_flag) {
    const fs::path name = PathOf("path", path);
    const bool wait = Flag("wait", wait_flag), discard = Flag("discard", discard_flag);
    const AviRecovery r = Editing(wait, [&](bool w) {
      return discard ? (AviEditor::Discard(name, w) ? AviRecovery::kDiscarded : AviRecovery::kNone)
                     : AviEditor::Recover(name, w);
    });
    switch (r) {
      case AviRecovery::kRolledBack: return "rolled back";
      case AviRecovery::kDiscarded: return "discarded";
      case AviRecovery::kNone: break;
    }
    return "none";
  }

 private:
  // Opens an editor with the interpreter lock let go and hands it to use; what it warns
  // of (a journal a reader left alone, an edit whose commit may not last a crash) is a
  // RuntimeWarning once the lock is back.
  template <class Use>
  void WithEditor(AviEditor::Access access, const Use& use) const {
    Warn(Editing(wait_, [&](bool wait) {
      AviEditor editor(path_, access, wait);
      use(editor);
      return editor.recovery_note().empty() ? editor.warning() : editor.recovery_note();
    }));
  }

  fs::path path_;
  bool wait_;
};

}  // namespace

void BindAvi(py::module_& m) {
  py::class_<PyAviFile>(m, "_AviFile", "The in-place editor; kestrix.AviFile wraps it.")
      .def(py::init<const py::object&, const py::object&>(), py::arg("path"), py::arg("wait") = py::bool_(true))
      .def("read", &PyAviFile::Read, "The metadata as a dict.")
      .def("chunks", &PyAviFile::Chunks, "(id, offset, size, list type, depth) for each chunk.")
      .def("get", &PyAviFile::Get, py::arg("chunk_id"), "The data of the first chunk with this ID.")
      .def("put", &PyAviFile::Put, py::arg("chunk_id"), py::arg("data"), py::arg("force") = py::bool_(false),
           "Stores data as the first chunk with this ID, in place and journaled.")
      .def("set", &PyAviFile::Set, "Changes the metadata given, in place and journaled.")
      .def("tags", &PyAviFile::Tags, "The INFO tags as a dict, by name where the ID has one.")
      .def("xmp", &PyAviFile::Xmp, "The XMP packet, or None.")
      .def("edit_tags", &PyAviFile::EditTags, py::arg("set"), py::arg("remove"), py::arg("clear"), py::arg("xmp"),
           py::arg("rewrite") = py::bool_(false),
           "Sets, removes or clears tags and the XMP packet, in place and journaled, or in a copy with rewrite.")
      .def_static("recover", &PyAviFile::Recover, py::arg("path"), py::arg("wait") = py::bool_(true),
                  py::arg("discard") = py::bool_(false), "Rolls back or removes a journal left beside the file.");
}

}  // namespace kxpy
