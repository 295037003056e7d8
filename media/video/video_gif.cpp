#include "kestrix/media/video_gif.h"

#include <vector>

#include "kestrix/media/error.h"
#include "kestrix/media/frame_timeline.h"

namespace kestrix::media {

int64_t AddVideoFrames(VideoSource& video, GifWriter& writer, double fps,
                       const std::function<void(double decoded)>& progress) {
  FrameTimeline timeline(fps);
  // A frame is placed once the next one's time says how long it shows.
  std::vector<uint8_t> held, next;
  double held_time = 0, next_time = 0;
  bool holding = false;
  size_t added = 0;
  const auto place = [&](double until) {
    const std::optional<int64_t> start = timeline.Place(held_time, until);
    // A clip's only frame is kept even when its time is all but nothing.
    if (!start && added != 0) return;
    writer.AddAt(start.value_or(0), held.data(), held.size());
    ++added;
  };
  while (video.Next(next, next_time)) {
    if (holding) place(next_time);
    held.swap(next);
    held_time = next_time;
    holding = true;
    if (progress) progress(video.decoded());
  }
  if (!holding) throw Error(ErrorKind::kFormat, "the video holds no frame that can be decoded");
  const double end = video.end();
  place(end);
  return timeline.End(end);
}

}  // namespace kestrix::media
