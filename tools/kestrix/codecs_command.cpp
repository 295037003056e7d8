/*
 * Lists the video compressors and audio formats the library reports, first as JSON values and
 * then, unless JSON was asked for, as tables. VideoCodecsJson and AudioCodecsJson copy the
 * library's packed records and its handle-held list into arrays. The two text functions read those
 * arrays by key, so a renamed key changes the JSON output and breaks the table as well.
 * AddCodecsCommand parses the flags and leaves a closure in action that does the gathering and
 * printing.
 */
#include "codecs_command.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "CLI/CLI.hpp"
#include "Stovan.h"
#include "command_error.h"
#include "kestrix.h"
#include "standard_output.h"
#include "text.h"

#if defined(_WIN32)
#  include <windows.h>
#  include <mmsystem.h>
#  include <mmreg.h>
#  include <msacm.h>
#  include <vfw.h>
#endif

namespace kxcli {

using nlohmann::json;

namespace {

// The host memory callbacks, made of Stovan's handles as the host's own are.
KelHandle KX_CALL CreateHandle(uint32_t size) { return NewHandle(int32_t(size)); }
uint32_t KX_CALL HandleSize(KelHandle h) { return uint32_t(GetHandleSize(h)); }
void KX_CALL ReleaseHandle(KelHandle h) { DisposeHandle(h); }
KelHandle KX_CALL CreateZeroedHandle(uint32_t size) { return NewHandleClear(int32_t(size)); }

HostMemoryCallbacks HostMemory() {
  HostMemoryCallbacks memory{};
  memory.createHandle = CreateHandle;
  memory.handleSize = HandleSize;
  memory.releaseHandle = ReleaseHandle;
  memory.createZeroedHandle = CreateZeroedHandle;
  return memory;
}

std::string OutputText(uint32_t compression) {
  // The order matters: the unknown marker, 0 and the small numeric codes must be caught before
  // FourCCText, which is meant for four characters. A value of 1 prints as "1".
  if (compression == KEL_CODEC_OUTPUT_UNKNOWN) return "unknown";
  if (compression == 0) return "RGB";
  if (compression < 0x20) return std::to_string(compression);  // BI_RLE8 and friends
  return FourCCText(compression);
}

json Depths(uint16_t mask) {
  json depths = json::array();
  const int bits[] = {8, 16, 24, 32};
  // Bit i of the mask stands for bits[i], so a mask of 5 has bits 0 and 2 set and gives [8, 24].
  for (int i = 0; i < 4; ++i)
    if (mask & (1u << i)) depths.push_back(bits[i]);
  return depths;
}

// A compressor handed over open belongs to whoever holds its record: this command.
void CloseKeptOpen(const AVICodecRecord& record) {
#if defined(_WIN32)
  // Both tests are needed: the flag says the compressor was left open, and 0 is no handle. After
  // this the record's handle must not be used again.
  if ((record.flags & KEL_CODEC_KEPT_OPEN) && record.openHandle != 0)
    ICClose(reinterpret_cast<HIC>(uintptr_t(record.openHandle)));
#else
  // ICClose is not among the library's exports on POSIX; the process ends right after.
  (void)record;
#endif
}

// The driver as a user knows it. The id in the list is an address inside this process
// and means nothing outside it, so it is not shown.
json DriverJson(uintptr_t driver_id) {
  json driver = json::object();
#if defined(_WIN32)
  ACMDRIVERDETAILSW details{};
  // The ACM requires cbStruct to hold the structure size before the call. If the call fails, the
  // driver stays an empty object and the entry is still listed.
  details.cbStruct = sizeof details;
  if (acmDriverDetailsW(reinterpret_cast<HACMDRIVERID>(driver_id), &details, 0) == 0) {
    driver["shortName"] =
        Utf16ToUtf8(reinterpret_cast<const uint16_t*>(details.szShortName), ACMDRIVERDETAILS_SHORTNAME_CHARS);
    driver["longName"] =
        Utf16ToUtf8(reinterpret_cast<const uint16_t*>(details.szLongName), ACMDRIVERDETAILS_LONGNAME_CHARS);
  }
#else
  // The POSIX build's drivers are installed by the host into its own process; this
  // command installs none, so its list is empty and no entry reaches here.
  (void)driver_id;
#endif
  return driver;
}

// Widens but never cuts, so a long text pushes the next column right instead of losing its end.
// Width is counted in bytes: "MJPG" padded to 6 gains two blanks.
std::string Pad(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

}  // namespace

json VideoCodecsJson() {
  AVICodecList list;
  GetAVICodecs(&list);
  json video = json::array();
  for (const AVICodecRecord& r : list) {
    json flags = json::array();
    if (r.flags & KEL_CODEC_HAS_CONFIGURE) flags.push_back("configure");
    if (r.flags & KEL_CODEC_QUALITY) flags.push_back("quality");
    if (r.flags & KEL_CODEC_KEPT_OPEN) flags.push_back("kept-open");
    if (r.flags & KEL_CODEC_TEMPORAL) flags.push_back("temporal");
    if (r.flags & KEL_CODEC_QUALITY_OR_CRUNCH) flags.push_back("quality-or-crunch");
    // The records are packed: their arrays are copied out rather than read in place.
    KelFourCC compatible_fccs[KEL_CODEC_COMPATIBLE_MAX];
    std::memcpy(compatible_fccs, reinterpret_cast<const uint8_t*>(&r) + offsetof(AVICodecRecord, compatible),
                sizeof compatible_fccs);
    json compatible = json::array();
    for (KelFourCC fcc : compatible_fccs)
      if (fcc != 0) compatible.push_back(FourCCText(fcc));
    std::vector<uint16_t> name(KEL_CODEC_NAME_MAX);
    std::memcpy(name.data(), reinterpret_cast<const uint8_t*>(&r) + offsetof(AVICodecRecord, name),
                name.size() * sizeof(uint16_t));
    // Each field is copied out of the packed record before it is handed on by reference.
    json entry = {{"fourcc", FourCCText(uint32_t(r.fccHandler))},
                  {"name", Utf16ToUtf8(name.data(), name.size())},
                  {"kind", unsigned(r.kind)},
                  {"output", OutputText(uint32_t(r.outCompression))},
                  {"depths", Depths(uint16_t(r.depthMask))},
                  {"flags", flags},
                  {"defaultQuality", unsigned(r.defaultQuality)},
                  {"defaultKeyFrameRate", unsigned(r.defaultKeyFrameRate)},
                  {"minSize", {int32_t(r.minWidth), int32_t(r.minHeight)}},
                  {"maxSize", {int32_t(r.maxWidth), int32_t(r.maxHeight)}},
                  {"fixedFormat", r.fixedFormat != 0},
                  {"rate", {int32_t(r.rateNumerator), int32_t(r.rateDenominator)}},
                  {"compatible", compatible}};
    video.push_back(entry);
    // Last use of the record: the entry holds only copied values, so the compressor can be closed
    // here.
    CloseKeptOpen(r);
  }
  return video;
}

json AudioCodecsJson() {
  const HostMemoryCallbacks memory = HostMemory();
  const KelHandle handle = GetACMCodecs(&memory);
  if (!handle) throw WorkError("the audio codec list could not be made (no memory)");
  // KelHandle is a pointer to a pointer, so void* as the element type makes the smart pointer hold
  // the handle itself. It is released on return and also if building the JSON throws.
  std::unique_ptr<void*, void (*)(KelHandle)> owned(handle, ReleaseHandle);
  // One dereference of the handle reaches the list, which is good only while owned holds the
  // handle.
  const auto* list = static_cast<const ACMCodecList*>(*handle);
  json audio = json::array();
  // Bounded by the arrays' capacity as well as by the reported count, so a count that is too large
  // cannot read past the end; the rates below are bounded the same way.
  for (int32_t i = 0; i < list->count && i < KEL_ACM_ENTRIES_MAX; ++i) {
    json rates = json::array();
    const ACMRateBlock& block = list->rates[i];
    for (uint32_t k = 0; k < block.rateCount && k < KEL_ACM_RATES_MAX; ++k)
      rates.push_back({{"rate", block.rate[k]},
                       {"mono", (block.channelFlags[k] & KEL_ACM_MONO) != 0},
                       {"stereo", (block.channelFlags[k] & KEL_ACM_STEREO) != 0}});
    char tag[8];
    // The mask leaves 16 bits, so the longest text is like 0xFFFF: six characters and a terminator
    // in a buffer of eight. Tag 1 prints as 0x0001.
    std::snprintf(tag, sizeof tag, "0x%04X", unsigned(list->formatTag[i] & 0xFFFF));
    audio.push_back({{"tag", tag},
                     {"name", Utf16ToUtf8(list->name[i], KEL_ACM_NAME_MAX)},
                     {"driver", DriverJson(list->driverId[i])},
                     {"rates", rates}});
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
      // Each flag switches the other list off. With neither given both are true; excludes above
      // stops the two being given together, which would switch both off.
      const bool video = !args->audio, audio = !args->video;
      json all = json::object();
      // A list that was not asked for is never gathered, and its key is absent from the JSON.
      if (video) all["video"] = VideoCodecsJson();
      if (audio) all["audio"] = AudioCodecsJson();
      if (args->json) {
        Print(all.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
        return;
      }
      if (video) Print(VideoCodecsText(all["video"]));
      if (video && audio) Print("\n");
      if (audio) Print(AudioCodecsText(all["audio"]));
    };
  });
}

}  // namespace kxcli
