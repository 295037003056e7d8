// GifWriter: an animated GIF written as its frames arrive, one at a time.
//
//   GifWriterOptions options;
//   options.width = 640, options.height = 360, options.fps = 15;
//   GifWriter writer(options, [&](const uint8_t* data, size_t size) { file.write(data, size); });
//   while (reading) writer.Add(frame, frame_bytes);   // BGRA (or RGBA), top row first
//   writer.Finish();                                   // the rest of the stream, then the trailer
//
// The palette is made from the colours of every frame: frames are counted as they are
// added and kept in a compact spool file, and Finish maps, codes and writes them. A
// caller that can give its frames again (raw frames in a file) sets reread instead, and
// no spool is kept: the second pass reads the frames from the caller, as a second run
// over the same file would. With
// paletteFrames N, each scene's palette comes from its first N frames only, and every
// frame of the scene after those is mapped, coded and written while the next ones are
// added (a new scene's first N are held again until its palette is made). Memory stays a few
// frames a thread either way, however long the clip.
//
// Work runs on threads of the writer's own: Add returns once the frame is copied and
// queued, so reading the next frame overlaps mapping and coding. The sink, the
// progress callback and waiting are called only on the thread that calls Add or
// Finish, inside those calls, the sink in stream order; so a caller that holds a lock
// (a Python binding holding the interpreter lock) can let it go around Add and Finish
// and take it back inside them. Writers share nothing: several can run at once on
// several threads.
//
// Every failure a caller can cause throws kestrix::media::Error: kArgument for options
// (a GifOptionError) or frames out of range, kSystem for the spool file, kFormat when
// the library refuses a piece. An exception from the sink passes through unchanged. After any exception the
// writer can only be destroyed.
#ifndef KESTRIX_MEDIA_GIF_WRITER_H
#define KESTRIX_MEDIA_GIF_WRITER_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestrix/media/error.h"

namespace kestrix::media {

enum class GifDither {
  kNone,       // nearest colours: flat tones and hard edges in smooth areas
  kOrdered,    // a fixed threshold pattern: stable, but visibly patterned
  kDiffusion,  // error diffusion over what changed; unchanged pixels keep their colour
};

enum class GifTransparency {
  kNone,       // alpha is dropped: pixels are blended onto the background colour
  kThreshold,  // pixels with alpha below alphaThreshold become transparent
  kDithered,   // transparency error-diffused from the alpha
};

enum class PixelOrder { kBgra, kRgba };

// The words the command and the Python module take for each choice ("--dither none",
// dither="none"), in the order their help lists them.
template <typename T>
struct GifWord {
  const char* word;
  T value;
};
inline constexpr GifWord<GifDither> kGifDitherWords[] = {
    {"none", GifDither::kNone}, {"ordered", GifDither::kOrdered}, {"diffusion", GifDither::kDiffusion}};
inline constexpr GifWord<GifTransparency> kGifTransparencyWords[] = {
    {"none", GifTransparency::kNone}, {"threshold", GifTransparency::kThreshold},
    {"dithered", GifTransparency::kDithered}};

// The word for a choice, or "" for a value the table does not hold.
template <typename T, size_t N>
constexpr const char* GifWordFor(const GifWord<T> (&words)[N], T value) {
  for (const GifWord<T>& w : words)
    if (w.value == value) return w.word;
  return "";
}

// Frames counted so far: added by the caller, and written to the sink (a frame that
// repeats the one before counts as written when the frame it lengthens is).
struct GifProgress {
  size_t added = 0;
  size_t written = 0;
};

// The defaults here are the command's and the Python module's; each range is checked
// by CheckGifOptions and stated by GifOptionRange.
// Threads kept for writers (GifWriterOptions::workers): made once by a program that writes
// many clips, so that each writer takes idle threads rather than start its own.
class WorkerThreads;
std::shared_ptr<WorkerThreads> MakeWorkerThreads();

struct GifWriterOptions {
  static constexpr size_t kMaxThreads = 16;

  int width = 0;
  int height = 0;
  double fps = 10;
  std::optional<int> delay;    // hundredths of a second a frame; none: from fps
  int colours = 256;           // palette size
  GifDither dither = GifDither::kDiffusion;
  GifTransparency transparency = GifTransparency::kThreshold;
  int alphaThreshold = 128;    // under kThreshold
  int background[3] = {0, 0, 0};  // red, green, blue under kNone
  bool diff = true;            // code only the rectangle that changed
  int lossy = 0;               // 0 lossless; up to 100, more error allowed for fewer bytes
  // The GIF in at most this many bytes: the highest quality that fits is chosen by trial
  // encodes of every frame (the lossy level first, then fewer colours) before the frames
  // are written. Needs every frame first: not with paletteFrames, and lossy stays 0.
  std::optional<uint64_t> maxSize;
  int loops = 0;               // 0 repeats without end, 1 plays once
  std::string comment;         // stored in a comment extension; empty: none
  std::optional<size_t> paletteFrames;  // each scene's palette from its first N frames; none: every frame
  std::filesystem::path spoolFolder;  // where the spool file goes; empty: the system's temporary folder
  size_t threads = 0;          // 0: one a processor the process may use, up to kMaxThreads
  std::shared_ptr<WorkerThreads> workers;  // where the writer's threads come from; empty: its own
// Gives frame k (from 0) again, size bytes, exactly as it was added and in the same
  // pixel order as every frame; false when the frame is no longer there. Called on the
  // thread that calls Add or Finish, in frame order (with maxSize, once more for each
  // trial encode); an exception from it passes through unchanged. Empty: frames are
  // spooled.
  std::function<bool(size_t k, uint8_t* pixels, size_t size)> reread;
  std::function<void(const GifProgress&)> progress;  // may be empty
  // Called on the thread that calls Add or Finish, about every 50 ms while it waits for
  // the writer's threads, so that a caller can answer a signal; may throw to stop the
  // writer, as the sink may. May be empty.
  std::function<void()> waiting;
};

// The threads a writer with threads 0 runs: one a processor the process may use, up to
// kMaxThreads. A shell that works ahead of the writer (decoding its frames) takes as many.
size_t DefaultGifThreads();

// The options CheckGifOptions checks, for a shell to name in its own words.
enum class GifOption {
  kWidth,
  kHeight,
  kFps,
  kDelay,
  kColours,
  kAlphaThreshold,
  kBackground,
  kLoops,
  kPaletteFrames,
  kThreads,
  kLossy,
  kMaxSize,
};

// The values an option takes, in words ("2 to 256", "above 0, at most 100"), for help
// and messages.
std::string GifOptionRange(GifOption option);

// An option out of its range (kArgument). The message names the option and its range.
class GifOptionError : public Error {
 public:
  GifOptionError(GifOption option, const std::string& message)
      : Error(ErrorKind::kArgument, message), option_(option) {}
  GifOption option() const noexcept { return option_; }

 private:
  GifOption option_;
};

// Throws GifOptionError for the first option out of its range; GifWriter's constructor
// calls it, and a shell may call it first to refuse a command line before any work.
void CheckGifOptions(const GifWriterOptions& options);

// Receives the stream's bytes in order; may throw to stop the writer.
using GifSink = std::function<void(const uint8_t* data, size_t size)>;

// What maxSize chose, and the GIF's size with it.
struct GifSizeChoice {
  int lossy = 0;
  int colours = 0;
  uint64_t bytes = 0;
  GifDither dither = GifDither::kDiffusion;  // the one asked for, or none where that came nearer
};

class GifWriter {
 public:
  // Checks the options (kArgument); nothing is written yet.
  GifWriter(const GifWriterOptions& options, GifSink sink);
  // Without Finish, the stream stays unfinished: queued work is dropped, no trailer.
  ~GifWriter();
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;

  // Adds a frame of width x height pixels of 4 bytes, rows without gaps, top row first;
  // size must be width * height * 4. The pixels are copied: the buffer is free again
  // when Add returns.
  void Add(const uint8_t* pixels, size_t size, PixelOrder order = PixelOrder::kBgra);

  // As Add, for frames placed by time (FrameTimeline): the frame shows from start
  // hundredths of a second, later than the frame before. A writer's frames all come
  // through Add, or all through AddAt and then FinishAt; fps and delay are not used.
  void AddAt(int64_t start, const uint8_t* pixels, size_t size, PixelOrder order = PixelOrder::kBgra);

  // Writes what is left and the trailer. At least one frame must have been added.
  void Finish();
  // As Finish, the last frame shown until end hundredths (no earlier than its start).
  void FinishAt(int64_t end);

  GifProgress progress() const;

  // After Finish with maxSize: what was chosen. Where even the smallest setting gives
  // more than maxSize bytes, Finish throws kFormat naming that size, before any frame
  // is written.
  std::optional<GifSizeChoice> sizeChoice() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrix::media

#endif
