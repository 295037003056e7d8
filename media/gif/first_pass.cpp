#include "first_pass.h"

#include <utility>

namespace kestrix::media::gif {

namespace {

// Once a scene has had this many pixels counted, every other row of a frame (alternating
// from frame to frame) is enough: by then the colours' weights are known far better
// than the palette can tell apart, and counting takes half the time. Not where the
// scene's first frame has so few colours that the scene's might all be kept exactly: all
// of those count. Both rest on the frame's number and the scene's first frame alone, not
// on which counter saw what, so the palette does not depend on the number of threads.
constexpr uint64_t kFullyCountedPixels = uint64_t(1) << 25;
constexpr size_t kSampledFromColours = 4096;
constexpr size_t kSampledRowStep = 2;

}  // namespace

FirstPass::FirstPass(int width, int height, AlphaRule rule, size_t counters, size_t in_flight,
                     std::unique_ptr<FrameSpool> spool, size_t stage_threads,
                     const std::shared_ptr<WorkerThreads>& workers,
                     const std::atomic<bool>& cancelled, Waiting waiting)
    : width_(width),
      height_(height),
      pixels_(size_t(width) * size_t(height)),
      rule_(rule),
      in_flight_(in_flight),
      cancelled_(cancelled),
      waiting_(std::move(waiting)),
      spool_(std::move(spool)) {
  for (size_t i = 0; i < counters; ++i) counters_.emplace_back(stage_threads, workers);
  if (spool_) spool_stage_ = std::make_unique<WorkerPool>(stage_threads, workers);
}

void FirstPass::Add(const Buffer& frame, size_t k, bool opaque) {
  Counter& counter = counters_[k % counters_.size()];
  if (!scene_) {
    scene_ = std::make_shared<SceneStart>();
    scene_->first = k;
  }
  const bool late = uint64_t(k - scene_->first) * pixels_ >= kFullyCountedPixels;
  counting_.push_back(counter.stage->Submit([this, frame, &counter, k, late, scene = scene_] {
    if (k == scene->first) return CountFirst(counter.colours, frame, *scene);
    if (cancelled_) return;
    if (late && scene->many_colours.get()) {
      counter.colours.AddRows(frame.get(), size_t(width_), size_t(height_), k % kSampledRowStep, kSampledRowStep,
                              rule_);
    } else {
      counter.colours.Add(frame.get(), pixels_, rule_);
    }
  }));
  if (spool_) {
    spooling_.push_back(spool_stage_->Submit([this, frame, previous = last_spooled_, opaque] {
      if (!cancelled_) spool_->Put(frame.get(), previous.get(), opaque);
    }));
    last_spooled_ = frame;
  }
  while (counting_.size() > in_flight_) PopFront(counting_);
  while (spooling_.size() > in_flight_) PopFront(spooling_);
}

// The scene's first frame's colours, on its counter's thread: the counts of later
// frames that may be sampled wait for what they say.
void FirstPass::CountFirst(ColourCounter& colours, const Buffer& frame, SceneStart& scene) {
  try {
    if (!cancelled_) colours.Add(frame.get(), pixels_, rule_);
    scene.first_colours.set_value(colours.Distinct() > kSampledFromColours);
  } catch (...) {
    scene.first_colours.set_exception(std::current_exception());
    throw;
  }
}

void FirstPass::PopFront(std::deque<std::future<void>>& queue) {
  std::future<void> head = std::move(queue.front());
  queue.pop_front();
  Await(head, waiting_);
}

ColourCounter FirstPass::EndScene() {
  while (!counting_.empty()) PopFront(counting_);
  for (size_t i = 1; i < counters_.size(); ++i) {
    counters_[0].colours.Merge(counters_[i].colours);
    counters_[i].colours = ColourCounter();
  }
  scene_.reset();
  ColourCounter colours = std::move(counters_[0].colours);
  counters_[0].colours = ColourCounter();
  return colours;
}

ColourCounter FirstPass::TakeColours() {
  ColourCounter colours = EndScene();
  while (!spooling_.empty()) PopFront(spooling_);
  last_spooled_.reset();
  counters_.clear();
  if (spool_) spool_->Rewind();
  return colours;
}

bool FirstPass::Replay(uint8_t* frame, const uint8_t* previous) { return spool_->Next(frame, previous); }

void FirstPass::Rewind() {
  if (spool_) spool_->Rewind();
}

}  // namespace kestrix::media::gif
