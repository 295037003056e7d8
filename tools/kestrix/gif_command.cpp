/*
 * Parses the gif command's options, picks a source for the frames and drives a GifWriter from the
 * first frame to the committed output. CLI11 stores every value option as text in Args; ParseArgs
 * turns that text into numbers and CheckAgainstWriter has the writer judge the ranges, all before
 * the action that does the work is set. RunGif then hands over to RunRaw, RunVideo or RunImages,
 * which feed one writer whose bytes go to an Output. All three end in FinishGif, where the output
 * is committed last, so an exception on the way leaves it uncommitted. EncodeAnimation is a
 * separate in-memory route that uses neither Args nor Output.
 */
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
#include "kestrix/media/error.h"
#include "kestrix/media/gif_writer.h"
#include "output.h"
#include "png_decoder.h"
#include "progress.h"
#include "text.h"
#ifdef KESTRIX_MEDIA_VIDEO
#  include "kestrix/media/video_gif.h"
#  include "kestrix/media/video_source.h"
#endif

namespace kxcli {

namespace {

using kestrix::media::CheckGifOptions;
using kestrix::media::GifDither;
using kestrix::media::GifWordFor;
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

constexpr double kMilliseconds = 1000;
// Turns a delay into a rate: a delay of 4 hundredths of a second is 100 / 4 = 25 frames a second.
constexpr double kCentisecondsPerSecond = 100;
// ParseTime uses this for both steps of HH:MM:SS, since minutes in an hour and seconds in a minute
// are the same 60.
constexpr double kSecondsPerMinute = 60;
// A frame count from a time that lands a hair off a whole frame (3 s at 29.97 fps) is
// taken as the whole frame.
constexpr double kFrameSlack = 1e-6;

// N is deduced from the array, so a word added to the writer's table reaches the option check
// without a change here.
template <typename T, size_t N>
std::vector<std::string> WordsOf(const Word<T> (&words)[N]) {
  std::vector<std::string> all;
  for (const Word<T>& w : words) all.push_back(w.word);
  return all;
}

// When no entry matches, as for an option that was not given, value is left alone and the writer's
// default stands. A misspelt word would pass silently here; the IsMember checks in AddGifCommand
// stop it earlier.
template <typename T, size_t N>
void TakeWord(const Word<T> (&words)[N], const std::string& word, T& value) {
  for (const Word<T>& w : words)
    if (word == w.word) value = w.value;
}

// The values are taken as typed; the writer checks their ranges. A number past what its
// field holds becomes the field's nearest end, which is out of range all the same.
int WholeValue(const std::string& text, const std::string& option) {
  // The value is parsed wider than int so that the clamp below has something to clamp: 99999999999
  // becomes 2147483647, whereas a plain cast would wrap and might land inside the valid range.
  const std::optional<long long> value = ParseWhole(text);
  if (!value) throw UsageError(option + " " + text + ": not a whole number");
  return int(std::clamp<long long>(*value, INT_MIN, INT_MAX));
}

// Bytes as "2500000", "800k" or "9.5M": k and M are 1000 and 1000000, as upload limits
// count them, so a budget read either way is never exceeded.
uint64_t ByteSizeValue(const std::string& text, const std::string& option) {
  constexpr double kKilo = 1e3, kMega = 1e6;
  constexpr double kMostBytes = 1e18;  // within 64 bits, past any GIF
  // back() on an empty string is undefined, hence the test; the empty text then fails below
  // through number.empty().
  const char last = text.empty() ? '\0' : text.back();
  const double unit = last == 'k' || last == 'K' ? kKilo : last == 'M' ? kMega : 1;
  // Only a text with a suffix loses its last character: "9.5M" gives the number 9.5 and the unit
  // 1000000, so 9500000 bytes. A lone "k" leaves an empty number, which is refused.
  const std::string number = unit == 1 ? text : text.substr(0, text.size() - 1);
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  // The first character must be a digit because strtod would also take leading spaces, a sign,
  // "inf" or "nan". The limit is tested before the cast to uint64_t below, since converting a
  // double that does not fit is undefined.
  if (number.empty() || *end != '\0' || !std::isdigit(static_cast<unsigned char>(number[0])) ||
      !(value * unit <= kMostBytes))
    throw UsageError(option + " " + text + ": not a size in bytes, k or M");
  // The cast drops any fraction of a byte, which rounds the budget down and never up.
  return uint64_t(value * unit);
}

double NumberValue(const std::string& text, const std::string& option) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod skips leading space by itself, so that has to be refused separately; text left after
  // the number shows as *end not being the terminator. A sign is let through, as the range is
  // judged later by CheckAgainstWriter.
  if (text.empty() || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0])))
    throw UsageError(option + " " + text + ": not a number");
  return value;
}

// A side in pixels for --width and --height.
int SideValue(const std::string& text, const std::string& option) {
  // Unlike the writer's own options, a side is range-checked here. WholeValue has already clamped
  // oversized numbers to the ends of int, which fall outside the range and get the same error.
  const int value = WholeValue(text, option);
  if (value < 1 || value > kMaxFrameSide)
    throw UsageError(option + " " + text + ": must be 1 to " + std::to_string(kMaxFrameSide));
  return value;
}

// Seconds as "3", "2.5", "01:02.5" or "00:01:02.500".
double ParseTime(const std::string& text, const std::string& option) {
  // Each further field shifts the total up by a factor of 60. "01:02.5" goes from 1 to 1 * 60 +
  // 2.5 = 62.5, and "00:01:02.500" goes 0, 1, 62.5.
  double seconds = 0;
  size_t at = 0;
  int fields = 0;
  for (;;) {
    const size_t colon = text.find(':', at);
    const std::string field = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    char* end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    const bool last = colon == std::string::npos;
    // At most three fields are allowed, a decimal point only in the last, and every field after
    // the first must be below 60. The first has no such limit, so "90" and "90:00" are both times
    // while "1:75" is not. The test ++fields > 3 also does the counting, so it has to stay ahead
    // of the fields > 1 test.
    if (field.empty() || *end != '\0' || !std::isdigit(static_cast<unsigned char>(field[0])) || !std::isfinite(value) ||
        ++fields > 3 || (!last && field.find('.') != std::string::npos) || (fields > 1 && value >= kSecondsPerMinute))
      throw UsageError(option + " " + text + ": not a time in seconds or HH:MM:SS.mmm");
    seconds = seconds * kSecondsPerMinute + value;
    if (last) return seconds;
    // A trailing colon leaves at equal to the text's length, so the next substr yields an empty
    // field, which is refused.
    at = colon + 1;
  }
}

// #RRGGBB or RRGGBB.
void ParseColour(const std::string& text, int rgb[3]) {
  // Without the leading # the remaining text must be six characters, so "#FF8000" and "FF8000"
  // both give 255, 128, 0.
  const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  char* end = nullptr;
  const unsigned long value = std::strtoul(hex.c_str(), &end, 16);
  // strtoul would skip leading space and accept a sign, so the first character is checked on its
  // own.
  if (hex.size() != 6 || *end != '\0' || !std::isxdigit(static_cast<unsigned char>(hex[0])))
    throw UsageError("--background " + text + ": not a colour #RRGGBB");
  rgb[0] = int((value >> 16) & 0xFF), rgb[1] = int((value >> 8) & 0xFF), rgb[2] = int(value & 0xFF);
}

std::string ColourText(const int rgb[3]) {
  // Room for exactly #, six digits and the terminator, which holds as long as each component is 0
  // to 255.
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
  // The text options stay as typed even after ParseArgs has read them, because Typed and the error
  // messages quote them back to the user.
  std::vector<std::string> inputs;
  std::string output;
  std::string raw;
  // Never empty, so this string cannot show whether the option was given; AddGifCommand asks CLI11
  // for the count instead.
  std::string pix_fmt = "bgra";
  std::string fps;
  std::string delay;
  std::string loops;
  std::string colours;
  std::string dither;
  std::string transparency;
  std::string background;
  std::string palette_frames;
  std::string lossy;
  std::string max_size;
  std::string comment;
  std::string width;
  std::string height;
  std::string crop;
  std::string start;
  std::string duration;
  std::string end;
  bool no_diff = false;
  bool strict = false;
  bool quiet = false;
  // From here on the fields are results: ParseArgs fills them from the strings above, and they
  // hold only defaults until it has run.
  GifWriterOptions writer;
  bool fps_given = false;  // else a video keeps its own frame times
  int out_width = 0;       // 0: from the other side, or the source's
  int out_height = 0;
  Crop cut;
  double start_seconds = 0;
  double duration_seconds = 0;  // 0: to the end
};

// Converts the options that were given and leaves the others at their defaults. It must run before
// CheckAgainstWriter and the Run functions, which read the converted fields. Errors in the form of
// a value come from here; the ranges of the writer's options are checked afterwards.
void ParseArgs(Args& a) {
  GifWriterOptions& o = a.writer;
  a.fps_given = !a.fps.empty();
  if (a.fps_given) o.fps = NumberValue(a.fps, "--fps");
  if (!a.delay.empty()) o.delay = WholeValue(a.delay, "--delay");
  if (!a.loops.empty()) o.loops = WholeValue(a.loops, "--loop");
  if (!a.colours.empty()) o.colours = WholeValue(a.colours, "--colors");
  if (!a.palette_frames.empty())
    o.paletteFrames = size_t(std::max(WholeValue(a.palette_frames, "--palette-frames"), 0));
  if (!a.lossy.empty()) o.lossy = WholeValue(a.lossy, "--lossy");
  if (!a.max_size.empty()) o.maxSize = ByteSizeValue(a.max_size, "--max-size");
  if (!a.background.empty()) ParseColour(a.background, o.background);
  TakeWord(kGifDitherWords, a.dither, o.dither);
  TakeWord(kGifTransparencyWords, a.transparency, o.transparency);
  if (!a.width.empty()) a.out_width = SideValue(a.width, "--width");
  if (!a.height.empty()) a.out_height = SideValue(a.height, "--height");
  if (!a.crop.empty()) a.cut = ParseCrop(a.crop);
  if (!a.start.empty()) a.start_seconds = ParseTime(a.start, "--start");
  if (!a.duration.empty()) {
    a.duration_seconds = ParseTime(a.duration, "--duration");
    if (a.duration_seconds <= 0) throw UsageError("--duration " + a.duration + ": must be above 0");
  }
  // Needs start_seconds, so --start has to be parsed first. The end is stored as a length: --start
  // 3 --end 7.5 gives a duration of 4.5. It overwrites duration_seconds, which is harmless because
  // the command line does not allow --end and --duration together.
  if (!a.end.empty()) {
    const double end = ParseTime(a.end, "--end");
    if (end <= a.start_seconds) throw UsageError("--end " + a.end + ": must be after the start");
    a.duration_seconds = end - a.start_seconds;
  }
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
    case GifOption::kLossy: return {"--lossy", a.lossy};
    case GifOption::kMaxSize: return {"--max-size", a.max_size};
    case GifOption::kWidth:
    // Width and height map to --raw because that is the one case where CheckAgainstWriter hands
    // the writer a size the user typed.
    case GifOption::kHeight: return {"--raw", a.raw};
    default: return {};
  }
}

// The writer checks the options before any file is read, so that a value out of range
// is a usage error naming the option as typed.
void CheckAgainstWriter(const Args& a) {
  // A copy, so the placeholder size set below does not get into the options used for the real run.
  GifWriterOptions o = a.writer;
  if (a.raw.empty())
    o.width = o.height = 1;  // the size comes from the first image
  else
    std::tie(o.width, o.height) = ParseSize(a.raw, "--raw", kMaxFrameSide);
  try {
    CheckGifOptions(o);
  } catch (const GifOptionError& e) {
    const auto [option, text] = Typed(a, e.option());
    // The bare throw keeps the original exception, type included, for whoever catches it further
    // up.
    if (option.empty()) throw;
    throw UsageError(option + " " + text + ": must be " + GifOptionRange(e.option()));
  }
}

// The two bars a run shows: frames read (their count unknown on a pipe), then frames
// written, which ends at 100 % once the trailer is out.
class TwoBars {
 public:
  TwoBars(size_t images, bool quiet) : quiet_(quiet), reading_("reading", images, quiet) {}
  // A video's bar counts the time decoded against the clip's (or the trim's) length.
  TwoBars(double seconds, bool quiet)
      : quiet_(quiet),
        by_time_(true),
        reading_("decoding", size_t(seconds * kMilliseconds), quiet, Progress::Unit::kMilliseconds) {}
  void Update(const GifProgress& p) {
    // Once writing has begun, progress moves the second bar only. Before that, a video's frame
    // counts are ignored, since its first bar runs in milliseconds and is moved by Decoded; mixing
    // the two units would make it jump.
    if (writing_)
      writing_->Set(p.written);
    else if (!by_time_)
      reading_.Set(p.added);
  }
  void Decoded(double seconds) { reading_.Set(size_t(seconds * kMilliseconds)); }
  void StopReading() { reading_.Finish(); }
  void StartWriting(size_t frames, size_t written) {
    reading_.Finish();
    writing_.emplace("writing", frames, quiet_);
    // Frames may have been written while others were still being read, so the second bar starts
    // from that count and not from 0.
    writing_->Set(written);
  }
  void Finish() {
    if (writing_) writing_->Finish();
  }
  bool Quiet() const { return quiet_; }

 private:
  bool quiet_;
  bool by_time_ = false;
  Progress reading_;
  std::optional<Progress> writing_;
};

std::string CutMessage(const RawFrameReader& reader) {
  // Dereferenced unchecked, so call this only once cut() is known to hold a value.
  const CutFrame& cut = *reader.cut();
  return reader.name() + " ends inside frame " + std::to_string(cut.frame) + " (" + std::to_string(cut.bytes) +
         " of " + std::to_string(reader.frameBytes()) + " bytes)";
}

// Frames of PNG files and raw input have times k / fps: the trim in whole frames.
struct FrameRange {
  size_t first = 0;
  // SIZE_MAX stands for no limit, which lets the callers use min() and < without a special case.
  size_t count = SIZE_MAX;
};

FrameRange TrimFrames(const Args& a) {
  // A delay, when given, decides the rate in place of fps. The max() keeps a delay of 0 from
  // dividing by zero.
  const double fps = a.writer.delay ? kCentisecondsPerSecond / std::max(*a.writer.delay, 1) : a.writer.fps;
  FrameRange r;
  // The start rounds down and the length rounds up, so a partly covered frame is kept. At 10 fps,
  // --start 1.25 gives 12.5 and so first 12, and --duration 0.25 gives 2.5 and so count 3. The
  // slack is added for floor and subtracted for ceil, so a tiny rounding error cannot drop or add
  // a frame.
  r.first = size_t(std::floor(a.start_seconds * fps + kFrameSlack));
  // A positive duration keeps at least one frame, even one so short that the slack takes it below
  // zero.
  if (a.duration_seconds > 0) r.count = std::max<size_t>(1, size_t(std::ceil(a.duration_seconds * fps - kFrameSlack)));
  return r;
}

void CheckTrimReached(const Args& a, size_t frames, const FrameRange& range, const std::string& name) {
  // first is an index from 0, so the input needs more than first frames for any to be left. With
  // no start skipped there is nothing to report here, and an empty input is left to the caller's
  // own check.
  if (frames > range.first || range.first == 0) return;
  char text[96];
  std::snprintf(text, sizeof text, "--start %s: %s holds %zu frames, %.3f s at %g fps", a.start.c_str(), name.c_str(),
                frames, frames / a.writer.fps, a.writer.fps);
  throw UsageError(text);
}

FrameShaper ShaperOf(const Args& a) { return FrameShaper(a.cut, a.out_width, a.out_height); }

// The shared end of all three Run functions. Only RunVideo passes an end, the time its last frame
// stops, which no later frame would otherwise tell the writer.
void FinishGif(GifWriter& writer, TwoBars& bars, Output& out, const std::optional<std::string>& warning,
               std::optional<int64_t> end = std::nullopt) {
  bars.StopReading();  // the warning on a line of its own
  if (warning) std::fprintf(stderr, "kestrix: warning: %s\n", warning->c_str());
  // Taken before Finish: added is by now the final frame count and becomes the length of the
  // second bar.
  const GifProgress p = writer.progress();
  bars.StartWriting(p.added, p.written);
  if (end)
    writer.FinishAt(*end);
  else
    writer.Finish();
  bars.Finish();
  // Asked for only after Finish, when the encoding is complete. The line goes to stderr because
  // the GIF itself may be going to standard output.
  if (const auto chosen = writer.sizeChoice(); chosen && !bars.Quiet())
    std::fprintf(stderr, "kestrix: --max-size: chose --lossy %d --colors %d%s: %llu bytes\n", chosen->lossy,
                 chosen->colours, chosen->dither == GifDither::kNone ? " --dither none" : "",
                 static_cast<unsigned long long>(chosen->bytes));
  // Has to stay last, so that a failure while the remaining frames are written never commits a
  // partial GIF.
  out.Commit();
}

void RunImages(Args& a) {
  // out and bars are captured by reference in the callbacks the writer holds, so they are declared
  // before it and destroyed after it.
  Output out(a.output);
  GifWriterOptions o = a.writer;
  const FrameRange range = TrimFrames(a);
  // The inner min() keeps the unsigned subtraction from wrapping when the start lies past the
  // list. Ten images with first 4 and count 3 give min(6, 3) = 3; with first 12 they give 0, and
  // CheckTrimReached then reports the error.
  TwoBars bars(std::min(a.inputs.size() - std::min(a.inputs.size(), range.first), range.count), a.quiet);
  o.progress = [&bars](const GifProgress& p) { bars.Update(p); };
  std::unique_ptr<GifWriter> writer;
  ImageFrameReader images(a.inputs, kestrix::media::DefaultGifThreads());
  CheckTrimReached(a, a.inputs.size(), range, "the list");
  images.Trim(range.first, range.count);
  FrameShaper shaper = ShaperOf(a);
  std::vector<uint8_t> bgra;
  while (images.Next(bgra, shaper)) {
    // The writer is created late because its size is that of the first image after cropping and
    // scaling, which the shaper knows only once Next has returned a frame.
    if (!writer) {
      o.width = shaper.width(), o.height = shaper.height();
      writer = std::make_unique<GifWriter>(o, [&out](const uint8_t* data, size_t size) { out.Write(data, size); });
    }
    writer->Add(bgra.data(), bgra.size());
    // Swapping with an empty vector releases the memory, whereas clear() would keep the capacity.
    std::vector<uint8_t>().swap(bgra);
  }
  // The writer exists by now: inputs is a required option, CheckTrimReached has made sure that an
  // image lies past the start, and count is at least 1.
  FinishGif(*writer, bars, out, std::nullopt);
}

void RunRaw(Args& a) {
  Output out(a.output);
  GifWriterOptions o = a.writer;
  // The cast picks the constructor that counts frames; a plain 0 would be ambiguous between size_t
  // and double.
  TwoBars bars(size_t(0), a.quiet);
  o.progress = [&bars](const GifProgress& p) { bars.Update(p); };
  const auto [w, h] = ParseSize(a.raw, "--raw", kMaxFrameSide);
  FrameShaper shaper = ShaperOf(a);
  // Raw input declares its size up front, so the output size is known before any frame is read and
  // the writer can be built at once.
  shaper.Start(w, h);
  const FrameRange range = TrimFrames(a);
  o.width = shaper.width(), o.height = shaper.height();
  RawFrameReader frames(a.inputs[0], w, h);  // outlives the writer, which may read frames again
  // A file is read twice, as FFmpeg's two passes read it, rather than copied to a spool;
  // frames that are reshaped are spooled as they come out.
  if (frames.rereadable() && shaper.identity() && range.first == 0)
    o.reread = [&frames](size_t k, uint8_t* pixels, size_t) {
      // k counts from 0 and the message from 1. A failed reread throws, so the callback never
      // returns false.
      if (!frames.Reread(k, pixels))
        throw WorkError(frames.name() + ": frame " + std::to_string(k + 1) +
                        " is no longer there to read again: the file was cut short while the GIF was made");
      return true;
    };
  GifWriter writer(o, [&out](const uint8_t* data, size_t size) { out.Write(data, size); });
  // Not cleared: every frame is read whole over it before it is used.
  std::vector<uint8_t> frame(frames.frameBytes());
  const PixelOrder order = a.pix_fmt == "rgba" ? PixelOrder::kRgba : PixelOrder::kBgra;
  size_t added = 0;
  // The count is tested before Next, so nothing is read past the last frame wanted; on a pipe,
  // another read could block or run into a cut that does not concern the trim.
  while (added < range.count && frames.Next(frame.data())) {
    // frames() already includes the frame just read: with first 2, frames 1 and 2 are skipped and
    // the third is the first one added.
    if (frames.frames() <= range.first) continue;
    shaper.Shape(frame, w, h, frames.name());
    writer.Add(frame.data(), frame.size(), order);
    // Shape works in the same buffer and may change its size, so it is brought back to a full
    // input frame before the next read.
    frame.resize(frames.frameBytes());
    ++added;
  }
  std::optional<std::string> warning;
  if (frames.cut()) {
    // A cut is tolerated only when at least one whole frame came before it and --strict is off.
    // Throwing here skips FinishGif, and so the commit.
    if (a.strict || frames.frames() == 0) throw WorkError(CutMessage(frames) + (a.strict ? " (--strict)" : ""));
    warning = CutMessage(frames) + ": the GIF holds the " + std::to_string(frames.frames()) + " complete frames";
  } else if (frames.frames() == 0) {
    throw WorkError(frames.name() + ": holds no frame");
  }
  CheckTrimReached(a, frames.frames(), range, frames.name());
  FinishGif(writer, bars, out, warning);
}

#ifdef KESTRIX_MEDIA_VIDEO
std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", s);
  return text;
}

// The video source's errors name the file: a trim or crop outside the clip is a usage
// error (exit 2), anything else failed work.
template <typename F>
auto AboutVideo(const std::string& name, F work) {
  // Runs work and returns its result, changing only exceptions of the library's Error type; any
  // other passes through as it is.
  try {
    return work();
  } catch (const kestrix::media::Error& e) {
    if (e.kind() == kestrix::media::ErrorKind::kArgument) throw UsageError(name + ": " + e.what());
    const std::string what = e.what();
    // rfind with position 0 tests whether the message starts with the name, so that it is not
    // printed twice.
    throw WorkError(what.rfind(name, 0) == 0 ? what : name + ": " + what);
  }
}

void RunVideo(Args& a) {
  using kestrix::media::VideoSource;
  const std::string& name = a.inputs[0];
  kestrix::media::VideoSourceOptions v;
  // The source does the cropping, scaling and trimming itself, so no FrameShaper or TrimFrames is
  // used for video and info() gives the final size.
  v.width = a.out_width, v.height = a.out_height;
  v.crop = {a.cut.width, a.cut.height, a.cut.x, a.cut.y};
  v.start = a.start_seconds, v.duration = a.duration_seconds;
  v.maxSide = kMaxFrameSide;
  // Checked before anything is written: the file, its stream, the sizes and the trim.
  auto video_source = AboutVideo(name, [&] { return std::make_unique<VideoSource>(name, v); });
  VideoSource& video = *video_source;
  Output out(a.output);
  GifWriterOptions o = a.writer;
  o.width = video.info().width, o.height = video.info().height;
  TwoBars bars(video.info().duration, a.quiet);
  o.progress = [&bars](const GifProgress& p) { bars.Update(p); };
  GifWriter writer(o, [&out](const uint8_t* data, size_t size) { out.Write(data, size); });
  const int64_t end = AboutVideo(name, [&] {
    // Without --fps a rate of 0 is passed, and the video keeps its own frame times; the default in
    // writer.fps must not be used here, as it would resample the clip.
    return kestrix::media::AddVideoFrames(video, writer, a.fps_given ? a.writer.fps : 0,
                                          [&bars](double decoded) { bars.Decoded(decoded); });
  });
  std::optional<std::string> warning;
  if (video.truncated()) {
    const std::string cut = name + " ends early, " + Seconds(video.end()) + " into the " +
                            (video.info().duration > 0 ? Seconds(video.info().duration) + " it declares" : "clip");
    if (a.strict) throw WorkError(cut + " (--strict)");
    warning = cut + ": the GIF holds every frame decoded";
  }
  if (video.damagedPackets() != 0) {
    const std::string damaged = name + ": " + std::to_string(video.damagedPackets()) +
                                " damaged packets skipped; their frames are missing or patched";
    if (a.strict) throw WorkError(damaged + " (--strict)");
    // FinishGif prints the prefix once, ahead of the whole text, so a second warning has to bring
    // its own after the line break.
    warning = warning ? *warning + "\nkestrix: warning: " + damaged : damaged;
  }
  FinishGif(writer, bars, out, warning, end);
}
#endif

// The frames' source, by what the input holds rather than its name.
void RunGif(Args& a) {
  // --raw comes first, since raw frames have no header by which their content could be told.
  if (!a.raw.empty()) return RunRaw(a);
#ifdef KESTRIX_MEDIA_VIDEO
  std::error_code ec;
  // Only a single input can be a video; a list is always taken as images. An animated PNG is not a
  // still one, so it goes to the video reader too. The error_code overload keeps a failed lookup
  // from throwing here.
  if (a.inputs.size() == 1 && !std::filesystem::is_directory(a.inputs[0], ec) &&
      SniffImage(a.inputs[0]) != ImageKind::kStillPng)
    return RunVideo(a);
#endif
  RunImages(a);
}

}  // namespace

std::vector<uint8_t> EncodeAnimation(FrameSet& set, const GifOptions& options) {
  GifWriterOptions o;
  o.width = set.width;
  o.height = set.height;
  o.fps = options.fps;
  o.comment = options.comment;
  std::vector<uint8_t> bytes;
  // The writer hands its bytes out in pieces as it goes; they make a complete GIF only after
  // Finish.
  GifWriter writer(o, [&bytes](const uint8_t* data, size_t size) { bytes.insert(bytes.end(), data, data + size); });
  for (auto& frame : set.frames) {
    writer.Add(frame.data(), frame.size());
    std::vector<uint8_t>().swap(frame);  // its pixels are no longer needed
  }
  writer.Finish();
  return bytes;
}

void AddGifCommand(CLI::App& app, std::function<void()>& action) {
#ifdef KESTRIX_MEDIA_VIDEO
  auto* gif = app.add_subcommand("gif", "Make an animated GIF from a video file, an animated GIF or PNG, PNG images "
                                        "or raw frames");
  gif->footer(
      "Examples:\n"
      "  kestrix gif clip.mp4 -o clip.gif\n"
      "  kestrix gif clip.mp4 -o clip.gif --width 480 --fps 15 --start 3 --duration 4\n"
      "  kestrix gif -o anim.gif frame1.png frame2.png frame3.png\n"
      "  ffmpeg -i clip.mp4 -f rawvideo -pix_fmt bgra - | kestrix gif --raw 640x360 --fps 15 -o clip.gif -\n"
      "The input is told by its content: one PNG image or several are frames, any other file is read by\n"
      "FFmpeg's libraries. Without --fps a video keeps its own frame times, at most 50 frames a second.");
  const char* inputs_help =
      "A video file (any FFmpeg reads; animated GIF and PNG too), or PNG images, one a frame; with --raw, one "
      "file of frames or - for standard input";
  constexpr bool video = true;
  const char* fps_default = "; a video is resampled by time (default: a video's own frame times, ";
  const char* strict_help =
      "Fail (exit 1, nothing written) when raw input ends inside a frame or a video is cut short or damaged, "
      "instead of a warning";
#else
  auto* gif = app.add_subcommand("gif", "Make an animated GIF from PNG images or raw frames on standard input");
  gif->footer(
      "Examples:\n"
      "  kestrix gif -o anim.gif frame1.png frame2.png frame3.png\n"
      "  ffmpeg -i clip.mp4 -f rawvideo -pix_fmt bgra - | kestrix gif --raw 640x360 --fps 15 -o clip.gif -\n"
      "This Windows build reads no video files: Debian has no FFmpeg libraries for Windows. Give it PNG\n"
      "frames, or raw frames from FFmpeg's pipe as above.");
  const char* inputs_help = "PNG images, one a frame; with --raw, one file of frames or - for standard input";
  constexpr bool video = false;
  const char* fps_default = " (default ";
  const char* strict_help = "Fail (exit 1, nothing written) when raw input ends inside a frame, instead of a warning";
#endif
  // Shared because both the callback and the action it sets outlive this function, and CLI11
  // writes straight into these fields while parsing.
  auto args = std::make_shared<Args>();
  gif->add_option("inputs", args->inputs, inputs_help)->required();
  gif->add_option("-o,--output", args->output, "The GIF to write, or - for standard output (not a terminal)")->required();
  gif->add_option("--raw", args->raw, "Input is raw frames of WIDTHxHEIGHT pixels, 4 bytes each");
  gif->add_option("--pix-fmt", args->pix_fmt, "Byte order of raw pixels")
      ->check(CLI::IsMember({"bgra", "rgba"}))
      ->default_str("bgra");
  // Supplies the default values shown in the help. default_str changes only that text, so an
  // option not given still leaves its string empty, which ParseArgs relies on.
  const GifWriterOptions defaults;
  auto* fps = gif->add_option("--fps", args->fps,
                              "Frames per second, " + GifOptionRange(GifOption::kFps) + fps_default +
                                  NumberText(defaults.fps) + (video ? " for PNG and raw frames)" : ")"))
                  ->type_name("FPS");
  gif->add_option("--delay", args->delay,
                  "Delay of each frame in hundredths of a second, " + GifOptionRange(GifOption::kDelay))
      ->type_name("CENTISECONDS")
      ->excludes(fps);
  gif->add_option("--width", args->width, "Scale to this width; the height follows the aspect unless given")
      ->type_name("PIXELS");
  gif->add_option("--height", args->height, "Scale to this height; the width follows the aspect unless given")
      ->type_name("PIXELS");
  gif->add_option("--crop", args->crop, "Keep only this rectangle of the source's pixels, before scaling")
      ->type_name("WxH+X+Y");
  gif->add_option("--start", args->start, "Begin at this time: seconds, or HH:MM:SS.mmm")->type_name("TIME");
  auto* duration = gif->add_option("--duration", args->duration, "Take this long from the start")->type_name("TIME");
  gif->add_option("--end", args->end, "Stop at this time of the source")->type_name("TIME")->excludes(duration);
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
      ->default_str(GifWordFor(kGifDitherWords, defaults.dither));
  gif->add_option("--transparency", args->transparency,
                  "threshold: pixels with alpha below " + std::to_string(defaults.alphaThreshold) +
                      " become transparent; dithered: the alpha error diffused; none: alpha blended onto "
                      "--background")
      ->check(CLI::IsMember(WordsOf(kGifTransparencyWords)))
      ->default_str(GifWordFor(kGifTransparencyWords, defaults.transparency));
  gif->add_option("--background", args->background, "Colour #RRGGBB under pixels with alpha, with --transparency none")
      ->type_name("#RRGGBB")
      ->default_str(ColourText(defaults.background));
  gif->add_option("--palette-frames", args->palette_frames,
                  "Make each scene's palette from its first N frames and stream the rest (default: from every frame)")
      ->type_name("N");
  gif->add_option("--lossy", args->lossy,
                  "Lossy LZW, " + GifOptionRange(GifOption::kLossy) +
                      ": more error allowed where it makes the file smaller; 0 is lossless")
      ->type_name("N")
      ->default_str(std::to_string(defaults.lossy));
  gif->add_option("--max-size", args->max_size,
                  "Make the GIF fit in this many bytes (k = 1000, M = 1000000): the highest quality that "
                  "fits, by trial encodes of lossy levels, fewer colours and no dither, the one a blur shows "
                  "nearest the source")
      ->type_name("SIZE");
  gif->add_option("--comment", args->comment, "A comment stored in the GIF");
  gif->add_flag("--no-diff", args->no_diff, "Write every frame whole instead of only the rectangle that changed");
  gif->add_flag("--strict", args->strict, strict_help);
  gif->add_flag("-q,--quiet", args->quiet, "No progress bar");

  // Runs when the subcommand has been parsed and only checks and converts; the work is left in
  // action for the caller to run. action is captured by reference, so the caller's object must
  // still exist when the command line is parsed.
  gif->callback([gif, args, &action] {
    ParseArgs(*args);
    if (args->raw.empty() && gif->count("--pix-fmt") != 0) throw UsageError("--pix-fmt needs --raw");
    // A single input is let through because it may turn out to be a video, which is known only
    // when RunGif looks at its content.
    if (args->raw.empty() && args->inputs.size() > 1 && args->strict)
      throw UsageError("--strict applies to --raw and video input, not to a list of PNG images");
    if (!args->raw.empty() && args->inputs.size() != 1)
      throw UsageError("--raw reads one input: a file of frames, or - for standard input");
    if (args->raw.empty() && std::find(args->inputs.begin(), args->inputs.end(), "-") != args->inputs.end())
      throw UsageError("frames from standard input need --raw WIDTHxHEIGHT");
    // Follows ParseArgs, whose converted values it checks, and the --raw rules, so that mistakes
    // in combining options are reported first.
    CheckAgainstWriter(*args);
    // A GIF is bytes, not text: into a terminal they would only garble it.
    if (args->output == "-" && Progress::IsTerminal(stdout))
      throw UsageError("-o -: standard output is a terminal; redirect it to a file or a pipe");
    action = [args] { RunGif(*args); };
  });
}

}  // namespace kxcli
