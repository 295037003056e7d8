#include "kestrix/media/video_gif.h"

#include <vector>

#include "kestrix/media/error.h"
#include "kestrix/media/frame_timeline.h"

namespace kestrix::media {

int64_t AddVideoFrames(VideoSource& video, GifWriter& writer, double fps,
                       const std::function<void(double decoded)>& progress) {
  FrameTimeline timeline(fps);
  video.ShowAt(fps);
  std::vector<uint8_t> pixels;
  size_t added = 0;
  double time = 0, next = 0;
  while (video.Peek(0, time)) {
    // The next frame's time says how long this one shows, and so whether it shows at
    // all: a frame that does not is never converted.
    const bool last = !video.Peek(1, next);
    const std::optional<int64_t> start = timeline.Place(time, last ? video.end() : next);
    // A clip's only frame is kept even when its time is all but nothing.
    if (start || (added == 0 && last)) {
      video.Next(pixels, time);
      writer.AddAt(start.value_or(0), pixels.data(), pixels.size());
      ++added;
    } else {
      video.Skip();
    }
    if (progress) progress(video.decoded());
  }
  if (added == 0) throw Error(ErrorKind::kFormat, "the video holds no frame that can be decoded");
  return timeline.End(video.end());
}

}  // namespace kestrix::media
