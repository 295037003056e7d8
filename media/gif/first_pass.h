// The writer's first pass: each frame's colours counted, scene by scene, while the
// frames, unless the caller can give them again, are spooled in order for the second
// pass to replay.
//
// Counters are few and made at the start: each holds a hash of every colour it saw, so
// their number, not the clip's length, sets what counting costs in memory. Each counts
// on a thread of its own, so its hash stays in one processor's cache rather than move to
// whichever thread takes the next frame.
#ifndef KESTRIX_MEDIA_GIF_FIRST_PASS_H
#define KESTRIX_MEDIA_GIF_FIRST_PASS_H

#include <atomic>
#include <cstddef>
#include <deque>
#include <future>
#include <memory>

#include "buffer_pool.h"
#include "frame_spool.h"
#include "palette.h"
#include "worker_pool.h"

namespace kestrix::media::gif {

class FirstPass {
 public:
  // Frames of width x height pixels, counted under rule by counters counters; at most
  // in_flight frames queued for each stage. Each counter and the spool is a stage of
  // stage_threads threads: 1 (from workers when given), or 0 to work on the caller's
  // thread. spool: null when the caller rereads. Tasks queued once cancelled is set do
  // no work.
  FirstPass(int width, int height, AlphaRule rule, size_t counters, size_t in_flight,
            std::unique_ptr<FrameSpool> spool, size_t stage_threads, const std::shared_ptr<WorkerThreads>& workers,
            const std::atomic<bool>& cancelled, Waiting waiting);
  FirstPass(const FirstPass&) = delete;
  FirstPass& operator=(const FirstPass&) = delete;

  // Frame k (from 0, one after another); opaque says every alpha is 255. The first
  // frame, and the first after EndScene, begin a scene.
  void Add(const Buffer& frame, size_t k, bool opaque);

  // Waits for the counts of the scene's frames; its colours, merged. The counters start
  // again empty for the next scene.
  ColourCounter EndScene();

  // Waits for every frame's count and spooling; the last scene's colours, merged. The
  // counters and their threads are gone afterwards, and the spool rewound.
  ColourCounter TakeColours();

  // The spooled frames again, in order, after TakeColours: the next into frame, whose
  // previous is the frame replayed before (null for the first). False after the last.
  bool Replay(uint8_t* frame, const uint8_t* previous);
  // The spooled frames from the first again, for another replay.
  void Rewind();

 private:
  struct Counter {
    Counter(size_t threads, const std::shared_ptr<WorkerThreads>& workers)
        : stage(std::make_unique<WorkerPool>(threads, workers)) {}
    ColourCounter colours;
    std::unique_ptr<WorkerPool> stage;  // last: stops first
  };

  // What a scene's first frame says of how its later frames are counted.
  struct SceneStart {
    size_t first = 0;  // the scene's first frame
    std::promise<bool> first_colours;  // whether the first frame has too many to keep all
    std::shared_future<bool> many_colours = first_colours.get_future().share();
  };

  void CountFirst(ColourCounter& colours, const Buffer& frame, SceneStart& scene);
  void PopFront(std::deque<std::future<void>>& queue);

  const int width_, height_;
  const size_t pixels_;
  const AlphaRule rule_;
  const size_t in_flight_;
  const std::atomic<bool>& cancelled_;
  const Waiting waiting_;
  std::shared_ptr<SceneStart> scene_;  // null until the next frame begins a scene
  std::deque<Counter> counters_;
  std::unique_ptr<FrameSpool> spool_;
  Buffer last_spooled_;
  std::deque<std::future<void>> counting_;
  std::deque<std::future<void>> spooling_;
  // Last, so that it stops first: no task outlives what it uses.
  std::unique_ptr<WorkerPool> spool_stage_;
};

}  // namespace kestrix::media::gif

#endif
