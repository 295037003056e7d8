// kestrix demo: every main job of the library on generated input, with nothing of the
// user's needed: an animated GIF, an AVI with metadata written and read back, the codecs.
#ifndef KESTRIX_CLI_DEMO_COMMAND_H
#define KESTRIX_CLI_DEMO_COMMAND_H

#include <functional>

namespace CLI {
class App;
}

namespace kxcli {

void AddDemoCommand(CLI::App& app, std::function<void()>& action);

}  // namespace kxcli

#endif
