#include "gif_command.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "CLI/CLI.hpp"
#include "command_error.h"
#include "kestrix/media/gif_writer.h"
#include "output.h"
#include "progress.h"
#include "text.h"

namespace kxcli {

namespace {

using kestrix::media::GifDither;
using kestrix::media::GifProgress;
using kestrix::media::GifTransparency;
using kestrix::media::GifWriter;
using kestrix::media::GifWriterOptions;
using kestrix::media::PixelOrder;

constexpr long kMaxDelay = 65535;  // the graphic control extension's 16-bit delay
constexpr long kMaxLoops = 65535;
constexpr long kMinColours = 2;
constexpr long kMaxColours = 256;
constexpr double kMaxFps = 100;
constexpr long kMaxPaletteFrames = 1000000;

// Each option's value is checked here so that the message names the option and what is
// wrong with the value: not a number at all, or out of its range.
long ParseWhole(const std::string& text, const std::string& option, long least, long most) {
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0])))
    throw UsageError(option + " " + text + ": not a whole number");
  if (errno == ERANGE || value < least || value > most)
    throw UsageError(option + " " + text + ": must be " + std::to_string(least) + " to " + std::to_string(most));
  return value;
}

double ParseFps(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0])) || std::isnan(value))
    throw UsageError("--fps " + text + ": not a number of frames a second");
  if (value <= 0) throw UsageError("--fps " + text + ": must be above 0");
  if (value > kMaxFps) throw UsageError("--fps " + text + ": must be at most 100 (delays are whole hundredths)");
  return value;
}

// #RRGGBB or RRGGBB.
void ParseColour(const std::string& text, uint8_t rgb[3]) {
  const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  char* end = nullptr;
  const unsigned long value = std::strtoul(hex.c_str(), &end, 16);
  if (hex.size() != 6 || *end != '\0' || !std::isxdigit(static_cast<unsigned char>(hex[0])))
    throw UsageError("--background " + text + ": not a colour #RRGGBB");
  rgb[0] = uint8_t(value >> 16), rgb[1] = uint8_t(value >> 8), rgb[2] = uint8_t(value);
}

struct Args {
  std::vector<std::string> inputs;
  std::string output;
  std::string raw;
  std::string pix_fmt = "bgra";
  std::string fps = "10";
  std::string delay;
  std::string loops = "0";
  std::string colours = "256";
  std::string dither = "diffusion";
  std::string transparency = "threshold";
  std::string background = "#000000";
  std::string palette_frames;
  std::string comment;
  bool no_diff = false;
  bool strict = false;
  bool quiet = false;
  GifWriterOptions writer;
};

void ParseArgs(Args& a) {
  GifWriterOptions& o = a.writer;
  o.fps = ParseFps(a.fps);
  if (!a.delay.empty()) o.delay = int(ParseWhole(a.delay, "--delay", 0, kMaxDelay));
  o.loops = int(ParseWhole(a.loops, "--loop", 0, kMaxLoops));
  o.colours = int(ParseWhole(a.colours, "--colors", kMinColours, kMaxColours));
  if (!a.palette_frames.empty()) o.paletteFrames = size_t(ParseWhole(a.palette_frames, "--palette-frames", 1, kMaxPaletteFrames));
  ParseColour(a.background, o.background);
  o.dither = a.dither == "none" ? GifDither::kNone : a.dither == "ordered" ? GifDither::kOrdered : GifDither::kDiffusion;
  o.transparency = a.transparency == "none"       ? GifTransparency::kNone
                   : a.transparency == "dithered" ? GifTransparency::kDithered
                                                  : GifTransparency::kThreshold;
  o.diff = !a.no_diff;
  o.comment = a.comment;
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
  auto* fps = gif->add_option("--fps", args->fps, "Frames per second, above 0 and at most 100")
                  ->type_name("FPS")
                  ->default_str("10");
  gif->add_option("--delay", args->delay, "Delay of each frame in hundredths of a second, 0 to 65535")
      ->type_name("CENTISECONDS")
      ->excludes(fps);
  gif->add_option("--loop", args->loops, "Loop count: 0 repeats without end, 1 plays once")
      ->type_name("N")
      ->default_str("0");
  gif->add_option("--colors", args->colours, "Palette size, 2 to 256")->type_name("N")->default_str("256");
  gif->add_option("--dither", args->dither,
                  "diffusion: error diffusion over what changed, no banding and no flicker; ordered: a fixed "
                  "pattern; none: nearest colours")
      ->check(CLI::IsMember({"none", "ordered", "diffusion"}))
      ->default_str("diffusion");
  gif->add_option("--transparency", args->transparency,
                  "threshold: pixels with alpha below 128 become transparent; dithered: the alpha error diffused; "
                  "none: alpha blended onto --background")
      ->check(CLI::IsMember({"none", "threshold", "dithered"}))
      ->default_str("threshold");
  gif->add_option("--background", args->background, "Colour #RRGGBB under pixels with alpha, with --transparency none")
      ->type_name("#RRGGBB")
      ->default_str("#000000");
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
    if (!args->raw.empty()) ParseSize(args->raw, "--raw", kMaxFrameSide);
    // A GIF is bytes, not text: into a terminal they would only garble it.
    if (args->output == "-" && Progress::IsTerminal(stdout))
      throw UsageError("-o -: standard output is a terminal; redirect it to a file or a pipe");
    action = [args] { RunGif(*args); };
  });
}

}  // namespace kxcli
