// kestrix._kestrix: the engines of Kestrix::media for Python. The package's __init__
// adds what is easier said in Python (paths, Pillow images, iterables).
#include "bindings.h"

PYBIND11_MODULE(_kestrix, m) {
  m.doc() = "Animated GIFs from frames, AVI metadata edited in place, the library's codec lists.";
  kxpy::BindErrors(m);
  kxpy::BindGif(m);
  kxpy::BindOutput(m);
  kxpy::BindAvi(m);
  kxpy::BindCodecs(m);
#ifdef KESTRIX_MEDIA_VIDEO
  kxpy::BindVideo(m);
#endif
}
