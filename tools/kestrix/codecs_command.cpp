#include "codecs_command.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "CLI/CLI.hpp"
#include "json_text.h"
#include "kestrix/media/codec_list.h"
#include "standard_output.h"

namespace kxcli {

using kestrix::media::AudioCodec;
using kestrix::media::AudioRate;
using kestrix::media::ListAudioCodecs;
using kestrix::media::ListVideoCodecs;
using kestrix::media::VideoCodec;
using nlohmann::json;

namespace {

// Widens but never cuts, so a long text pushes the next column right instead of losing its end.
// Width is counted in bytes: "MJPG" padded to 6 gains two blanks.
std::string Pad(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

}  // namespace

json VideoCodecsJson() {
  json video = json::array();
  for (const VideoCodec& c : ListVideoCodecs())
    video.push_back({{"fourcc", c.fourcc},
                     {"name", c.name},
                     {"kind", c.kind},
                     {"output", c.output},
                     {"depths", c.depths},
                     {"flags", c.flags},
                     {"defaultQuality", c.defaultQuality},
                     {"defaultKeyFrameRate", c.defaultKeyFrameRate},
                     {"minSize", {c.minSize.first, c.minSize.second}},
                     {"maxSize", {c.maxSize.first, c.maxSize.second}},
                     {"fixedFormat", c.fixedFormat},
                     {"rate", {c.rate.first, c.rate.second}},
                     {"compatible", c.compatible}});
  return video;
}

json AudioCodecsJson() {
  json audio = json::array();
  for (const AudioCodec& c : ListAudioCodecs()) {
    json rates = json::array();
    for (const AudioRate& r : c.rates) rates.push_back({{"rate", r.rate}, {"mono", r.mono}, {"stereo", r.stereo}});
    json driver = json::object();
    if (c.driver.known) {
      driver["shortName"] = c.driver.shortName;
      driver["longName"] = c.driver.longName;
    }
    audio.push_back({{"tag", c.tag}, {"name", c.name}, {"driver", driver}, {"rates", rates}});
  }
  return audio;
}

std::string VideoCodecsText(const json& video) {
  std::string text = "Video codecs (" + std::to_string(video.size()) + ")\n";
  text += "  FOURCC  output   depths       name\n";
  for (const auto& c : video) {
    std::string depths;
    // Depths 8 and 24 become "8,24". The longest case, "8,16,24,32", has ten characters and fits
    // the column of 11.
    for (const auto& d : c["depths"]) depths += (depths.empty() ? "" : ",") + std::to_string(d.get<int>());
    text += "  " + Pad(c["fourcc"].get<std::string>(), 6) + "  " + Pad(c["output"].get<std::string>(), 7) + "  " +
            Pad(depths, 11) + "  " + c["name"].get<std::string>() + "\n";
  }
  return text;
}

std::string AudioCodecsText(const json& audio) {
  std::string text = "Audio formats (" + std::to_string(audio.size()) + ")\n";
  text += "  tag     name                              PCM rates by channel layout\n";
  for (const auto& c : audio) {
    // Rates grouped by the layouts seen at them, in the order the driver gave them.
    std::vector<std::pair<std::string, std::string>> groups;
    // Rates of 8000 mono, 11025 both and 22050 mono give "mono 8000 22050; mono+stereo 11025": a
    // group stands where its layout was first met.
    for (const auto& r : c["rates"]) {
      const bool mono = r["mono"].get<bool>(), stereo = r["stereo"].get<bool>();
      const std::string layout = mono && stereo ? "mono+stereo" : mono ? "mono" : "stereo";
      auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == layout; });
      // The iterator is taken again from insert, because growing the vector may move its elements
      // and leave the old one invalid.
      if (group == groups.end()) group = groups.insert(groups.end(), {layout, ""});
      group->second += " " + std::to_string(r["rate"].get<uint32_t>());
    }
    std::string rates;
    for (const auto& g : groups) rates += (rates.empty() ? "" : "; ") + g.first + g.second;
    text += "  " + c["tag"].get<std::string>() + "  " + Pad(c["name"].get<std::string>(), 32) + "  " + rates + "\n";
  }
  return text;
}

void AddCodecsCommand(CLI::App& app, std::function<void()>& action) {
  auto* codecs = app.add_subcommand("codecs", "List the video compressors and audio formats the library finds");
  struct Args {
    bool video = false, audio = false, json = false;
  };
  auto args = std::make_shared<Args>();
  auto* video = codecs->add_flag("--video", args->video, "Only the video codecs");
  codecs->add_flag("--audio", args->audio, "Only the audio formats")->excludes(video);
  codecs->add_flag("--json", args->json, "Print JSON");
  codecs->callback([args, &action] {
    action = [args] {
      const bool video = !args->audio, audio = !args->video;
      json all = json::object();
      if (video) all["video"] = VideoCodecsJson();
      if (audio) all["audio"] = AudioCodecsJson();
      if (args->json) {
        Print(JsonText(all, 2) + "\n");
        return;
      }
      if (video) Print(VideoCodecsText(all["video"]));
      if (video && audio) Print("\n");
      if (audio) Print(AudioCodecsText(all["audio"]));
    };
  });
}

}  // namespace kxcli
