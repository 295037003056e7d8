#include "kestrix/media/frame_timeline.h"

#include <cmath>

namespace kestrix::media {

namespace {

constexpr double kHundredths = 100;
// Times from a container's time base (1/90000, 1001/30000) land a hair off the tick
// they stand for; so much is taken as on it.
constexpr double kTickSlack = 1e-6;

// The first tick at or after the frame's time; the frame shows there unless the next
// frame has taken over by then.
double FirstTick(double time, double fps) { return std::ceil(time * fps - kTickSlack); }

}  // namespace

bool FrameTimeline::SpansTick(double time, double next, double fps) {
  return FirstTick(time, fps) / fps < next - kTickSlack / fps;
}

std::optional<int64_t> FrameTimeline::Place(double time, double next) {
  if (fps_ > 0) {
    if (!SpansTick(time, next, fps_)) return std::nullopt;
    const double tick = FirstTick(time, fps_);
    // The same rounding as frames of a fixed rate, so both give the same delays.
    const int64_t start = std::llround(tick * kHundredths / fps_);
    if (last_ && start <= *last_) return std::nullopt;
    last_ = start;
    return start;
  }
  const int64_t start = std::llround(time * kHundredths);
  if (last_ && start < *last_ + kLeastDelay) return std::nullopt;
  last_ = start;
  return start;
}

int64_t FrameTimeline::End(double end) const {
  const int64_t at = std::llround(end * kHundredths);
  return last_ && at < *last_ ? *last_ : at;
}

}  // namespace kestrix::media
