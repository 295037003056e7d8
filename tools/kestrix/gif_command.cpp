#include "gif_command.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "CLI/CLI.hpp"
#include "command_error.h"
#include "gif_stream.h"
#include "kestrix.h"
#include "output_file.h"
#include "progress.h"
#include "quantiser.h"
#include "text.h"

namespace kxcli {

namespace {

constexpr int kMaxDelay = 65535;  // the graphic control extension's 16-bit delay
constexpr size_t kMaxThreads = 16;
constexpr double kCentisecondsPerSecond = 100.0;

// An offscreen whose pixel block, from the library's malloc, is freed with it.
class OwnedOffscreen {
 public:
  OwnedOffscreen(int width, int height) {
    const Rect size{0, 0, width, height};
    if (newOffscreen(&o_, &size) != 0) throw WorkError("no memory for a frame of " + std::to_string(width) + "x" +
                                                       std::to_string(height));
  }
  ~OwnedOffscreen() { std::free(o_.bits); }
  OwnedOffscreen(const OwnedOffscreen&) = delete;
  OwnedOffscreen& operator=(const OwnedOffscreen&) = delete;
  Offscreen* get() { return &o_; }

 private:
  Offscreen o_{};
};

// Frame k's start in hundredths of a second; rounding each start rather than each delay
// keeps a 15 fps animation from drifting.
int64_t FrameStart(size_t k, const GifOptions& options) {
  if (options.delay >= 0) return int64_t(k) * options.delay;
  return std::llround(double(k) * kCentisecondsPerSecond / options.fps);
}

// Palette mapping writes destination row height - 1 - r from source row r, for frames
// stored bottom row first; these frames are top row first, so they go in turned over.
void TurnOver(const std::vector<uint8_t>& frame, int width, int height, std::vector<uint8_t>& out) {
  const size_t row = size_t(width) * 4;
  for (int y = 0; y < height; ++y)
    std::memcpy(out.data() + size_t(height - 1 - y) * row, frame.data() + size_t(y) * row, row);
}

// Inside the changed rectangle, pixels that equal the frame shown before become the
// transparent index: the old pixel shows through, and long runs of one index code short.
void MaskUnchanged(const Offscreen& frame, const Offscreen& shown, const Rect& area, uint8_t index,
                   Offscreen& masked) {
  for (int y = area.top; y < area.bottom; ++y) {
    const uint8_t* now = frame.bits + size_t(y) * size_t(frame.rowBytes);
    const uint8_t* before = shown.bits + size_t(y) * size_t(shown.rowBytes);
    uint8_t* out = masked.bits + size_t(y) * size_t(masked.rowBytes);
    for (int x = area.left; x < area.right; ++x) out[x] = now[x] == before[x] ? index : now[x];
  }
}

// Runs work(i) for i in 0..count-1 on all cores; the first exception is passed on
// once every thread has stopped.
size_t WorkerCount() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads); }

void ForEachInParallel(size_t count, const std::function<void(size_t)>& work) {
  const size_t threads = WorkerCount();
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto run = [&] {
    for (size_t i; (i = next++) < count;) {
      try {
        work(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        next = count;
      }
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < std::min(threads, count); ++t) pool.emplace_back(run);
  run();
  for (auto& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

// One frame of the stream: its mapped pixels, when it starts, and the rectangle that
// changed since the frame shown before it (kept frames only).
struct MappedFrame {
  std::unique_ptr<OwnedOffscreen> pixels;
  int64_t start = 0;
  Rect area{};
};

}  // namespace

std::vector<uint8_t> EncodeAnimation(FrameSet& set, const GifOptions& options) {
  const bool alpha = options.transparency != Transparency::kNone;
  const size_t pixels = size_t(set.width) * size_t(set.height);

  // Colours are counted in parts, one for each thread, then added up.
  std::vector<Quantiser> parts(std::clamp<size_t>(WorkerCount(), 1, set.frames.size()));
  ForEachInParallel(parts.size(), [&](size_t part) {
    for (size_t k = part; k < set.frames.size(); k += parts.size())
      parts[part].Add(set.frames[k].data(), pixels, alpha);
  });
  Quantiser& quantiser = parts[0];
  for (size_t part = 1; part < parts.size(); ++part) quantiser.Merge(parts[part]);
  // One index is kept back for transparency: for the frames' own transparent pixels,
  // or else for the unchanged pixels of changed rectangles. A source whose colours fit
  // the palette exactly keeps them all, and gives up the masking when none is left.
  const bool exact = !alpha && quantiser.ExactColoursFit(options.colours);
  const Palette palette = quantiser.Build(options.colours - (exact ? 0 : 1));
  const std::vector<uint8_t> inverse = quantiser.InverseTable(palette);
  const bool spare_index = palette.colours.size() < options.colours;
  const int transparent_index = spare_index ? int(palette.colours.size()) : kNoTransparency;

  StreamHeader header;
  header.width = set.width;
  header.height = set.height;
  const size_t table_colours = palette.colours.size() + (spare_index ? 1 : 0);
  header.depth = DepthForColours(table_colours);
  header.palette = palette.Entries(table_colours);
  header.loops = options.loops;
  header.background = alpha ? uint8_t(transparent_index) : 0;
  header.comment = options.comment;

  // With transparent pixels of their own, a changed rectangle drawn over the last
  // frame would let that frame show through where pixels became transparent, so such
  // animations are written whole, each frame clearing its area before the next.
  const bool diff = options.diff && !alpha;
  const bool mask = diff && spare_index;
  const int disposal = alpha ? kDisposalRestoreBackground : kDisposalKeep;
  const int plain_transparency = alpha ? transparent_index : kNoTransparency;
  const Rect whole{0, 0, set.width, set.height};
  Progress progress("encoding", set.frames.size() * 2, options.quiet);

  // Palette mapping: each frame on its own.
  std::vector<MappedFrame> mapped(set.frames.size());
  ForEachInParallel(set.frames.size(), [&](size_t k) {
    std::vector<uint8_t> turned(pixels * 4);
    TurnOver(set.frames[k], set.width, set.height, turned);
    std::vector<uint8_t>().swap(set.frames[k]);  // its pixels are no longer needed
    mapped[k].pixels = std::make_unique<OwnedOffscreen>(set.width, set.height);
    mapped[k].start = FrameStart(k, options);
    int32_t alpha_flag = 0;
    gifCopy(turned.data(), set.width * 4, mapped[k].pixels->get(), header.palette.data(), 0, &alpha_flag,
            int32_t(options.transparency), int16_t(alpha ? transparent_index : 0), inverse.data(),
            options.dither ? 1 : 0);
    progress.Step();
  });

  // Frame differencing: a frame that repeats the one before only lengthens it.
  std::vector<size_t> kept = {0};
  mapped[0].area = whole;
  for (size_t k = 1; k < mapped.size(); ++k) {
    Offscreen* last = mapped[kept.back()].pixels->get();
    if (CompareOffscreens(mapped[k].pixels->get(), last)) continue;
    if (diff)
      SmallestDifferentRect(last, mapped[k].pixels->get(), &mapped[k].area);
    else
      mapped[k].area = whole;
    kept.push_back(k);
  }
  const int64_t end = FrameStart(mapped.size(), options);

  // Coding: each kept frame into a run of its own.
  std::vector<std::unique_ptr<GifStream>> coded(kept.size());
  ForEachInParallel(kept.size(), [&](size_t i) {
    const MappedFrame& frame = mapped[kept[i]];
    const int64_t next = i + 1 < kept.size() ? mapped[kept[i + 1]].start : end;
    const int delay = int(std::clamp<int64_t>(next - frame.start, 0, kMaxDelay));
    auto run = std::make_unique<GifStream>(set.width, set.height, header.depth);
    run->AddFrame(*frame.pixels->get(), &frame.area, delay, disposal, plain_transparency);
    if (mask && i > 0) {
      // Masking pays where the unchanged pixels form runs; where error diffusion has
      // stirred them it can cost more than it saves, so the shorter coding is kept.
      OwnedOffscreen masked(set.width, set.height);
      MaskUnchanged(*frame.pixels->get(), *mapped[kept[i - 1]].pixels->get(), frame.area,
                    uint8_t(transparent_index), *masked.get());
      auto masked_run = std::make_unique<GifStream>(set.width, set.height, header.depth);
      masked_run->AddFrame(*masked.get(), &frame.area, delay, disposal, transparent_index);
      if (masked_run->size() < run->size()) run = std::move(masked_run);
    }
    coded[i] = std::move(run);
    progress.Step();
  });
  progress.Finish();

  GifStream stream(header);
  for (const auto& run : coded) stream.Append(*run);
  return stream.Finish();
}

void AddGifCommand(CLI::App& app, std::function<void()>& action) {
  auto* gif = app.add_subcommand("gif", "Make an animated GIF from image files or raw frames on standard input");
  gif->footer(
      "Examples:\n"
      "  kestrix gif -o anim.gif frame1.png frame2.png frame3.png\n"
      "  ffmpeg -i clip.mp4 -f rawvideo -pix_fmt bgra - | kestrix gif --raw 640x360 --fps 15 -o clip.gif -");
  struct Args {
    std::vector<std::string> inputs;
    std::string output;
    std::string raw;
    std::string pix_fmt = "bgra";
    std::string dither = "none";
    std::string transparency = "none";
    int colours = 256;
    bool no_diff = false;
    GifOptions options;
  };
  auto args = std::make_shared<Args>();
  gif->add_option("inputs", args->inputs, "Image files (PNG), one a frame; with --raw, one file of frames or - for standard input")
      ->required();
  gif->add_option("-o,--output", args->output, "The GIF to write, or - for standard output")->required();
  gif->add_option("--raw", args->raw, "Input is raw frames of WIDTHxHEIGHT pixels, 4 bytes each");
  gif->add_option("--pix-fmt", args->pix_fmt, "Byte order of raw pixels")
      ->check(CLI::IsMember({"bgra", "rgba"}))
      ->default_str("bgra");
  auto* fps = gif->add_option("--fps", args->options.fps, "Frames per second, above 0 and at most 100")
                  ->check(CLI::Range(0.01, 100.0))
                  ->default_str("10");
  gif->add_option("--delay", args->options.delay, "Delay of each frame in hundredths of a second")
      ->check(CLI::Range(0, kMaxDelay))
      ->excludes(fps);
  gif->add_option("--loop", args->options.loops, "Loop count: 0 repeats without end, 1 plays once")
      ->check(CLI::Range(0, 65535))
      ->default_str("0");
  gif->add_option("--colors", args->colours, "Palette size, 2 to 256")->check(CLI::Range(2, 256))->default_str("256");
  gif->add_option("--dither", args->dither, "Error diffusion of the colour error")
      ->check(CLI::IsMember({"none", "diffusion"}))
      ->default_str("none");
  gif->add_option("--transparency", args->transparency,
                  "Pixels with alpha below 128 become transparent: threshold, or dithered with the alpha error "
                  "diffused")
      ->check(CLI::IsMember({"none", "threshold", "dithered"}))
      ->default_str("none");
  gif->add_option("--comment", args->options.comment, "A comment stored in the GIF");
  gif->add_flag("--no-diff", args->no_diff, "Write every frame whole instead of only the rectangle that changed");
  gif->add_flag("-q,--quiet", args->options.quiet, "No progress bar");

  gif->callback([gif, args, &action] {
    args->options.colours = size_t(args->colours);
    args->options.dither = args->dither == "diffusion";
    args->options.diff = !args->no_diff;
    args->options.transparency = args->transparency == "threshold" ? Transparency::kThreshold
                                 : args->transparency == "dithered" ? Transparency::kDithered
                                                                    : Transparency::kNone;
    if (args->raw.empty() && gif->count("--pix-fmt") != 0) throw UsageError("--pix-fmt needs --raw");
    if (!args->raw.empty() && args->inputs.size() != 1)
      throw UsageError("--raw reads one input: a file of frames, or - for standard input");
    if (args->raw.empty() && std::find(args->inputs.begin(), args->inputs.end(), "-") != args->inputs.end())
      throw UsageError("frames from standard input need --raw WIDTHxHEIGHT");
    action = [args] {
      FrameSet set;
      if (args->raw.empty()) {
        set = ReadImageFrames(args->inputs, args->options.quiet);
      } else {
        const auto [w, h] = ParseSize(args->raw, "--raw", kMaxFrameSide);
        set = ReadRawFrames(args->inputs[0], w, h, args->pix_fmt == "rgba" ? PixelOrder::kRgba : PixelOrder::kBgra,
                            args->options.quiet);
      }
      OutputFile out(args->output);
      const std::vector<uint8_t> gif_bytes = EncodeAnimation(set, args->options);
      out.Write(gif_bytes.data(), gif_bytes.size());
      out.Commit();
    };
  });
}

}  // namespace kxcli
