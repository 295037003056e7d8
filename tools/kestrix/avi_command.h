// kestrix avi: the library's metadata inside AVI files, edited in place by the media
// library's AviEditor. show, set, chunks, get, put, recover. This file only parses
// options and prints.
#ifndef KESTRIX_CLI_AVI_COMMAND_H
#define KESTRIX_CLI_AVI_COMMAND_H

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kestrix/media/avi_editor.h"
#include "nlohmann/json.hpp"

namespace CLI {
class App;
}

namespace kxcli {

using AviMetadata = kestrix::media::AviMetadata;
using AviChanges = kestrix::media::AviChanges;  // what is not given stays as the file has it

AviMetadata ReadAviMetadata(const std::filesystem::path& path);

// One journaled edit in place: the file ends up with every change or none.
void WriteAviMetadata(const std::filesystem::path& path, const AviChanges& changes);

nlohmann::ordered_json MetadataJson(const std::filesystem::path& path, const AviMetadata& metadata);
std::string MetadataText(const std::filesystem::path& path, const AviMetadata& metadata);

// Says on standard error what opening a file did about an interrupted edit.
void TellRecovery(const std::filesystem::path& path, kestrix::media::AviRecovery recovery, bool quiet_when_none);
// A journal that a reader found and left alone, or an edit's warning, on standard error.
void TellNote(const std::string& note);
// What opening for reading did about a journal, and what it left alone.
void TellOpening(const std::filesystem::path& path, const kestrix::media::AviEditor& editor);

// The whole of a file, or of standard input for "-"; at most 4 GiB.
std::vector<uint8_t> ReadAllInput(const std::string& path);

void AddAviCommand(CLI::App& app, std::function<void()>& action);

}  // namespace kxcli

#endif
