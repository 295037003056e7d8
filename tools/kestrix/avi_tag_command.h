// kestrix avi tag: the INFO tags and XMP packet of AVI files, listed, or edited in place
// by the media library's AviEditor, each file in its own transaction. This file only
// parses options and prints.
#ifndef KESTRIX_CLI_AVI_TAG_COMMAND_H
#define KESTRIX_CLI_AVI_TAG_COMMAND_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/media/avi_tags.h"
#include "nlohmann/json.hpp"

namespace CLI {
class App;
}

namespace kxcli {

// The tags as a JSON object, keyed by name where the ID has one.
nlohmann::json TagsJson(const std::vector<kestrix::media::AviTag>& tags);
// The tags as lines "  title (INAM): ..." and a line about the XMP packet.
std::string TagsText(const std::vector<kestrix::media::AviTag>& tags, const std::optional<std::string>& xmp);

void AddAviTagCommand(CLI::App& avi, std::function<void()>& action);

}  // namespace kxcli

#endif
