// kestrix codecs: the video compressors and audio formats the library lists.
#ifndef KESTRIX_CLI_CODECS_COMMAND_H
#define KESTRIX_CLI_CODECS_COMMAND_H

#include <functional>

#include "nlohmann/json.hpp"

namespace CLI {
class App;
}

namespace kxcli {

nlohmann::json VideoCodecsJson();
nlohmann::json AudioCodecsJson();
std::string VideoCodecsText(const nlohmann::json& video);
std::string AudioCodecsText(const nlohmann::json& audio);

void AddCodecsCommand(CLI::App& app, std::function<void()>& action);

}  // namespace kxcli

#endif
