#include "mapping_pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "bgra_frames.h"

namespace kestrix::media::gif {

namespace {

constexpr int kBandRows = FrameMapper::kBandRows;

int LastBandRows(int height) { return height - (height - 1) / kBandRows * kBandRows; }

}  // namespace

MappingPipeline::Mapping::Mapping(const std::vector<Rgb>& palette, int width, int height, Dither dither,
                                  int errorShare, AlphaRule rule, int transparent, FrameCoder frameCoder,
                                  std::optional<LossyMapper> lossyMapper)
    : last_band(palette, width, LastBandRows(height), dither, rule, transparent, errorShare),
      band(height > kBandRows ? std::make_unique<FrameMapper>(last_band, kBandRows) : nullptr),
      coder(std::move(frameCoder)),
      lossy(std::move(lossyMapper)),
      last_bands_at_once(size_t(last_band.FramesAtOnce())) {}

MappingPipeline::MappingPipeline(const std::vector<Rgb>& palette, int width, int height, Dither dither,
                                 int errorShare, AlphaRule rule, int transparent, FrameCoder coder, size_t threads,
                                 const std::shared_ptr<WorkerThreads>& workers, const std::atomic<bool>& cancelled,
                                 Waiting waiting, std::optional<LossyMapper> lossy)
    : width_(width),
      height_(height),
      dither_(dither),
      rule_(rule),
      cancelled_(cancelled),
      waiting_(std::move(waiting)),
      indices_([pixels = size_t(width) * size_t(height)] { return new uint8_t[pixels]; }),
      mapping_(std::make_shared<Mapping>(palette, width, height, dither, errorShare, rule, transparent,
                                         std::move(coder), std::move(lossy))),
      bands_(size_t(height + kBandRows - 1) / kBandRows),
      coders_(threads, workers),
      mappers_(threads, workers) {}

// The frames gathered so far are of the palette before: their last bands are mapped now.
void MappingPipeline::UsePalette(const std::vector<Rgb>& palette, int errorShare, int transparent,
                                 FrameCoder coder, int seeThrough, std::optional<LossyMapper> lossy) {
  MapGathered();
  mapping_ = std::make_shared<Mapping>(palette, width_, height_, dither_, errorShare, rule_, transparent,
                                       std::move(coder), std::move(lossy));
  new_palette_ = true;
  see_through_ = seeThrough;
}

// The bands are mapped on the mapping threads; once a frame's last band is done and the
// frame before is settled, its unchanged pixels take their indices from that frame, and
// it is coded on the coding threads.
void MappingPipeline::Add(const Buffer& frame) {
  auto job = std::make_shared<MapJob>();
  job->mapping = mapping_;
  job->frame = frame;
  job->indices = indices_.Take();
  if (!new_palette_) {
    job->previous_frame = last_source_;
    job->previous_indices = last_indices_;
    job->kept_indices = last_indices_;
  } else if (see_through_ != kNoTransparency && last_source_) {
    job->previous_frame = last_source_;
    job->kept_indices = indices_.Take();
    std::memset(job->kept_indices.get(), see_through_, size_t(width_) * size_t(height_));
  }
  new_palette_ = false;
  job->rows_left.assign(size_t(height_), 0);
  job->bands_left = bands_;
  coded_.push_back(job->result.get_future());
  {
    std::lock_guard<std::mutex> lock(settle_mutex_);
    unsettled_.push_back(job);
  }
  last_source_ = frame;
  last_indices_ = job->indices;
  for (size_t b = 0; b + 1 < bands_; ++b) mappers_.Submit([this, job, b] { MapBands({job}, b); });
  // The first frame of a palette, mapped without a frame before, is mapped on its own.
  if (!job->previous_frame) {
    mappers_.Submit([this, job] { MapBands({job}, bands_ - 1); });
  } else {
    gathering_.push_back(job);
    if (gathering_.size() == mapping_->last_bands_at_once) MapGathered();
  }
}

bool MappingPipeline::NextReady() const {
  return !coded_.empty() && coded_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

CodedFrame MappingPipeline::Next() {
  // The gathered frames are the newest: when the next to write is one of them, its last
  // band is mapped now rather than wait for frames that may never come.
  if (coded_.size() <= gathering_.size()) MapGathered();
  std::future<CodedFrame> head = std::move(coded_.front());
  coded_.pop_front();
  return Await(head, waiting_);
}

// The last bands of the frames gathered so far, mapped together.
void MappingPipeline::MapGathered() {
  if (gathering_.empty()) return;
  mappers_.Submit([this, jobs = std::move(gathering_)] { MapBands(jobs, bands_ - 1); });
  gathering_.clear();
}

// Band b of each job.
void MappingPipeline::MapBands(const std::vector<Job>& jobs, size_t b) {
  if (cancelled_) return;
  if (!MapFailure()) {
    try {
      const size_t row = b * kBandRows * size_t(width_);
      std::vector<FrameMapper::Job> bands;
      for (const auto& job : jobs) {
        const uint8_t* before = job->previous_frame ? job->previous_frame.get() + row * kBytesPerPixel : nullptr;
        bands.push_back({job->frame.get() + row * kBytesPerPixel, before, job->indices.get() + row,
                         job->rows_left.data() + b * kBandRows});
      }
      const Mapping& mapping = *jobs.front()->mapping;
      const FrameMapper& mapper = b + 1 == bands_ ? mapping.last_band : *mapping.band;
      mapper.MapTogether(bands.data(), int(bands.size()));
    } catch (...) {
      std::lock_guard<std::mutex> lock(map_failure_mutex_);
      if (!map_failure_) map_failure_ = std::current_exception();
    }
  }
  for (const auto& job : jobs)
    if (--job->bands_left == 0) Mapped(job);
}

// Frames are settled in order, by whichever thread finds the next one mapped.
void MappingPipeline::Mapped(const Job& job) {
  {
    std::lock_guard<std::mutex> lock(settle_mutex_);
    job->mapped = true;
    if (settling_) return;
    settling_ = true;
  }
  for (;;) {
    Job next;
    {
      std::lock_guard<std::mutex> lock(settle_mutex_);
      if (unsettled_.empty() || !unsettled_.front()->mapped) {
        settling_ = false;
        return;
      }
      next = std::move(unsettled_.front());
      unsettled_.pop_front();
    }
    Settle(next);
  }
}

// Every band of this frame is mapped, and the frame before is settled: its indices are
// complete.
void MappingPipeline::Settle(const Job& shared) {
  MapJob& job = *shared;
  if (std::exception_ptr failure = MapFailure()) {
    job.result.set_exception(failure);
    return;
  }
  if (job.previous_frame)
    FrameMapper::KeepUnchanged(job.frame.get(), job.previous_frame.get(), job.kept_indices.get(),
                               job.indices.get(), width_, height_, job.rows_left.data());
  job.kept_indices.reset();
  const Mapping& mapping = *job.mapping;
  // The next frame's unchanged pixels take these indices: they are final before it settles.
  if (mapping.lossy) {
    try {
      job.plan = mapping.coder.Plan(job.indices.get(), job.previous_indices.get());
      if (!job.plan->repeat)
        mapping.lossy->Map(job.frame.get(), job.previous_frame.get(), job.indices.get(), job.previous_indices.get(),
                    *job.plan);
    } catch (...) {
      job.result.set_exception(std::current_exception());
      return;
    }
  }
  if (error_) error_->Add(job.frame.get(), job.indices.get());
  job.frame.reset();
  job.previous_frame.reset();
  coders_.Submit([this, shared] {
    if (cancelled_) return;
    try {
      const uint8_t *now = shared->indices.get(), *before = shared->previous_indices.get();
      const FrameCoder& coder = shared->mapping->coder;
      shared->result.set_value(shared->plan ? coder.Code(now, before, *shared->plan) : coder.Code(now, before));
    } catch (...) {
      shared->result.set_exception(std::current_exception());
    }
  });
}

std::exception_ptr MappingPipeline::MapFailure() {
  std::lock_guard<std::mutex> lock(map_failure_mutex_);
  return map_failure_;
}

}  // namespace kestrix::media::gif
