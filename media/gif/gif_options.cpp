// The ranges of the writer's options, checked here and nowhere else: the command and
// the Python module hand their values on as given and name the option this refuses.
#include <cmath>
#include <cstdio>
#include <string>

#include "gif/gif_format.h"
#include "kestrix/media/gif_writer.h"
#include "lossy_mapper.h"

namespace kestrix::media {

namespace {

using kx::gif::kMaxColours;
using kx::gif::kMaxDelay;
using kx::gif::kMaxLoops;
using kx::gif::kMaxSide;
constexpr double kMaxFps = 100;  // delays are whole hundredths of a second
constexpr int kMinColours = 2;
constexpr int kMaxByte = 255;  // alpha and colour samples
constexpr int kMaxLossy = gif::LossyMapper::kMostLevel;

std::string Whole(long long least, long long most) { return std::to_string(least) + " to " + std::to_string(most); }

// %g drops trailing zeros, so the limit reads 100 where std::to_string would give 100.000000. It
// also prints nan and inf, and its longest results fit the 32 bytes.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// These words open the refusal messages; an option left out of the table is reported as plain
// "option".
constexpr GifWord<GifOption> kNames[] = {
    {"width", GifOption::kWidth},
    {"height", GifOption::kHeight},
    {"fps", GifOption::kFps},
    {"delay", GifOption::kDelay},
    {"colours", GifOption::kColours},
    {"alphaThreshold", GifOption::kAlphaThreshold},
    {"background", GifOption::kBackground},
    {"loops", GifOption::kLoops},
    {"paletteFrames", GifOption::kPaletteFrames},
    {"threads", GifOption::kThreads},
    {"lossy", GifOption::kLossy},
    {"maxSize", GifOption::kMaxSize},
};

const char* NameOf(GifOption option) {
  for (const GifWord<GifOption>& n : kNames)
    if (n.value == option) return n.word;
  return "option";
}

// Builds the whole message from the option alone: an alphaThreshold of 300 gives "alphaThreshold
// 300: must be 0 to 255".
[[noreturn]] void Refuse(GifOption option, const std::string& value) {
  throw GifOptionError(option, std::string(NameOf(option)) + " " + value + ": must be " + GifOptionRange(option));
}

// Both ends are allowed.
void CheckWhole(GifOption option, long long value, long long least, long long most) {
  if (value < least || value > most) Refuse(option, std::to_string(value));
}

}  // namespace

// The text states the limits that CheckGifOptions applies, so a bound changed in one must change
// in the other.
std::string GifOptionRange(GifOption option) {
  switch (option) {
    case GifOption::kWidth:
    case GifOption::kHeight: return Whole(1, kMaxSide);
    case GifOption::kFps: return "above 0, at most " + Number(kMaxFps);
    case GifOption::kDelay: return Whole(0, kMaxDelay);
    case GifOption::kColours: return Whole(kMinColours, kMaxColours);
    case GifOption::kAlphaThreshold:
    case GifOption::kBackground: return Whole(0, kMaxByte);
    case GifOption::kLoops: return Whole(0, kMaxLoops);
    case GifOption::kPaletteFrames: return "at least 1";
    case GifOption::kThreads: return Whole(0, GifWriterOptions::kMaxThreads);
    case GifOption::kLossy: return Whole(0, kMaxLossy);
    // One text serves three refusals: a size below 1, a size given with palette frames, and one
    // given with a lossy level.
    case GifOption::kMaxSize: return "at least 1 byte, given without a lossy level or palette frames";
  }
  // Reached only by a value that is none of the cases above.
  return "";
}

// Checks run in this order and the first failure throws, so a caller with several bad options
// hears of one at a time.
void CheckGifOptions(const GifWriterOptions& o) {
  CheckWhole(GifOption::kWidth, o.width, 1, kMaxSide);
  CheckWhole(GifOption::kHeight, o.height, 1, kMaxSide);
  // A delay takes the place of the rate: when it is set, fps is not looked at, whatever it holds.
  if (o.delay) {
    CheckWhole(GifOption::kDelay, *o.delay, 0, kMaxDelay);
  } else if (!(std::isfinite(o.fps) && o.fps > 0 && o.fps <= kMaxFps)) {
    Refuse(GifOption::kFps, Number(o.fps));
  }
  CheckWhole(GifOption::kColours, o.colours, kMinColours, kMaxColours);
  CheckWhole(GifOption::kAlphaThreshold, o.alphaThreshold, 0, kMaxByte);
  for (int sample : o.background) CheckWhole(GifOption::kBackground, sample, 0, kMaxByte);
  CheckWhole(GifOption::kLoops, o.loops, 0, kMaxLoops);
  // Unset passes. Zero must not: the writer ends a pass when a scene's frame count, which starts
  // at 1, equals this number, so 0 would never match.
  if (o.paletteFrames && *o.paletteFrames < 1) Refuse(GifOption::kPaletteFrames, std::to_string(*o.paletteFrames));
  // Zero passes and leaves the count to the writer.
  if (o.threads > GifWriterOptions::kMaxThreads) Refuse(GifOption::kThreads, std::to_string(o.threads));
  CheckWhole(GifOption::kLossy, o.lossy, 0, kMaxLossy);
  // The size is reached by trial encodes of every frame, before any is written, at
  // lossy levels of its own choosing.
  if (o.maxSize && (*o.maxSize < 1 || o.paletteFrames || o.lossy != 0))
    Refuse(GifOption::kMaxSize, std::to_string(*o.maxSize));
}

}  // namespace kestrix::media
