// The streaming writer: frames taken in (bgra_frames), counted and spooled (first_pass),
// a palette chosen (stream_palette), then mapped and coded (mapping_pipeline,
// frame_coder) and written in order (ordered_sink). This file joins the parts and keeps
// the caller's side: options, the frames' intake and the progress.
#include "kestrix/media/gif_writer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>

#include "bgra_frames.h"
#include "buffer_pool.h"
#include "first_pass.h"
#include "frame_coder.h"
#include "frame_spool.h"
#include "gif_pieces.h"
#include "kestrix/media/error.h"
#include "mapping_pipeline.h"
#include "ordered_sink.h"
#include "size_search.h"
#include "platform/file_calls.h"
#include "platform/processors.h"
#include "scene_cuts.h"
#include "stream_palette.h"
#include "worker_pool.h"

namespace kestrix::media {

namespace {

constexpr size_t kMaxThreads = GifWriterOptions::kMaxThreads;
// Frames queued in each stage: two a worker, so none waits for work, but for large
// frames no more than this many bytes of frames and their indices.
constexpr size_t kInFlightBytes = size_t(96) << 20;
constexpr size_t kLeastInFlight = 4;
constexpr size_t kCounters = 4;  // colour counters at most, each on a thread of its own
// Each counter's hash grows with the colours it sees, up to a bound of its own, so more
// counters hold more memory on a clip of many colours. A frame of fewer pixels than this
// is counted in little time, and its colours by one counter: the palette is the same
// however they are split.
constexpr size_t kPixelsPerCounter = size_t(1) << 14;
constexpr size_t kHandedOnPixels = size_t(1) << 12;
// A scene's own colour table is worth its bytes where the stream's palette leaves at
// least this much more squared error on the scene's colours (1 dB), and the table is at
// most this share of a frame's pixels: each frame of the scene carries it.
constexpr double kLeastTableGain = 1.26;
constexpr double kMostTableShare = 0.05;

using gif::Buffer;
using gif::kBytesPerPixel;
using gif::kOpaque;

[[noreturn]] void BadArgument(const std::string& message) { throw Error(ErrorKind::kArgument, message); }

gif::Dither MapperDither(GifDither d) {
  switch (d) {
    case GifDither::kNone: return gif::Dither::kNone;
    case GifDither::kOrdered: return gif::Dither::kOrdered;
    case GifDither::kDiffusion: break;
  }
  return gif::Dither::kDiffusion;
}

size_t Counters(size_t threads, size_t pixels) {
  return std::clamp<size_t>(pixels / kPixelsPerCounter, 1, std::min(threads, kCounters));
}

// The caller's count, else one a processor the process may use; frames worked on the
// caller's thread (kHandedOnPixels) need no count of the processors, which takes reads of
// the system's files.
size_t ThreadsFor(const GifWriterOptions& options, size_t pixels) {
  if (options.threads) return options.threads;
  if (pixels < kHandedOnPixels) return 1;
  return DefaultGifThreads();
}

std::unique_ptr<gif::FrameSpool> SpoolFor(const GifWriterOptions& options, size_t threads) {
  if (options.reread) return nullptr;  // the caller gives the frames again: no spool
  std::filesystem::path folder = options.spoolFolder;
  if (folder.empty()) {
    if (const int error = platform::Files().temporary_folder(&folder))
      ThrowSystemError("the temporary folder " + folder.string() + " for the spool file", error);
  }
  return std::make_unique<gif::FrameSpool>(folder, options.width, options.height, threads, gif::BestSpoolCodec(),
                                           gif::kSpoolStoredUpTo);
}

}  // namespace

class GifWriter::Impl {
 public:
  Impl(const GifWriterOptions& options, GifSink sink)
      : options_(options),
        pixels_(size_t(options.width) * size_t(options.height)),
        sources_([bytes = pixels_ * kBytesPerPixel] { return new uint8_t[bytes]; }),
        threads_(ThreadsFor(options, pixels_)),
        in_flight_(std::clamp<size_t>(kInFlightBytes / (pixels_ * (kBytesPerPixel + 1)), kLeastInFlight,
                                      2 * threads_ + 2)),
        sink_(std::move(sink), options.delay, options.fps, [this](size_t frames) {
          progress_.written += frames;
          Report();
        }) {
    BeginPass(0);
  }

  ~Impl() { cancelled_ = true; }

  void Add(const uint8_t* pixels, size_t size, PixelOrder order, std::optional<int64_t> start) {
    Usable();
    CheckStart(start);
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
      if (start) {
        sink_.TimeNext(*start);
        last_start_ = *start;
      }
      const size_t k = progress_.added++;
      const bool cut = cuts_.Add(frame.get(), last_added_.get());
      last_added_ = frame;
      if (cut) scene_first_ = k;
      // A scene that begins while frames stream straight through is counted again.
      if (cut && !first_pass_) BeginPass(k);
      if (first_pass_) {
        if (cut && k != pass_first_) EndPassScene();
        if (k == pass_first_ || cut) pass_scenes_.push_back(PassScene{k, {}, {}});
        first_pass_->Add(frame, k - pass_first_, opaque);
        if (k + 1 - scene_first_ == options_.paletteFrames) EndPass();
      } else {
        Encode(frame);
      }
      WriteReady();
      Report();
    });
  }

  void Finish(std::optional<int64_t> end) {
    Usable();
    if (progress_.added == 0) BadArgument("no frame was added to the GIF");
    if (end.has_value() != timed_) BadArgument("frames added with AddAt end with FinishAt, and only they");
    Guarded([&] {
      if (first_pass_) EndPass();
      while (pipeline_->Queued() != 0) WriteNext();
      sink_.Finish(progress_.added, end);
      sink_.Write(gif::TrailerBytes());
      finished_ = true;
      Report();
    });
  }

  GifProgress progress() const { return progress_; }
  std::optional<GifSizeChoice> sizeChoice() const { return size_choice_; }

 private:
  // The scenes of the pass: where each begins, its sample, and, once it ended, its own
  // palette (none for the only scene of the first pass, whose is the stream's).
  struct PassScene {
    size_t first;
    gif::SceneSample sample;
    std::optional<gif::StreamPalette> palette;
  };

  // Frames come all by time or all by rate, in order of their starts.
  void CheckStart(std::optional<int64_t> start) {
    if (progress_.added == 0) timed_ = start.has_value();
    if (start.has_value() != timed_) BadArgument("a GIF's frames are all added with AddAt, or none");
    if (start && (*start < 0 || (progress_.added != 0 && *start <= last_start_)))
      BadArgument("the frame's start " + std::to_string(*start) + " is not after the frame before");
  }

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
    Buffer frame = sources_.Take();
    const uint8_t least_alpha = gif::CopyAsBgra(in, order, frame.get(), pixels_);
    if (options_.transparency != GifTransparency::kNone) {
      opaque = least_alpha == kOpaque;
      const uint8_t threshold =
          options_.transparency == GifTransparency::kThreshold ? options_.alphaThreshold : uint8_t(kOpaque);
      if (least_alpha < threshold) saw_transparency_ = true;
      return frame;
    }
    opaque = true;
    gif::Flatten(frame.get(), pixels_, least_alpha, options_.background);
    return frame;
  }

  // Frame k as Convert made it when it was added, from the caller's reread.
  Buffer Reread(size_t k) {
    Buffer frame = sources_.Take();
    if (!options_.reread(k, frame.get(), pixels_ * kBytesPerPixel))
      throw Error(ErrorKind::kFormat, "frame " + std::to_string(k + 1) +
                                          " could not be read again: the frames changed while the GIF was made");
    // BGRA frames that keep their alpha are used as given: no pass over them.
    const bool flatten = options_.transparency == GifTransparency::kNone;
    if (order_ == PixelOrder::kBgra && !flatten) return frame;
    const uint8_t least_alpha = gif::CopyAsBgra(frame.get(), order_, frame.get(), pixels_);
    if (flatten) gif::Flatten(frame.get(), pixels_, least_alpha, options_.background);
    return frame;
  }

  // Frames from k on counted, and spooled unless the caller rereads them.
  void BeginPass(size_t k) {
    first_pass_ = std::make_unique<gif::FirstPass>(options_.width, options_.height, gif::AlphaRuleFor(options_),
                                                   Counters(threads_, pixels_), in_flight_,
                                                   SpoolFor(options_, threads_), StageThreads(1), options_.workers,
                                                   cancelled_, options_.waiting);
    pass_first_ = k;
    pass_scenes_.clear();
  }

  // A scene of the pass ended: its own palette made, its colours kept for the stream's
  // palette while there is none.
  void EndPassScene() {
    gif::ColourCounter colours = first_pass_->EndScene();
    PassScene& scene = pass_scenes_.back();
    scene.sample = cuts_.TakeEnded();
    if (!stream_) pass_total_.Merge(colours);
    scene.palette = ScenePalette(std::move(colours));
  }

  // A scene's own palette keeps an index for transparency once a frame had a
  // transparent pixel; one made before that, and left without a spare index, is not
  // used when the stream turns out to have them.
  gif::StreamPalette ScenePalette(gif::ColourCounter colours) const {
    return gif::ChooseScenePalette(std::move(colours), options_,
                                   options_.transparency != GifTransparency::kNone && saw_transparency_);
  }

  // The palettes from what was counted (the stream's, with the header, after the first
  // pass), then every frame of the pass into the second pass, from the spool or from the
  // caller, each scene with the palette that serves it best.
  void EndPass() {
    gif::ColourCounter last = first_pass_->TakeColours();
    PassScene& ending = pass_scenes_.back();
    ending.sample = cuts_.Current();
    if (!stream_) {
      if (pass_scenes_.size() > 1) {
        pass_total_.Merge(last);
        ending.palette = ScenePalette(std::move(last));
        last = std::move(pass_total_);
      }
      StartStream(std::move(last));
    } else {
      ending.palette = ScenePalette(std::move(last));
    }
    size_t k = pass_first_, scene = 0;
    ReplayFrames([&](const Buffer& frame) {
      if (scene < pass_scenes_.size() && pass_scenes_[scene].first == k) UseScenePalette(pass_scenes_[scene++]);
      ++k;
      Encode(frame);
      WriteReady();
    });
    // Frames after the sample go straight to the second pass; the spool is done with.
    first_pass_.reset();
  }

  // The stream's palette, its header, and the pipeline that maps to it. With maxSize,
  // trial passes over every frame first choose the lossy level and the colours.
  void StartStream(gif::ColourCounter counted) {
    int colours = options_.colours;
    lossy_ = options_.lossy;
    dither_ = options_.dither;
    if (options_.maxSize) {
      size_choice_ =
          gif::ChooseForSize(*options_.maxSize, colours, options_.dither, [&](int level, int count, GifDither dither) {
            return TrialEncode(gif::ColourCounter(counted), level, count, dither);
          });
      lossy_ = size_choice_->lossy, colours = size_choice_->colours, dither_ = size_choice_->dither;
    }
    stream_ = PaletteFor(std::move(counted), colours);
    pipeline_ = PipelineFor(*stream_, lossy_, dither_);
    sink_.Write(gif::HeaderBytes(stream_->header));
  }

  // A scene takes a colour table of its own where its palette is enough closer to its
  // colours than the stream's, and the table small beside its frames; else the stream's
  // palette goes on, the scene's frames mapped as one with the frames before. Across a
  // change, pixels the source left as they were show through the spare index, where the
  // frames have no transparency of their own to give it.
  void UseScenePalette(const PassScene& scene) {
    const bool local = scene.palette && PaysForTable(scene);
    if (!local && !local_) return;
    const gif::StreamPalette& palette = local ? *scene.palette : *stream_;
    const int see_through = stream_->alpha ? gif::kNoTransparency : palette.spareIndex;
    gif::FrameCoder coder(options_.width, options_.height, palette.header.depth, options_.diff, stream_->alpha,
                          palette.spareIndex, local ? palette.header.palette : std::vector<uint8_t>{},
                          see_through != gif::kNoTransparency);
    pipeline_->UsePalette(palette.colours, ErrorShare(palette, scene.sample, dither_),
                          stream_->alpha ? palette.spareIndex : gif::kNoTransparency,
                          std::move(coder), see_through, LossyFor(palette, lossy_));
    local_ = local;
  }

  // A size asked for is met with one palette, which the trials chose: no tables of
  // scenes' own then.
  bool PaysForTable(const PassScene& scene) const {
    if (options_.maxSize) return false;
    if (stream_->alpha && scene.palette->spareIndex == gif::kNoTransparency) return false;
    const size_t table_bytes = size_t(3) << scene.palette->header.depth;
    if (double(table_bytes) > kMostTableShare * double(pixels_)) return false;
    return scene.sample.ErrorWith(stream_->colours) > kLeastTableGain * scene.sample.ErrorWith(scene.palette->colours);
  }

  gif::StreamPalette PaletteFor(gif::ColourCounter counted, int colours) const {
    GifWriterOptions options = options_;
    options.colours = colours;
    return gif::ChooseStreamPalette(std::move(counted), options, saw_transparency_);
  }

  std::unique_ptr<gif::MappingPipeline> PipelineFor(const gif::StreamPalette& palette, int lossy, GifDither dither) {
    const gif::AlphaRule rule = palette.alpha ? gif::AlphaRuleFor(options_) : gif::AlphaRule{};
    const int transparent = palette.alpha ? palette.spareIndex : gif::kNoTransparency;
    gif::FrameCoder coder(options_.width, options_.height, palette.header.depth, options_.diff, palette.alpha,
                          palette.spareIndex);
    return std::make_unique<gif::MappingPipeline>(palette.colours, options_.width, options_.height,
                                                  MapperDither(dither),
                                                  ErrorShare(palette, pass_scenes_.front().sample, dither), rule,
                                                  transparent,
                                                  std::move(coder), StageThreads(threads_), options_.workers,
                                                  cancelled_, options_.waiting, LossyFor(palette, lossy));
  }

  // How much of its error the diffusion passes on in frames of the scene sampled, mapped
  // to palette.
  int ErrorShare(const gif::StreamPalette& palette, const gif::SceneSample& sample, GifDither dither) const {
    if (MapperDither(dither) != gif::Dither::kDiffusion) return gif::kWholeError;
    return sample.ErrorShare(palette.colours);
  }

  std::optional<gif::LossyMapper> LossyFor(const gif::StreamPalette& palette, int lossy) const {
    std::optional<gif::LossyMapper> mapper;
    if (lossy > 0) mapper.emplace(palette.colours, options_.width, options_.height, lossy, palette.spareIndex);
    return mapper;
  }

  // Every frame of the pass so far, in order, from the caller or the spool.
  template <typename F>
  void ReplayFrames(F each) {
    if (options_.reread) {
      for (size_t k = pass_first_; k < progress_.added; ++k) each(Reread(k));
      return;
    }
    Buffer previous;
    for (;;) {
      Buffer frame = sources_.Take();
      if (!first_pass_->Replay(frame.get(), previous.get())) break;
      each(frame);
      previous = frame;
    }
  }

  // The GIF's bytes with the frames so far at a lossy level and a palette size, coded
  // and counted but not written, and their error; the spool is rewound for the next
  // pass. Every frame but a repeat is written whole, whatever its delay.
  gif::Trial TrialEncode(gif::ColourCounter counted, int lossy, int colours, GifDither dither) {
    const gif::StreamPalette palette = PaletteFor(std::move(counted), colours);
    gif::BlockError error(palette.colours, options_.width, options_.height);  // outlives the pipeline's tasks
    const std::unique_ptr<gif::MappingPipeline> pipeline = PipelineFor(palette, lossy, dither);
    pipeline->MeasureError(&error);
    uint64_t bytes = gif::HeaderBytes(palette.header).size() + gif::TrailerBytes().size();
    const auto count = [&] {
      const gif::CodedFrame frame = pipeline->Next();
      if (!frame.repeat) bytes += frame.bytes.size();
    };
    ReplayFrames([&](const Buffer& frame) {
      pipeline->Add(frame);
      while (pipeline->Queued() > in_flight_) count();
    });
    while (pipeline->Queued() != 0) count();
    first_pass_->Rewind();
    return {bytes, error.Total()};
  }

  void Encode(const Buffer& frame) {
    pipeline_->Add(frame);
    while (pipeline_->Queued() > in_flight_) WriteNext();
  }

  // Writes the coded frames that are ready, in order, without waiting.
  void WriteReady() {
    while (pipeline_ && pipeline_->NextReady()) WriteNext();
  }

  void WriteNext() { sink_.Put(pipeline_->Next()); }

  void Report() {
    if (options_.progress) options_.progress(progress_);
  }

  // A frame smaller than kHandedOnPixels is counted, mapped and coded on the caller's
  // thread: handing it to another thread and waking it costs more than its work.
  size_t StageThreads(size_t threads) const { return pixels_ < kHandedOnPixels ? 0 : threads; }

  const GifWriterOptions options_;
  const size_t pixels_;
  gif::BufferPool<uint8_t[]> sources_;  // BGRA frames
  const size_t threads_;
  const size_t in_flight_;  // frames queued at most in each stage
  std::atomic<bool> cancelled_{false};
  bool broken_ = false;
  bool finished_ = false;
  GifProgress progress_;
  PixelOrder order_ = PixelOrder::kBgra;  // of every frame, when they are read again
  bool saw_transparency_ = false;
  std::optional<GifSizeChoice> size_choice_;
  gif::OrderedSink sink_;

  gif::SceneCuts cuts_{options_.width, options_.height};
  Buffer last_added_;  // the frame added last, which the scene cuts compare with
  std::vector<PassScene> pass_scenes_;  // of the pass
  size_t pass_first_ = 0;   // the first frame of the pass
  size_t scene_first_ = 0;  // the first frame of the scene the frame added last is in
  gif::ColourCounter pass_total_;             // the colours of the first pass's scenes ended
  std::optional<gif::StreamPalette> stream_;  // the header's palette, once written
  int lossy_ = 0;                             // the lossy level the frames are mapped at
  GifDither dither_ = GifDither::kDiffusion;  // and their dither
  bool local_ = false;                        // the frames queued now carry a table of their own

  // Last, so that they stop first: no task outlives what it uses.
  bool timed_ = false;      // frames came with their starts (AddAt)
  int64_t last_start_ = 0;  // of the frame added last, when timed
  std::unique_ptr<gif::FirstPass> first_pass_;    // until the second pass has every frame so far
  std::unique_ptr<gif::MappingPipeline> pipeline_;  // from the second pass on
};

size_t DefaultGifThreads() { return std::clamp<size_t>(platform::UsableProcessors(), 1, kMaxThreads); }

std::shared_ptr<WorkerThreads> MakeWorkerThreads() { return std::make_shared<WorkerThreads>(); }

GifWriter::GifWriter(const GifWriterOptions& options, GifSink sink) {
  CheckGifOptions(options);
  impl_ = std::make_unique<Impl>(options, std::move(sink));
}

GifWriter::~GifWriter() = default;

void GifWriter::Add(const uint8_t* pixels, size_t size, PixelOrder order) {
  impl_->Add(pixels, size, order, std::nullopt);
}

void GifWriter::AddAt(int64_t start, const uint8_t* pixels, size_t size, PixelOrder order) {
  impl_->Add(pixels, size, order, start);
}

void GifWriter::Finish() { impl_->Finish(std::nullopt); }

void GifWriter::FinishAt(int64_t end) { impl_->Finish(end); }

GifProgress GifWriter::progress() const { return impl_->progress(); }

std::optional<GifSizeChoice> GifWriter::sizeChoice() const { return impl_->sizeChoice(); }

}  // namespace kestrix::media
