// The module's parts, each binding one engine; module.cpp puts them together.
#ifndef KESTRIX_PYTHON_BINDINGS_H
#define KESTRIX_PYTHON_BINDINGS_H

#include <pybind11/pybind11.h>

namespace kxpy {

void BindErrors(pybind11::module_& m);
void BindGif(pybind11::module_& m);
void BindOutput(pybind11::module_& m);
void BindAvi(pybind11::module_& m);
void BindCodecs(pybind11::module_& m);
#ifdef KESTRIX_MEDIA_VIDEO
void BindVideo(pybind11::module_& m);
#endif

}  // namespace kxpy

#endif
