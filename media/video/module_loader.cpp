// Finds and loads the video module for the engines, once a process.
//
// The module is looked for in two places only, both fixed when the engines are built:
// beside the file that holds this code (the command in a build tree, the Python
// extension in its package folder) and in the library folder the command's package
// installs it to, reached from the command's folder as its run path reaches
// libkestrix, so that an unpacked tree uses its own module. No environment variable
// moves either: a program that never asked for other code gets none.
#include <string>
#include <vector>

#include "kestrix/media/error.h"
#include "platform/library_calls.h"
#include "video_module.h"

namespace kestrix::media::video {

namespace {

namespace fs = std::filesystem;

struct Loaded {
  const ModuleCalls* calls = nullptr;
  std::string failure;  // why none was loaded
};

// The module's table from the file at path, or nullptr with the reason.
const ModuleCalls* LoadFrom(const fs::path& path, std::string* reason) {
  void* entry = platform::LoadSymbol(path, kModuleEntry, reason);
  if (!entry) return nullptr;
  const ModuleCalls* calls = reinterpret_cast<const ModuleCalls* (*)()>(entry)();
  if (calls->version == kModuleVersion) return calls;
  *reason = "a module of another build (table version " + std::to_string(calls->version) + ", this build's " +
            std::to_string(kModuleVersion) + ")";
  return nullptr;
}

Loaded Load() {
  const fs::path here = platform::FolderOfCode(reinterpret_cast<const void*>(&Load));
  std::vector<fs::path> places;
  if (!here.empty()) {
    places.push_back(here / kModuleFile);
    places.push_back((here / KESTRIX_VIDEO_MODULE_DIR / kModuleFile).lexically_normal());
  }
  Loaded loaded;
  loaded.failure = "video input needs " + std::string(kModuleFile) + ", which cannot be loaded:";
  if (places.empty()) loaded.failure += " the loader cannot say which file holds the engines";
  for (const fs::path& place : places) {
    std::string reason;
    loaded.calls = LoadFrom(place, &reason);
    if (loaded.calls) return loaded;
    // The loader's reasons start with the file's name already.
    if (reason.rfind(place.string(), 0) != 0) reason = place.string() + ": " + reason;
    loaded.failure += "\n  " + reason;
  }
  return loaded;
}

}  // namespace

const ModuleCalls& Module() {
  static const Loaded loaded = Load();
  if (!loaded.calls) throw Error(ErrorKind::kFormat, loaded.failure);
  return *loaded.calls;
}

}  // namespace kestrix::media::video
