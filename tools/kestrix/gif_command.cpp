#include "gif_command.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>

#include "CLI/CLI.hpp"
#include "command_error.h"
#include "kestrix/media/gif_writer.h"
#include "output.h"
#include "progress.h"
#include "text.h"

namespace kxcli {

namespace {

using kestrix::media::CheckGifOptions;
using kestrix::media::GifDither;
using kestrix::media::GifOption;
using kestrix::media::GifOptionError;
using kestrix::media::GifOptionRange;
using kestrix::media::GifProgress;
using kestrix::media::GifTransparency;
using kestrix::media::GifWriter;
using kestrix::media::GifWriterOptions;
using kestrix::media::PixelOrder;

using kestrix::media::kGifDitherWords;
using kestrix::media::kGifTransparencyWords;
template <typename T>
using Word = kestrix::media::GifWord<T>;

template <typename T, size_t N>
std::string WordFor(const Word<T> (&words)[N], T value) {
  for (const Word<T>& w : words)
    if (w.value == value) return w.word;
  return "";
}

template <typename T, size_t N>
std::vector<std::string> WordsOf(const Word<T> (&words)[N]) {
  std::vector<std::string> all;
  for (const Word<T>& w : words) all.push_back(w.word);
  return all;
}

template <typename T, size_t N>
void TakeWord(const Word<T> (&words)[N], const std::string& word, T& value) {
  for (const Word<T>& w : words)
    if (word == w.word) value = w.value;
}

// The values are taken as typed; the writer checks their ranges. A number past what its
// field holds becomes the field's nearest end, which is out of range all the same.
int WholeValue(const std::string& text, const std::string& option) {
  const std::optional<long long> value = ParseWhole(text);
  if (!value) throw UsageError(option + " " + text + ": not a whole number");
  return int(std::clamp<long long>(*value, INT_MIN, INT_MAX));
}

double NumberValue(const std::string& text, const std::string& option) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0])))
    throw UsageError(option + " " + text + ": not a number");
  return value;
}

// #RRGGBB or RRGGBB.
void ParseColour(const std::string& text, int rgb[3]) {
  const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  char* end = nullptr;
  const unsigned long value = std::strtoul(hex.c_str(), &end, 16);
  if (hex.size() != 6 || *end != '\0' || !std::isxdigit(static_cast<unsigned char>(hex[0])))
    throw UsageError("--background " + text + ": not a colour #RRGGBB");
  rgb[0] = int((value >> 16) & 0xFF), rgb[1] = int((value >> 8) & 0xFF), rgb[2] = int(value & 0xFF);
}

std::string ColourText(const int rgb[3]) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", unsigned(rgb[0]), unsigned(rgb[1]), unsigned(rgb[2]));
  return text;
}

std::string NumberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Empty strings are options not given: the writer's defaults stand.
struct Args {
  std::vector<std::string> inputs;
  std::string output;
  std::string raw;
  std::string pix_fmt = "bgra";
  std::string fps;
  std::string delay;
  std::string loops;
  std::string colours;
  std::string dither;
  std::string transparency;
  std::string background;
  std::string palette_frames;
  std::string comment;
  bool no_diff = false;
  bool strict = false;
  bool quiet = false;
  GifWriterOptions writer;
};

void ParseArgs(Args& a) {
  GifWriterOptions& o = a.writer;
  if (!a.fps.empty()) o.fps = NumberValue(a.fps, "--fps");
  if (!a.delay.empty()) o.delay = WholeValue(a.delay, "--delay");
  if (!a.loops.empty()) o.loops = WholeValue(a.loops, "--loop");
  if (!a.colours.empty()) o.colours = WholeValue(a.colours, "--colors");
  if (!a.palette_frames.empty())
    o.paletteFrames = size_t(std::max(WholeValue(a.palette_frames, "--palette-frames"), 0));
  if (!a.background.empty()) ParseColour(a.background, o.background);
  TakeWord(kGifDitherWords, a.dither, o.dither);
  TakeWord(kGifTransparencyWords, a.transparency, o.transparency);
  o.diff = !a.no_diff;
  o.comment = a.comment;
}

// The option and the value typed for each of the writer's options the command takes.
std::pair<std::string, std::string> Typed(const Args& a, GifOption option) {
  switch (option) {
    case GifOption::kFps: return {"--fps", a.fps};
    case GifOption::kDelay: return {"--delay", a.delay};
    case GifOption::kColours: return {"--colors", a.colours};
    case GifOption::kLoops: return {"--loop", a.loops};
    case GifOption::kPaletteFrames: return {"--palette-frames", a.palette_frames};
    case GifOption::kWidth:
    case GifOption::kHeight: return {"--raw", a.raw};
    default: return {};
  }
}

// The writer checks the options before any file is read, so that a value out of range
// is a usage error naming the option as typed.
void CheckAgainstWriter(const Args& a) {
  GifWriterOptions o = a.writer;
  if (a.raw.empty())
    o.width = o.height = 1;  // the size comes from the first image
  else
    std::tie(o.width, o.height) = ParseSize(a.raw, "--raw", kMaxFrameSide);
  try {
    CheckGifOptions(o);
  } catch (const GifOptionError& e) {
    const auto [option, text] = Typed(a, e.option());
    if (option.empty()) throw;
    throw UsageError(option + " " + text + ": must be " + GifOptionRange(e.option()));
  }
}

// The two bars a run shows: frames read (their count unknown on a pipe), then frames
// written, which ends at 100 % once the trailer is out.
class TwoBars {
 public:
  TwoBars(size_t images, bool quiet) : quiet_(quiet), reading_("reading", images, quiet) {}
  void Update(const GifProgress& p) {
    if (writing_)
      writing_->Set(p.written);
    else
      reading_.Set(p.added);
  }
  void StartWriting(size_t frames, size_t written) {
    reading_.Finish();
    writing_.emplace("writing", frames, quiet_);
    writing_->Set(written);
  }
  void Finish() {
    if (writing_) writing_->Finish();
  }

 private:
  bool quiet_;
  Progress reading_;
  std::optional<Progress> writing_;
};

std::string CutMessage(const RawFrameReader& reader) {
  const CutFrame& cut = *reader.cut();
  return reader.name() + " ends inside frame " + std::to_string(cut.frame) + " (" + std::to_string(cut.bytes) +
         " of " + std::to_string(reader.frameBytes()) + " bytes)";
}

void RunGif(Args& a) {
  Output out(a.output);
  GifWriterOptions o = a.writer;
  const bool from_images = a.raw.empty();
  TwoBars bars(from_images ? a.inputs.size() : 0, a.quiet);
  o.progress = [&bars](const GifProgress& p) { bars.Update(p); };
  const kestrix::media::GifSink sink = [&out](const uint8_t* data, size_t size) { out.Write(data, size); };
  std::optional<RawFrameReader> raw;  // outlives the writer, which may read frames again
  std::unique_ptr<GifWriter> writer;
  std::optional<std::string> warning;

  if (from_images) {
    ImageFrameReader images(a.inputs);
    std::vector<uint8_t> bgra;
    while (images.Next(bgra, o.width, o.height)) {
      if (!writer) writer = std::make_unique<GifWriter>(o, sink);
      writer->Add(bgra.data(), bgra.size());
      std::vector<uint8_t>().swap(bgra);
    }
  } else {
    const auto [w, h] = ParseSize(a.raw, "--raw", kMaxFrameSide);
    o.width = w, o.height = h;
    RawFrameReader& frames = raw.emplace(a.inputs[0], w, h);
    // A file is read twice, as FFmpeg's two passes read it, rather than copied to a spool.
    if (frames.rereadable())
      o.reread = [&frames](size_t k, uint8_t* pixels, size_t) {
        if (!frames.Reread(k, pixels))
          throw WorkError(frames.name() + ": frame " + std::to_string(k + 1) +
                          " is no longer there to read again: the file was cut short while the GIF was made");
        return true;
      };
    writer = std::make_unique<GifWriter>(o, sink);
    // Not cleared: every frame is read whole over it before it is used.
    std::unique_ptr<uint8_t[]> frame(new uint8_t[frames.frameBytes()]);
    const PixelOrder order = a.pix_fmt == "rgba" ? PixelOrder::kRgba : PixelOrder::kBgra;
    while (frames.Next(frame.get())) writer->Add(frame.get(), frames.frameBytes(), order);
    if (frames.cut()) {
      if (a.strict || frames.frames() == 0) throw WorkError(CutMessage(frames) + (a.strict ? " (--strict)" : ""));
      warning = CutMessage(frames) + ": the GIF holds the " + std::to_string(frames.frames()) + " complete frames";
    } else if (frames.frames() == 0) {
      throw WorkError(frames.name() + ": holds no frame");
    }
  }
  if (warning) std::fprintf(stderr, "kestrix: warning: %s\n", warning->c_str());
  const GifProgress p = writer->progress();
  bars.StartWriting(p.added, p.written);
  writer->Finish();
  bars.Finish();
  out.Commit();
}

}  // namespace

std::vector<uint8_t> EncodeAnimation(FrameSet& set, const GifOptions& options) {
  GifWriterOptions o;
  o.width = set.width;
  o.height = set.height;
  o.fps = options.fps;
  o.comment = options.comment;
  std::vector<uint8_t> bytes;
  GifWriter writer(o, [&bytes](const uint8_t* data, size_t size) { bytes.insert(bytes.end(), data, data + size); });
  for (auto& frame : set.frames) {
    writer.Add(frame.data(), frame.size());
    std::vector<uint8_t>().swap(frame);  // its pixels are no longer needed
  }
  writer.Finish();
  return bytes;
}

void AddGifCommand(CLI::App& app, std::function<void()>& action) {
  auto* gif = app.add_subcommand("gif", "Make an animated GIF from image files or raw frames on standard input");
  gif->footer(
      "Examples:\n"
      "  kestrix gif -o anim.gif frame1.png frame2.png frame3.png\n"
      "  ffmpeg -i clip.mp4 -f rawvideo -pix_fmt bgra - | kestrix gif --raw 640x360 --fps 15 -o clip.gif -");
  auto args = std::make_shared<Args>();
  gif->add_option("inputs", args->inputs, "Image files (PNG), one a frame; with --raw, one file of frames or - for standard input")
      ->required();
  gif->add_option("-o,--output", args->output, "The GIF to write, or - for standard output (not a terminal)")->required();
  gif->add_option("--raw", args->raw, "Input is raw frames of WIDTHxHEIGHT pixels, 4 bytes each");
  gif->add_option("--pix-fmt", args->pix_fmt, "Byte order of raw pixels")
      ->check(CLI::IsMember({"bgra", "rgba"}))
      ->default_str("bgra");
  const GifWriterOptions defaults;
  auto* fps = gif->add_option("--fps", args->fps, "Frames per second, " + GifOptionRange(GifOption::kFps))
                  ->type_name("FPS")
                  ->default_str(NumberText(defaults.fps));
  gif->add_option("--delay", args->delay,
                  "Delay of each frame in hundredths of a second, " + GifOptionRange(GifOption::kDelay))
      ->type_name("CENTISECONDS")
      ->excludes(fps);
  gif->add_option("--loop", args->loops,
                  "Loop count, " + GifOptionRange(GifOption::kLoops) + ": 0 repeats without end, 1 plays once")
      ->type_name("N")
      ->default_str(std::to_string(defaults.loops));
  gif->add_option("--colors", args->colours, "Palette size, " + GifOptionRange(GifOption::kColours))
      ->type_name("N")
      ->default_str(std::to_string(defaults.colours));
  gif->add_option("--dither", args->dither,
                  "diffusion: error diffusion over what changed, no banding and no flicker; ordered: a fixed "
                  "pattern; none: nearest colours")
      ->check(CLI::IsMember(WordsOf(kGifDitherWords)))
      ->default_str(WordFor(kGifDitherWords, defaults.dither));
  gif->add_option("--transparency", args->transparency,
                  "threshold: pixels with alpha below " + std::to_string(defaults.alphaThreshold) +
                      " become transparent; dithered: the alpha error diffused; none: alpha blended onto "
                      "--background")
      ->check(CLI::IsMember(WordsOf(kGifTransparencyWords)))
      ->default_str(WordFor(kGifTransparencyWords, defaults.transparency));
  gif->add_option("--background", args->background, "Colour #RRGGBB under pixels with alpha, with --transparency none")
      ->type_name("#RRGGBB")
      ->default_str(ColourText(defaults.background));
  gif->add_option("--palette-frames", args->palette_frames,
                  "Make the palette from the first N frames and stream the rest (default: from every frame)")
      ->type_name("N");
  gif->add_option("--comment", args->comment, "A comment stored in the GIF");
  gif->add_flag("--no-diff", args->no_diff, "Write every frame whole instead of only the rectangle that changed");
  gif->add_flag("--strict", args->strict, "Fail (exit 1) when raw input ends inside a frame, instead of a warning");
  gif->add_flag("-q,--quiet", args->quiet, "No progress bar");

  gif->callback([gif, args, &action] {
    ParseArgs(*args);
    if (args->raw.empty() && gif->count("--pix-fmt") != 0) throw UsageError("--pix-fmt needs --raw");
    if (args->raw.empty() && gif->count("--strict") != 0) throw UsageError("--strict needs --raw");
    if (!args->raw.empty() && args->inputs.size() != 1)
      throw UsageError("--raw reads one input: a file of frames, or - for standard input");
    if (args->raw.empty() && std::find(args->inputs.begin(), args->inputs.end(), "-") != args->inputs.end())
      throw UsageError("frames from standard input need --raw WIDTHxHEIGHT");
    CheckAgainstWriter(*args);
    // A GIF is bytes, not text: into a terminal they would only garble it.
    if (args->output == "-" && Progress::IsTerminal(stdout))
      throw UsageError("-o -: standard output is a terminal; redirect it to a file or a pipe");
    action = [args] { RunGif(*args); };
  });
}

}  // namespace kxcli
