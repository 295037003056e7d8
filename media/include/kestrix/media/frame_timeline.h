// FrameTimeline: where frames given by their presentation times go in a GIF, whose
// delays are whole hundredths of a second.
//
// Each frame is shown from its time until the next frame's. With a frame rate, the
// animation is resampled: at each tick k / fps the frame showing then is shown, so a
// frame that spans no tick is dropped and one that spans several is held, by time alone.
// Without one, each frame keeps its own time, so a variable-rate source stays variable,
// but frames come no closer than kLeastDelay hundredths: browsers show shorter delays as
// 10 hundredths, so a faster source would play slower, not faster. Starts are rounded,
// not delays, so the rounding never builds up: the animation's length is the source's
// to within half a hundredth.
//
//   FrameTimeline timeline(fps);
//   held frame at t, next frame at u:   if (auto start = timeline.Place(t, u)) writer.AddAt(*start, ...);
//   last frame at t, clip ends at e:    if (auto start = timeline.Place(t, e)) ...; writer.FinishAt(timeline.End(e));
#ifndef KESTRIX_MEDIA_FRAME_TIMELINE_H
#define KESTRIX_MEDIA_FRAME_TIMELINE_H

#include <cstdint>
#include <optional>

namespace kestrix::media {

class FrameTimeline {
 public:
  static constexpr int kLeastDelay = 2;  // hundredths: at most 50 frames a second

  // fps above 0: resampled to that rate; 0: the source's own times.
  explicit FrameTimeline(double fps = 0) : fps_(fps) {}

  // A frame shown from time seconds until next (both from the animation's start, in
  // order): its start in hundredths of a second, or nothing when it is not shown.
  std::optional<int64_t> Place(double time, double next);

  // Whether a frame shown from time until next spans a tick of fps: one that does not is
  // never shown at that rate, whatever came before it.
  static bool SpansTick(double time, double next, double fps);

  // The animation's end in hundredths, for the last frame's delay.
  int64_t End(double end) const;

 private:
  double fps_;
  std::optional<int64_t> last_;  // the start of the last frame shown
};

}  // namespace kestrix::media

#endif
