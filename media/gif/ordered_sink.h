// The writer's last stage: coded frames, taken in order, written to the caller's sink. A
// frame is held until the next frame that differs from it comes, which gives its delay;
// repeats only lengthen it.
#ifndef KESTRIX_MEDIA_GIF_ORDERED_SINK_H
#define KESTRIX_MEDIA_GIF_ORDERED_SINK_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "frame_coder.h"
#include "kestrix/media/gif_writer.h"

namespace kestrix::media::gif {

class OrderedSink {
 public:
  // delay and fps as in the options; written is told how many frames each write carried.
  OrderedSink(GifSink sink, std::optional<int> delay, double fps, std::function<void(size_t frames)> written);

  // Bytes that are not a frame: the header, the trailer.
  void Write(const std::vector<uint8_t>& bytes);
  // The next frame in order.
  void Put(CodedFrame frame);
  // For frames placed by time: the start of the next frame to be put, in hundredths,
  // given for every frame as it is added.
  void TimeNext(int64_t start);
  // Writes the frame held, whose delay runs to the end of frame count - 1, or to end
  // for frames placed by time.
  void Finish(size_t count, std::optional<int64_t> end = std::nullopt);

 private:
  int64_t FrameStart(size_t k);
  void FlushPending(int64_t next_start);

  const GifSink sink_;
  const std::optional<int> delay_;
  const double fps_;
  const std::function<void(size_t)> written_;
  size_t put_ = 0;  // frames put so far
  std::vector<uint8_t> pending_;
  int64_t pending_start_ = 0;
  size_t pending_frames_ = 0;
  std::deque<int64_t> starts_;  // of frames starts_first_ on, when placed by time
  size_t starts_first_ = 0;
};

}  // namespace kestrix::media::gif

#endif
