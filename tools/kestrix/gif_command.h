// kestrix gif: an animated GIF from image files or from raw frames on a pipe, through
// the streaming writer of Kestrix::media.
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

// What the demo sets; the writer's defaults do the rest.
struct GifOptions {
  double fps = 10;
  std::string comment;
  bool quiet = false;
};

// The frames as one GIF, in memory; consumes their pixels as it goes.
std::vector<uint8_t> EncodeAnimation(FrameSet& frames, const GifOptions& options);

void AddGifCommand(CLI::App& app, std::function<void()>& action);

}  // namespace kxcli

#endif
