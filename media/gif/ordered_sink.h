// The writer's last stage: coded frames, taken in order, written to the caller's sink. A
// frame is held until the next frame that differs from it comes, which gives its delay;
// repeats only lengthen it.
#ifndef KESTRIX_MEDIA_GIF_ORDERED_SINK_H
#define KESTRIX_MEDIA_GIF_ORDERED_SINK_H

#include <cstddef>
#include <cstdint>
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
  // Writes the frame held, whose delay runs to the end of frame count - 1.
  void Finish(size_t count);

 private:
  int64_t FrameStart(size_t k) const;
  void FlushPending(int64_t next_start);

  const GifSink sink_;
  const std::optional<int> delay_;
  const double fps_;
  const std::function<void(size_t)> written_;
  size_t put_ = 0;  // frames put so far
  std::vector<uint8_t> pending_;
  int64_t pending_start_ = 0;
  size_t pending_frames_ = 0;
};

}  // namespace kestrix::media::gif

#endif
