#include "kestrix/media/gif_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "frame_mapper.h"
#include "frame_spool.h"
#include "gif_pieces.h"
#include "kestrix/media/error.h"
#include "palette.h"
#include "worker_pool.h"

namespace kestrix::media {

namespace {

using gif::FrameCoding;
using gif::WorkerPool;

constexpr int kMaxSide = 65535;  // the screen descriptor's 16-bit sides
constexpr double kMaxFps = 100;  // delays are whole hundredths of a second
constexpr int kMinColours = 2;
constexpr int kMaxColours = 256;
constexpr int kMaxLoops = 65535;
constexpr size_t kMaxThreads = 16;
// Frames queued in each stage: two a worker, so none waits for work, but for large
// frames no more than this many bytes of frames and their indices.
constexpr size_t kInFlightBytes = size_t(96) << 20;
constexpr size_t kLeastInFlight = 4;
constexpr size_t kCounters = 4;  // colour counters at most, each on a thread of its own
// Once a clip has had this many pixels counted, every other row of a frame (alternating
// from frame to frame) is enough: by then the colours' weights are known far better
// than the palette can tell apart, and counting takes half the time (counting is about
// a tenth of the work on a pan over a photograph). Not where the first frame has so few
// colours that the clip's might all be kept exactly: all of those count. Both rest on
// the frame's number and the first frame alone, not on which counter saw what, so the
// palette does not depend on the number of threads.
constexpr uint64_t kFullyCountedPixels = uint64_t(1) << 25;
constexpr size_t kSampledFromColours = 4096;
constexpr size_t kSampledRowStep = 2;
// Frames are mapped a band of rows at a time, in any order: a pixel the source left
// unchanged is given its index from the frame before afterwards, frame after frame, so
// no band waits for the frame before. The bands are the mapper's own, whose error does
// not cross them, so mapping band by band gives the indices one whole-frame mapping
// would. The last band, shorter, is mapped with the last bands of the next frames, side
// by side on one thread as the runs of a whole band are: alone, it would cost nearly as
// much as a whole band.
constexpr int kBandRows = gif::FrameMapper::kBandRows;
// Bands are mapped on two threads of their own. Each thread warms its own cache of
// nearest colours, so more of them would each warm theirs again; and the processors run
// slower the more of them are busy at once. Measured on 100 to 1,000 frames of a pan over
// a photograph, 640 x 360 and 1920 x 1080, two threads took the least CPU time (5-15 %
// less than four or six), for some wall time (at 1920 x 1080, 1.2-1.3 s against 0.8-0.9).
constexpr size_t kMappingThreads = 2;
constexpr double kCentisecondsPerSecond = 100;
constexpr size_t kBytesPerPixel = 4;
constexpr uint8_t kOpaque = 255;
// Masking unchanged pixels with the spare index pays where they form runs, and costs
// where they are scattered (pixels that kept their index by chance). Measured on video
// (testsrc2, mandelbrot), the masked coding was shorter in every frame even with up to
// 13 % more index changes along its rows, so it is taken up to 25 % more. Past that, on
// a dithered pan over a photograph, it was shorter in few frames and by little: coding
// both and keeping the shorter saved 0.6 % of the file for a sixth more CPU time, so
// only the plain one is coded.
constexpr double kMaskedShorterUpTo = 1.25;

[[noreturn]] void BadArgument(const std::string& message) { throw Error(ErrorKind::kArgument, message); }

void CheckOptions(const GifWriterOptions& o) {
  if (o.width < 1 || o.width > kMaxSide || o.height < 1 || o.height > kMaxSide)
    BadArgument("the frame size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
                " is not 1 to 65535 pixels a side");
  if (o.delay < -1 || o.delay > gif::kMaxDelay)
    BadArgument("the delay " + std::to_string(o.delay) + " is not 0 to 65535 hundredths of a second");
  if (o.delay < 0 && !(std::isfinite(o.fps) && o.fps > 0 && o.fps <= kMaxFps))
    BadArgument("the frame rate " + std::to_string(o.fps) + " is not above 0 and at most 100 frames a second");
  if (o.colours < kMinColours || o.colours > kMaxColours)
    BadArgument("the palette size " + std::to_string(o.colours) + " is not 2 to 256 colours");
  if (o.loops < 0 || o.loops > kMaxLoops)
    BadArgument("the loop count " + std::to_string(o.loops) + " is not 0 to 65535");
}

gif::Dither MapperDither(GifDither d) {
  switch (d) {
    case GifDither::kNone: return gif::Dither::kNone;
    case GifDither::kOrdered: return gif::Dither::kOrdered;
    case GifDither::kDiffusion: break;
  }
  return gif::Dither::kDiffusion;
}

// Blocks of one size, handed out again when the last holder lets go, so frames are
// neither allocated nor cleared once the pipeline is full.
class BufferPool {
 public:
  explicit BufferPool(size_t bytes) : bytes_(bytes) {}
  std::shared_ptr<uint8_t> Get() {
    std::unique_ptr<uint8_t[]> block;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        block = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!block) block.reset(new uint8_t[bytes_]);
    return std::shared_ptr<uint8_t>(block.release(), [this](uint8_t* p) { Return(p); });
  }

 private:
  void Return(uint8_t* p) {
    std::unique_ptr<uint8_t[]> block(p);
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(block));
  }

  size_t bytes_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<uint8_t[]>> free_;
};

using Buffer = std::shared_ptr<uint8_t>;

// A frame as the second pass sees it: its coded bytes, or nothing for a repeat of the
// frame before.
struct CodedFrame {
  bool repeat = false;
  std::vector<uint8_t> bytes;
};

// Inside area, the frame with the pixels that equal the frame before set to the spare
// index, and how often the index changes from one pixel to the next along the rows, as
// coded and as masked: LZW's output follows such changes closely, so the counts tell
// which coding is shorter without coding both.
struct Transitions {
  size_t plain = 0;
  size_t masked = 0;
};

// The changes in a row of indices, its first index counting as one.
size_t Changes(const uint8_t* row, size_t n) {
  size_t changes = 1;
  for (size_t x = 1; x < n; ++x) changes += row[x] != row[x - 1];
  return changes;
}

// Each row in passes the compiler can vectorise: the mask, then the two counts.
Transitions MaskUnchanged(const uint8_t* now, const uint8_t* before, int width, const Rect& area, uint8_t mask,
                          uint8_t* masked) {
  Transitions t;
  const size_t n = size_t(area.right - area.left);
  if (n == 0) return t;
  for (int y = area.top; y < area.bottom; ++y) {
    const size_t start = size_t(y) * size_t(width) + size_t(area.left);
    const uint8_t *plain = now + start, *previous = before + start;
    uint8_t* m = masked + start;
    for (size_t x = 0; x < n; ++x) m[x] = plain[x] == previous[x] ? mask : plain[x];
    t.plain += Changes(plain, n);
    t.masked += Changes(m, n);
  }
  return t;
}

}  // namespace

class GifWriter::Impl {
 public:
  Impl(const GifWriterOptions& options, GifSink sink)
      : options_(options),
        sink_(std::move(sink)),
        pixels_(size_t(options.width) * size_t(options.height)),
        sources_(pixels_ * kBytesPerPixel),
        indices_(pixels_),
        threads_(options.threads ? std::min(options.threads, kMaxThreads)
                                 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads)),
        in_flight_(std::clamp<size_t>(kInFlightBytes / (pixels_ * (kBytesPerPixel + 1)), kLeastInFlight,
                                      2 * threads_ + 2)),
        counters_(std::min(threads_, kCounters)) {
    workers_ = std::make_unique<WorkerPool>(threads_);
    if (options.reread) return;  // the caller gives the frames again: no spool
    std::filesystem::path folder = options.spoolFolder;
    if (folder.empty()) {
      std::error_code ec;
      folder = std::filesystem::temp_directory_path(ec);
      if (ec) ThrowSystemError("the temporary folder for the spool file", ec.value());
    }
    spool_ = std::make_unique<gif::FrameSpool>(folder, options.width, options.height);
    spool_stage_ = std::make_unique<WorkerPool>(1);
  }

  ~Impl() { cancelled_ = true; }

  void Add(const uint8_t* pixels, size_t size, PixelOrder order) {
    Usable();
    if (size != pixels_ * kBytesPerPixel)
      BadArgument("a frame of " + std::to_string(options_.width) + "x" + std::to_string(options_.height) +
                  " needs " + std::to_string(pixels_ * kBytesPerPixel) + " bytes, not " + std::to_string(size));
    if (options_.reread) {
      if (progress_.added == 0) order_ = order;
      if (order != order_) BadArgument("frames that are read again must all come in one pixel order");
    }
    Guarded([&] {
      bool opaque = true;
      Buffer frame = Convert(pixels, order, opaque);
      ++progress_.added;
      if (second_pass_) {
        Encode(frame);
      } else {
        FirstPass(frame, opaque);
        if (options_.paletteFrames != 0 && progress_.added == options_.paletteFrames) StartSecondPass();
      }
      WriteReady();
      Report();
    });
  }

  void Finish() {
    Usable();
    if (progress_.added == 0) BadArgument("no frame was added to the GIF");
    Guarded([&] {
      if (!second_pass_) StartSecondPass();
      while (!coded_.empty()) WriteNext();
      FlushPending(FrameStart(progress_.added));
      Write(gif::TrailerBytes());
      finished_ = true;
      Report();
    });
  }

  GifProgress progress() const { return progress_; }

 private:
  // After a failure or Finish the pipeline's state is gone.
  void Usable() const {
    if (broken_) BadArgument("the GIF writer stopped after an earlier failure");
    if (finished_) BadArgument("the GIF is finished: no more frames can be added");
  }

  template <typename F>
  void Guarded(F work) {
    try {
      work();
    } catch (...) {
      broken_ = true;
      cancelled_ = true;
      throw;
    }
  }

  // The caller's pixels as BGRA in a buffer of the pipeline's: alpha blended onto the
  // background when transparency is off.
  Buffer Convert(const uint8_t* in, PixelOrder order, bool& opaque) {
    Buffer frame = sources_.Get();
    const uint8_t least_alpha = CopyAsBgra(in, order, frame.get());
    if (options_.transparency != GifTransparency::kNone) {
      opaque = least_alpha == kOpaque;
      const uint8_t threshold =
          options_.transparency == GifTransparency::kThreshold ? options_.alphaThreshold : uint8_t(kOpaque);
      if (least_alpha < threshold) saw_transparency_ = true;
      return frame;
    }
    opaque = true;
    Flatten(frame.get(), least_alpha);
    return frame;
  }

  // Frame k as Convert made it when it was added, from the caller's reread.
  Buffer Reread(size_t k) {
    Buffer frame = sources_.Get();
    if (!options_.reread(k, frame.get(), pixels_ * kBytesPerPixel))
      throw Error(ErrorKind::kFormat, "frame " + std::to_string(k + 1) +
                                          " could not be read again: the frames changed while the GIF was made");
    // BGRA frames that keep their alpha are used as given: no pass over them.
    const bool flatten = options_.transparency == GifTransparency::kNone;
    if (order_ == PixelOrder::kBgra && !flatten) return frame;
    const uint8_t least_alpha = CopyAsBgra(frame.get(), order_, frame.get());
    if (flatten) Flatten(frame.get(), least_alpha);
    return frame;
  }

  // Copies a frame as BGRA (out may be in) and returns its least alpha, found in the
  // copy's one pass: a second would read the frame back from beyond the processor's
  // caches, on the thread that feeds the pipeline.
  uint8_t CopyAsBgra(const uint8_t* in, PixelOrder order, uint8_t* out) const {
    const size_t bytes = pixels_ * kBytesPerPixel;
    uint8_t least_alpha = kOpaque;
    if (order == PixelOrder::kBgra) {
      for (size_t i = 0; i < bytes; i += kBytesPerPixel) {
        if (out != in) std::memcpy(out + i, in + i, kBytesPerPixel);
        least_alpha = std::min(least_alpha, in[i + 3]);
      }
      return least_alpha;
    }
    for (size_t i = 0; i < bytes; i += kBytesPerPixel) {
      const uint8_t r = in[i], g = in[i + 1], b = in[i + 2], a = in[i + 3];
      out[i] = b, out[i + 1] = g, out[i + 2] = r, out[i + 3] = a;
      least_alpha = std::min(least_alpha, a);
    }
    return least_alpha;
  }

  // With transparency off, blends translucent pixels onto the background.
  void Flatten(uint8_t* out, uint8_t least_alpha) const {
    if (least_alpha == kOpaque) return;
    const size_t bytes = pixels_ * kBytesPerPixel;
    for (size_t i = 0; i < bytes; i += kBytesPerPixel) {
      const uint8_t a = out[i + 3];
      out[i] = Blend(out[i], options_.background[2], a);
      out[i + 1] = Blend(out[i + 1], options_.background[1], a);
      out[i + 2] = Blend(out[i + 2], options_.background[0], a);
      out[i + 3] = kOpaque;
    }
  }

  static uint8_t Blend(uint8_t colour, uint8_t background, uint8_t alpha) {
    return uint8_t((colour * alpha + background * (kOpaque - alpha) + kOpaque / 2) / kOpaque);
  }

  gif::AlphaRule CountingRule() const {
    gif::AlphaRule rule;
    if (options_.transparency == GifTransparency::kThreshold) {
      rule.mode = gif::AlphaMode::kThreshold;
      rule.threshold = options_.alphaThreshold;
    } else if (options_.transparency == GifTransparency::kDithered) {
      rule.mode = gif::AlphaMode::kDithered;
    }
    return rule;
  }

  // First pass: the frame's colours are counted by one of the counters, while the
  // spool stage, when there is a spool, writes the frames in order.
  void FirstPass(const Buffer& frame, bool opaque) {
    Counter& counter = CounterFor(progress_.added);
    const size_t k = progress_.added - 1;
    const bool late = uint64_t(k) * pixels_ >= kFullyCountedPixels;
    counting_.push_back(counter.stage->Submit([this, frame, &counter, k, late] {
      if (k == 0) return CountFirst(counter.colours, frame);
      if (cancelled_) return;
      if (late && many_colours_.get()) {
        counter.colours.AddRows(frame.get(), size_t(options_.width), size_t(options_.height), k % kSampledRowStep,
                                kSampledRowStep, CountingRule());
      } else {
        counter.colours.Add(frame.get(), pixels_, CountingRule());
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

  // The first frame's colours, on its counter's thread: the counts of later frames that
  // may be sampled wait for what they say.
  void CountFirst(gif::ColourCounter& colours, const Buffer& frame) {
    try {
      if (!cancelled_) colours.Add(frame.get(), pixels_, CountingRule());
      first_colours_.set_value(colours.Distinct() > kSampledFromColours);
    } catch (...) {
      first_colours_.set_exception(std::current_exception());
      throw;
    }
  }

  static void PopFront(std::deque<std::future<void>>& queue) {
    std::future<void> head = std::move(queue.front());
    queue.pop_front();
    head.get();
  }

  // Counters are few and made at the start: each holds a hash of every colour it saw,
  // so their number, not the clip's length, sets what counting costs in memory. Each
  // counts on a thread of its own, so its hash stays in one processor's cache rather
  // than move to whichever worker takes the next frame.
  struct Counter {
    gif::ColourCounter colours;
    std::unique_ptr<WorkerPool> stage = std::make_unique<WorkerPool>(1);  // last: stops first
  };

  Counter& CounterFor(size_t frame) { return counters_[frame % counters_.size()]; }

  // The palette from what was counted, the header, and then every spooled frame into
  // the second pass.
  void StartSecondPass() {
    while (!counting_.empty()) PopFront(counting_);
    while (!spooling_.empty()) PopFront(spooling_);
    last_spooled_.reset();
    for (size_t i = 1; i < counters_.size(); ++i) counters_[0].colours.Merge(counters_[i].colours);
    MakePalette(counters_[0].colours);
    counters_.clear();
    Write(gif::HeaderBytes(header_));

    if (!spool_) {
      for (size_t k = 0; k < progress_.added; ++k) {
        Encode(Reread(k));
        WriteReady();
      }
      return;
    }
    spool_->Rewind();
    Buffer previous;
    for (;;) {
      Buffer frame = sources_.Get();
      if (!spool_->Next(frame.get(), previous.get())) break;
      Encode(frame);
      previous = frame;
      WriteReady();
    }
    // Frames after the sample go straight to the second pass; the spool is done with.
    spool_stage_.reset();
    spool_.reset();
  }

  // One index is kept back for transparency: for the frames' own transparent pixels, or
  // else for the unchanged pixels of changed rectangles. A source whose colours fit
  // the palette keeps them all, and gives up the masking when none is left.
  void MakePalette(const gif::ColourCounter& counted) {
    alpha_ = options_.transparency != GifTransparency::kNone && saw_transparency_;
    const size_t colours = size_t(options_.colours);
    std::vector<gif::Rgb> palette;
    bool spare = false;
    if (alpha_) {
      palette = counted.MakePalette(colours - 1);
      spare = true;
    } else if (counted.Distinct() <= colours) {
      palette = counted.MakePalette(colours);
      spare = options_.diff && palette.size() < colours;
    } else {
      palette = counted.MakePalette(options_.diff ? colours - 1 : colours);
      spare = options_.diff;
    }
    if (palette.empty()) palette.push_back(gif::Rgb{0, 0, 0});  // every pixel transparent
    spare_index_ = spare ? int(palette.size()) : gif::kNoTransparency;

    header_.width = options_.width;
    header_.height = options_.height;
    const size_t table = palette.size() + (spare ? 1 : 0);
    header_.depth = gif::DepthForColours(table);
    header_.palette.assign(table * 4, 0);
    for (size_t i = 0; i < palette.size(); ++i) {
      header_.palette[i * 4] = palette[i].r;
      header_.palette[i * 4 + 1] = palette[i].g;
      header_.palette[i * 4 + 2] = palette[i].b;
    }
    header_.loops = options_.loops;
    header_.background = alpha_ ? uint8_t(spare_index_) : 0;
    header_.comment = options_.comment;

    const gif::AlphaRule rule = alpha_ ? CountingRule() : gif::AlphaRule{};
    const int last_rows = options_.height - (options_.height - 1) / kBandRows * kBandRows;
    const gif::Dither dither = MapperDither(options_.dither);
    const int transparent = alpha_ ? spare_index_ : gif::kNoTransparency;
    last_band_mapper_ =
        std::make_unique<gif::FrameMapper>(palette, options_.width, last_rows, dither, rule, transparent);
    if (options_.height > kBandRows) band_mapper_ = std::make_unique<gif::FrameMapper>(*last_band_mapper_, kBandRows);
    bands_ = size_t(options_.height + kBandRows - 1) / kBandRows;
    last_bands_at_once_ = size_t(last_band_mapper_->FramesAtOnce());
    mappers_ = std::make_unique<WorkerPool>(std::min(threads_, kMappingThreads));
    second_pass_ = true;
  }

  // The mapping of one frame, band by band, then its unchanged pixels, then its coding.
  struct MapJob {
    Buffer frame, previous_frame, indices, previous_indices;
    std::vector<uint8_t> rows_left;  // rows with pixels the source left as they were
    std::atomic<size_t> bands_left{0};
    bool mapped = false;  // under settle_mutex_
    std::promise<CodedFrame> result;
  };

  // Second pass: the bands are mapped on the mapping threads; once a frame's last band
  // is done and the frame before is settled, its unchanged pixels take their indices
  // from that frame, and it is coded on the workers; results are queued in frame order
  // for the caller's thread to write.
  void Encode(const Buffer& frame) {
    auto job = std::make_shared<MapJob>();
    job->frame = frame;
    job->previous_frame = last_source_;
    job->indices = indices_.Get();
    job->previous_indices = last_indices_;
    job->rows_left.assign(size_t(options_.height), 0);
    job->bands_left = bands_;
    coded_.push_back(job->result.get_future());
    {
      std::lock_guard<std::mutex> lock(settle_mutex_);
      unsettled_.push_back(job);
    }
    last_source_ = frame;
    last_indices_ = job->indices;
    for (size_t b = 0; b + 1 < bands_; ++b) mappers_->Submit([this, job, b] { MapBands({job}, b); });
    // The first frame, without a frame before, is mapped on its own.
    if (!job->previous_frame) {
      mappers_->Submit([this, job] { MapBands({job}, bands_ - 1); });
    } else {
      gathering_.push_back(job);
      if (gathering_.size() == last_bands_at_once_) MapGathered();
    }
    while (coded_.size() > in_flight_) WriteNext();
  }

  // The last bands of the frames gathered so far, mapped together.
  void MapGathered() {
    if (gathering_.empty()) return;
    mappers_->Submit([this, jobs = std::move(gathering_)] { MapBands(jobs, bands_ - 1); });
    gathering_.clear();
  }

  // Band b of each job.
  void MapBands(const std::vector<std::shared_ptr<MapJob>>& jobs, size_t b) {
    if (cancelled_) return;
    if (!MapFailure()) {
      try {
        const size_t row = b * kBandRows * size_t(options_.width);
        std::vector<gif::FrameMapper::Job> bands;
        for (const auto& job : jobs) {
          const uint8_t* before = job->previous_frame ? job->previous_frame.get() + row * kBytesPerPixel : nullptr;
          bands.push_back({job->frame.get() + row * kBytesPerPixel, before, job->indices.get() + row,
                           job->rows_left.data() + b * kBandRows});
        }
        const gif::FrameMapper& mapper = b + 1 == bands_ ? *last_band_mapper_ : *band_mapper_;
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
  void Mapped(const std::shared_ptr<MapJob>& job) {
    {
      std::lock_guard<std::mutex> lock(settle_mutex_);
      job->mapped = true;
      if (settling_) return;
      settling_ = true;
    }
    for (;;) {
      std::shared_ptr<MapJob> next;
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

  // Every band of this frame is mapped, and the frame before is settled: its indices
  // are complete.
  void Settle(const std::shared_ptr<MapJob>& shared) {
    MapJob& job = *shared;
    if (std::exception_ptr failure = MapFailure()) {
      job.result.set_exception(failure);
      return;
    }
    if (job.previous_frame)
      gif::FrameMapper::KeepUnchanged(job.frame.get(), job.previous_frame.get(), job.previous_indices.get(),
                                      job.indices.get(), options_.width, options_.height, job.rows_left.data());
    job.frame.reset();
    job.previous_frame.reset();
    workers_->Submit([this, shared] {
      if (cancelled_) return;
      try {
        shared->result.set_value(Code(shared->indices.get(), shared->previous_indices.get()));
      } catch (...) {
        shared->result.set_exception(std::current_exception());
      }
    });
  }

  std::exception_ptr MapFailure() {
    std::lock_guard<std::mutex> lock(map_failure_mutex_);
    return map_failure_;
  }

  CodedFrame Code(const uint8_t* now, const uint8_t* before) {
    CodedFrame out;
    Offscreen a{const_cast<uint8_t*>(before), options_.width, options_.height, options_.width};
    Offscreen b{const_cast<uint8_t*>(now), options_.width, options_.height, options_.width};
    Rect area{0, 0, options_.width, options_.height};
    // Frames with transparent pixels of their own are written whole, each clearing its
    // area afterwards: a rectangle drawn over the last frame would let it show through
    // where pixels became transparent.
    const bool diff = options_.diff && !alpha_;
    if (before) {
      if (diff) {
        if (!SmallestDifferentRect(&a, &b, &area)) out.repeat = true;
      } else if (CompareOffscreens(&a, &b)) {
        out.repeat = true;
      }
    }
    if (out.repeat) return out;

    Scratch scratch_space = TakeScratch();
    std::vector<uint8_t>& scratch = scratch_space->coder;
    std::vector<uint8_t>& masked = scratch_space->masked;
    FrameCoding coding;
    coding.indices = now;
    coding.width = options_.width;
    coding.height = options_.height;
    coding.depth = header_.depth;
    coding.area = &area;
    coding.disposal = alpha_ ? gif::kDisposalRestoreBackground : gif::kDisposalKeep;
    coding.transparentIndex = alpha_ ? spare_index_ : gif::kNoTransparency;
    if (!before || !diff || spare_index_ == gif::kNoTransparency) {
      out.bytes = gif::FrameBytes(coding, scratch);
      return out;
    }
    masked.resize(pixels_);
    const Transitions t = MaskUnchanged(now, before, options_.width, area, uint8_t(spare_index_), masked.data());
    if (double(t.masked) <= double(t.plain) * kMaskedShorterUpTo) {
      coding.indices = masked.data();
      coding.transparentIndex = spare_index_;
    }
    out.bytes = gif::FrameBytes(coding, scratch);
    return out;
  }

  // The coder's buffer, sized for its worst case, and room for a masked frame: made once
  // for each worker that codes at the same time, then handed from frame to frame.
  struct ScratchBuffers {
    std::vector<uint8_t> coder;
    std::vector<uint8_t> masked;
  };
  using Scratch = std::unique_ptr<ScratchBuffers, std::function<void(ScratchBuffers*)>>;

  Scratch TakeScratch() {
    std::unique_ptr<ScratchBuffers> buffers;
    {
      std::lock_guard<std::mutex> lock(scratch_mutex_);
      if (!scratch_.empty()) {
        buffers = std::move(scratch_.back());
        scratch_.pop_back();
      }
    }
    if (!buffers) buffers = std::make_unique<ScratchBuffers>();
    return Scratch(buffers.release(), [this](ScratchBuffers* b) {
      std::unique_ptr<ScratchBuffers> owned(b);
      std::lock_guard<std::mutex> lock(scratch_mutex_);
      scratch_.push_back(std::move(owned));
    });
  }

  int64_t FrameStart(size_t k) const {
    if (options_.delay >= 0) return int64_t(k) * options_.delay;
    // Rounding each start rather than each delay keeps a 15 fps animation from drifting.
    return std::llround(double(k) * kCentisecondsPerSecond / options_.fps);
  }

  // Writes coded frames in order; a frame waits for the next one that differs from it,
  // which gives its delay.
  void WriteReady() {
    while (!coded_.empty() && coded_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      WriteNext();
  }

  void WriteNext() {
    // The gathered frames are the newest: when the next to write is one of them, its
    // last band is mapped now rather than wait for frames that may never come.
    if (coded_.size() <= gathering_.size()) MapGathered();
    std::future<CodedFrame> head = std::move(coded_.front());
    coded_.pop_front();
    CodedFrame frame = head.get();
    const size_t k = coded_count_++;
    if (frame.repeat) {
      ++pending_frames_;
      return;
    }
    FlushPending(FrameStart(k));
    pending_ = std::move(frame.bytes);
    pending_start_ = FrameStart(k);
    pending_frames_ = 1;
  }

  void FlushPending(int64_t next_start) {
    if (pending_frames_ == 0) return;
    gif::SetFrameDelay(pending_, int(std::clamp<int64_t>(next_start - pending_start_, 0, gif::kMaxDelay)));
    Write(pending_);
    progress_.written += pending_frames_;
    pending_frames_ = 0;
    Report();
  }

  void Write(const std::vector<uint8_t>& bytes) {
    if (sink_) sink_(bytes.data(), bytes.size());
  }

  void Report() {
    if (options_.progress) options_.progress(progress_);
  }

  const GifWriterOptions options_;
  const GifSink sink_;
  const size_t pixels_;
  BufferPool sources_;  // BGRA frames
  BufferPool indices_;  // mapped frames
  const size_t threads_;
  const size_t in_flight_;  // frames queued at most in each stage
  std::atomic<bool> cancelled_{false};
  bool broken_ = false;
  bool finished_ = false;
  GifProgress progress_;

  // First pass.
  PixelOrder order_ = PixelOrder::kBgra;  // of every frame, when they are read again
  bool saw_transparency_ = false;
  std::promise<bool> first_colours_;  // whether the first frame has too many to keep all
  std::shared_future<bool> many_colours_ = first_colours_.get_future().share();
  std::deque<Counter> counters_;
  std::unique_ptr<gif::FrameSpool> spool_;
  Buffer last_spooled_;
  std::deque<std::future<void>> counting_;
  std::deque<std::future<void>> spooling_;

  // Second pass.
  bool second_pass_ = false;
  gif::StreamHeader header_;
  bool alpha_ = false;
  int spare_index_ = gif::kNoTransparency;
  std::unique_ptr<gif::FrameMapper> band_mapper_;       // every band but the last
  std::unique_ptr<gif::FrameMapper> last_band_mapper_;  // the last, which may be shorter
  size_t bands_ = 0;
  size_t last_bands_at_once_ = 1;
  std::vector<std::shared_ptr<MapJob>> gathering_;  // frames whose last band is not yet mapped
  std::mutex settle_mutex_;
  std::deque<std::shared_ptr<MapJob>> unsettled_;  // in frame order
  bool settling_ = false;
  Buffer last_source_;
  Buffer last_indices_;
  std::mutex map_failure_mutex_;
  std::exception_ptr map_failure_;
  std::deque<std::future<CodedFrame>> coded_;
  size_t coded_count_ = 0;
  std::mutex scratch_mutex_;
  std::vector<std::unique_ptr<ScratchBuffers>> scratch_;
  std::vector<uint8_t> pending_;
  int64_t pending_start_ = 0;
  size_t pending_frames_ = 0;

  // Last, so that they stop first: no task outlives what it uses. The mapping threads
  // hand frames to the workers, so they stop before them.
  std::unique_ptr<WorkerPool> workers_;
  std::unique_ptr<WorkerPool> mappers_;
  std::unique_ptr<WorkerPool> spool_stage_;
};

GifWriter::GifWriter(const GifWriterOptions& options, GifSink sink) {
  CheckOptions(options);
  impl_ = std::make_unique<Impl>(options, std::move(sink));
}

GifWriter::~GifWriter() = default;

void GifWriter::Add(const uint8_t* pixels, size_t size, PixelOrder order) { impl_->Add(pixels, size, order); }

void GifWriter::Finish() { impl_->Finish(); }

GifProgress GifWriter::progress() const { return impl_->progress(); }

}  // namespace kestrix::media
