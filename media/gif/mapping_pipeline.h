// The writer's second pass up to the coded frames: each frame mapped to the palette band
// by band on the mapping threads, settled in frame order (its unchanged pixels given the
// frame before's indices), then coded on the coding threads. The coded frames come out
// in the order the frames went in.
//
// Frames are mapped a band of rows at a time, in any order: a pixel the source left
// unchanged is given its index from the frame before afterwards, frame after frame, so no
// band waits for the frame before. The bands are the mapper's own, whose error does not
// cross them, so mapping band by band gives the indices one whole-frame mapping would.
// The last band, shorter, is mapped with the last bands of the next frames, side by side
// on one thread as the runs of a whole band are: alone, it would cost nearly as much as a
// whole band.
//
// The palette may change from one frame to the next (a scene of its own colours): the
// frame after the change is coded whole, since the indices before it are of another
// palette, and every pixel the source changed is mapped anew; those it left unchanged
// are given the spare index, transparent, where there is one, so that the screen keeps
// showing them as it did (no flicker across the change), and else mapped anew too.
#ifndef KESTRIX_MEDIA_GIF_MAPPING_PIPELINE_H
#define KESTRIX_MEDIA_GIF_MAPPING_PIPELINE_H

#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "buffer_pool.h"
#include "frame_coder.h"
#include "frame_mapper.h"
#include "gif_pieces.h"
#include "lossy_mapper.h"
#include "size_search.h"
#include "worker_pool.h"

namespace kestrix::media::gif {

class MappingPipeline {
 public:
  // Frames of width x height BGRA pixels, mapped to palette under dither (a diffusion
  // passing on errorShare of each error, as FrameMapper's) and rule (transparent: the
  // index of transparent pixels, or kNoTransparency) and coded by coder, on up to threads
  // threads (from workers when given; none: on the caller's). Tasks queued once cancelled
  // is set do no work. With lossy, each frame is re-picked by it as it is settled, and
  // coded as planned.
  MappingPipeline(const std::vector<Rgb>& palette, int width, int height, Dither dither, int errorShare,
                  AlphaRule rule, int transparent, FrameCoder coder, size_t threads,
                  const std::shared_ptr<WorkerThreads>& workers, const std::atomic<bool>& cancelled, Waiting waiting,
                  std::optional<LossyMapper> lossy = std::nullopt);
  MappingPipeline(const MappingPipeline&) = delete;
  MappingPipeline& operator=(const MappingPipeline&) = delete;

  // Queues the next frame.
  void Add(const Buffer& frame);

  // The frames queued from now on are mapped to palette (errorShare, transparent as
  // above), re-picked by lossy if any, and coded by coder; seeThrough: the index, past the
  // palette's colours, that the coder marks transparent for the unchanged pixels of the
  // first, or kNoTransparency.
  void UsePalette(const std::vector<Rgb>& palette, int errorShare, int transparent, FrameCoder coder,
                  int seeThrough, std::optional<LossyMapper> lossy);

  // Every frame settled from now on is added to error as it is shown (a trial's).
  void MeasureError(BlockError* error) { error_ = error; }

  // Frames queued and not yet taken by Next.
  size_t Queued() const { return coded_.size(); }
  // Whether the next frame is coded, so that Next would not wait.
  bool NextReady() const;
  // The next frame in order, waiting for its coding; rethrows its failure.
  CodedFrame Next();

 private:
  // A palette's mappers and coder, shared by the frames mapped to it.
  struct Mapping {
    Mapping(const std::vector<Rgb>& palette, int width, int height, Dither dither, int errorShare, AlphaRule rule,
            int transparent, FrameCoder frameCoder, std::optional<LossyMapper> lossyMapper);
    const FrameMapper last_band;              // the last, which may be shorter
    const std::unique_ptr<FrameMapper> band;  // every band but the last
    const FrameCoder coder;
    const std::optional<LossyMapper> lossy;
    const size_t last_bands_at_once;
  };

  // The mapping of one frame, band by band, then its unchanged pixels, then its coding.
  struct MapJob {
    std::shared_ptr<const Mapping> mapping;
    Buffer frame, previous_frame, indices, previous_indices;
    Buffer kept_indices;  // what pixels the source left unchanged take
    std::vector<uint8_t> rows_left;  // rows with pixels the source left as they were
    std::atomic<size_t> bands_left{0};
    bool mapped = false;  // under settle_mutex_
    std::optional<CodingPlan> plan;  // the lossy mapper's, set as the frame is settled
    std::promise<CodedFrame> result;
  };
  using Job = std::shared_ptr<MapJob>;

  void MapGathered();
  void MapBands(const std::vector<Job>& jobs, size_t band);
  void Mapped(const Job& job);
  void Settle(const Job& job);
  std::exception_ptr MapFailure();

  const int width_, height_;
  const Dither dither_;
  const AlphaRule rule_;
  const std::atomic<bool>& cancelled_;
  const Waiting waiting_;
  BufferPool<uint8_t[]> indices_;
  std::shared_ptr<const Mapping> mapping_;  // of the frames queued next
  bool new_palette_ = false;                // the next frame is the first of mapping_
  int see_through_ = kNoTransparency;       // for it, as UsePalette was told
  const size_t bands_;
  std::vector<Job> gathering_;  // frames whose last band is not yet mapped
  std::mutex settle_mutex_;
  std::deque<Job> unsettled_;  // in frame order
  bool settling_ = false;
  Buffer last_source_;
  Buffer last_indices_;
  std::mutex map_failure_mutex_;
  std::exception_ptr map_failure_;
  std::deque<std::future<CodedFrame>> coded_;
  BlockError* error_ = nullptr;  // added to by the settling thread

  // Last, so that they stop first: no task outlives what it uses. The mapping threads
  // hand frames to the coding threads, so they stop before them.
  WorkerPool coders_;
  WorkerPool mappers_;
};

}  // namespace kestrix::media::gif

#endif
