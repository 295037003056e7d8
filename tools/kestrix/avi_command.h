// kestrix avi: the library's metadata inside AVI files. show, set, chunks, get, put.
#ifndef KESTRIX_CLI_AVI_COMMAND_H
#define KESTRIX_CLI_AVI_COMMAND_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "nlohmann/json.hpp"

namespace CLI {
class App;
}

namespace kxcli {

struct AviMetadata {
  std::string timecode, alternateTimecode;
  uint32_t timecodeTs = 0, timecodeTz = 0, alternateTs = 0, alternateTz = 0;
  std::string reel, alternateReel;
  std::string comment;
  std::optional<std::pair<uint32_t, uint32_t>> pullUp;
  std::optional<std::pair<uint32_t, uint32_t>> aspect;
  bool interleaved = false;  // the first stream is interleaved audio-video ("iavs")
};

// What avi set changes; what is not given stays as the file has it.
struct AviChanges {
  std::optional<std::string> timecode, alternateTimecode, reel, alternateReel, comment;
  std::optional<std::pair<uint32_t, uint32_t>> pullUp, aspect;
};

AviMetadata ReadAviMetadata(const std::filesystem::path& path);

// Applies the changes on a copy beside the file, reads them back, and only then puts
// the copy in the file's place; on any failure the file is left as it was.
void WriteAviMetadata(const std::filesystem::path& path, const AviChanges& changes);

nlohmann::json MetadataJson(const std::filesystem::path& path, const AviMetadata& metadata);
std::string MetadataText(const std::filesystem::path& path, const AviMetadata& metadata);

void AddAviCommand(CLI::App& app, std::function<void()>& action);

}  // namespace kxcli

#endif
