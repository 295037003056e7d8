// kestrix gif: an animated GIF from image files or from raw frames on a pipe.
#ifndef KESTRIX_CLI_GIF_COMMAND_H
#define KESTRIX_CLI_GIF_COMMAND_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame_source.h"

namespace CLI {
class App;
}

namespace kxcli {

// Palette mapping's transparency modes.
enum class Transparency : int32_t { kNone = 0, kThreshold = 1, kDithered = 2 };

struct GifOptions {
  size_t colours = 256;
  // Off unless asked: the library's error diffusion floors negative shares, so a small
  // negative error spreads larger than it was, which leaves dark specks on smooth
  // gradients and makes dithered video code much longer.
  bool dither = false;
  Transparency transparency = Transparency::kNone;
  bool diff = true;      // encode only what changed between frames
  int loops = 0;         // 0 repeats without end, 1 plays once
  std::string comment;
  double fps = 10;
  int delay = -1;        // hundredths of a second a frame; -1: from fps
  bool quiet = false;
};

// Quantises, maps and encodes the frames; consumes their pixels as it goes.
std::vector<uint8_t> EncodeAnimation(FrameSet& frames, const GifOptions& options);

void AddGifCommand(CLI::App& app, std::function<void()>& action);

}  // namespace kxcli

#endif
