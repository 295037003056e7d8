// kestrix._kestrix._VideoReader: a video file's frames through Kestrix::media's video
// source, as NumPy arrays; the GIF writer's binding takes one to add its frames by time.
#ifndef KESTRIX_PYTHON_VIDEO_BINDING_H
#define KESTRIX_PYTHON_VIDEO_BINDING_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kestrix/media/video_source.h"

namespace kxpy {

class PyVideoReader {
 public:
  // path: the file name's bytes, as os.fsencode gives them.
  PyVideoReader(const pybind11::bytes& path, std::optional<long long> width, std::optional<long long> height,
                std::optional<std::tuple<int, int, int, int>> crop, double start, std::optional<double> duration,
                const pybind11::object& threads);

  // (time, frame): the frame as (height, width, 3) RGB, or RGBA with alpha; None after
  // the last.
  pybind11::object Next(bool alpha);

  // The source, for a writer that takes its frames; used only with the lock released.
  kestrix::media::VideoSource& source() { return *source_; }
  std::mutex& mutex() { return mutex_; }

  int width() const { return source_->info().width; }
  int height() const { return source_->info().height; }
  double duration() const { return source_->info().duration; }
  double frameRate() const { return source_->info().frameRate; }
  double end() const { return source_->end(); }
  size_t damaged() const { return source_->damagedPackets(); }
  bool truncated() const { return source_->truncated(); }

 private:
  std::unique_ptr<kestrix::media::VideoSource> source_;
  std::vector<uint8_t> bgra_;
  std::mutex mutex_;
};

}  // namespace kxpy

#endif
