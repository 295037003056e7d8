/*
 * Computes each written frame's delay as the gap between two starts, patches it into the held
 * bytes and sends them on. Starts come from TimeNext where it was used, else from the fixed delay,
 * else from fps. A frame's TimeNext must come before its Put.
 */
#include "ordered_sink.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "gif/gif_format.h"
#include "gif_pieces.h"

namespace kestrix::media::gif {

namespace {

constexpr double kCentisecondsPerSecond = 100;

}  // namespace

OrderedSink::OrderedSink(GifSink sink, std::optional<int> delay, double fps,
                         std::function<void(size_t frames)> written)
    : sink_(std::move(sink)), delay_(delay), fps_(fps), written_(std::move(written)) {}

void OrderedSink::Write(const std::vector<uint8_t>& bytes) {
  if (sink_) sink_(bytes.data(), bytes.size());
}

void OrderedSink::Put(CodedFrame frame) {
  const size_t k = put_++;
  if (frame.repeat) {
    ++pending_frames_;
    return;
  }
  FlushPending(FrameStart(k));
  pending_ = std::move(frame.bytes);
  pending_start_ = FrameStart(k);
  pending_frames_ = 1;
}

void OrderedSink::TimeNext(int64_t start) { starts_.push_back(start); }

// Frames placed by time need end: no start is queued for frame count.
void OrderedSink::Finish(size_t count, std::optional<int64_t> end) {
  FlushPending(end ? std::max(*end, pending_start_) : FrameStart(count));
}

int64_t OrderedSink::FrameStart(size_t k) {
  if (!starts_.empty()) {
    // Frames are put in order, so the starts of those before k are done with.
    for (; starts_first_ < k; ++starts_first_) starts_.pop_front();
    return starts_.front();
  }
  if (delay_) return int64_t(k) * *delay_;
  // Rounding each start rather than each delay keeps a 15 fps animation from drifting.
  return std::llround(double(k) * kCentisecondsPerSecond / fps_);
}

void OrderedSink::FlushPending(int64_t next_start) {
  if (pending_frames_ == 0) return;
  // A next start before the held frame's gives 0; what exceeds kMaxDelay is dropped, not carried
  // into later delays.
  SetFrameDelay(pending_, int(std::clamp<int64_t>(next_start - pending_start_, 0, kx::gif::kMaxDelay)));
  Write(pending_);
  const size_t frames = pending_frames_;
  pending_frames_ = 0;
  written_(frames);
}

}  // namespace kestrix::media::gif
