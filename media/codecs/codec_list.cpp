#include "kestrix/media/codec_list.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Stovan.h"
#include "kestrix.h"
#include "kestrix/media/error.h"
#include "kestrix/media/text.h"

#if defined(_WIN32)
#  include <windows.h>
#  include <mmsystem.h>
#  include <mmreg.h>
#  include <msacm.h>
#  include <vfw.h>
#endif

namespace kestrix::media {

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
  if (compression == KEL_CODEC_OUTPUT_UNKNOWN) return "unknown";
  if (compression == 0) return "RGB";
  if (compression < 0x20) return std::to_string(compression);  // BI_RLE8 and friends
  return FourCCText(compression);
}

std::vector<int> Depths(uint16_t mask) {
  std::vector<int> depths;
  const int bits[] = {8, 16, 24, 32};
  for (int i = 0; i < 4; ++i)
    if (mask & (1u << i)) depths.push_back(bits[i]);
  return depths;
}

std::vector<std::string> FlagNames(uint32_t flags) {
  std::vector<std::string> names;
  if (flags & KEL_CODEC_HAS_CONFIGURE) names.push_back("configure");
  if (flags & KEL_CODEC_QUALITY) names.push_back("quality");
  if (flags & KEL_CODEC_KEPT_OPEN) names.push_back("kept-open");
  if (flags & KEL_CODEC_TEMPORAL) names.push_back("temporal");
  if (flags & KEL_CODEC_QUALITY_OR_CRUNCH) names.push_back("quality-or-crunch");
  return names;
}

// A compressor handed over open belongs to whoever holds its record: this list.
void CloseKeptOpen(const AVICodecRecord& record) {
#if defined(_WIN32)
  if ((record.flags & KEL_CODEC_KEPT_OPEN) && record.openHandle != 0)
    ICClose(reinterpret_cast<HIC>(uintptr_t(record.openHandle)));
#else
  // ICClose is not among the library's exports on POSIX, and no POSIX compressor is
  // handed over open.
  (void)record;
#endif
}

// The id in the list is an address inside this process and means nothing outside it,
// so only the names it leads to are kept.
AudioDriver DriverNames(uintptr_t driver_id) {
  AudioDriver driver;
#if defined(_WIN32)
  ACMDRIVERDETAILSW details{};
  details.cbStruct = sizeof details;
  if (acmDriverDetailsW(reinterpret_cast<HACMDRIVERID>(driver_id), &details, 0) == 0) {
    driver.known = true;
    driver.shortName =
        Utf16ToUtf8(reinterpret_cast<const uint16_t*>(details.szShortName), ACMDRIVERDETAILS_SHORTNAME_CHARS);
    driver.longName =
        Utf16ToUtf8(reinterpret_cast<const uint16_t*>(details.szLongName), ACMDRIVERDETAILS_LONGNAME_CHARS);
  }
#else
  // The POSIX build's drivers are installed by the host into its own process; a
  // program that installs none has an empty list and no entry reaches here.
  (void)driver_id;
#endif
  return driver;
}

VideoCodec VideoCodecOf(const AVICodecRecord& r) {
  VideoCodec c;
  // The records are packed: their arrays are copied out rather than read in place.
  KelFourCC compatible[KEL_CODEC_COMPATIBLE_MAX];
  std::memcpy(compatible, reinterpret_cast<const uint8_t*>(&r) + offsetof(AVICodecRecord, compatible),
              sizeof compatible);
  for (KelFourCC fcc : compatible)
    if (fcc != 0) c.compatible.push_back(FourCCText(fcc));
  std::vector<uint16_t> name(KEL_CODEC_NAME_MAX);
  std::memcpy(name.data(), reinterpret_cast<const uint8_t*>(&r) + offsetof(AVICodecRecord, name),
              name.size() * sizeof(uint16_t));
  // Each field is copied out of the packed record before it is handed on by reference.
  c.fourcc = FourCCText(uint32_t(r.fccHandler));
  c.name = Utf16ToUtf8(name.data(), name.size());
  c.kind = unsigned(r.kind);
  c.output = OutputText(uint32_t(r.outCompression));
  c.depths = Depths(uint16_t(r.depthMask));
  c.flags = FlagNames(uint32_t(r.flags));
  c.defaultQuality = unsigned(r.defaultQuality);
  c.defaultKeyFrameRate = unsigned(r.defaultKeyFrameRate);
  c.minSize = {int32_t(r.minWidth), int32_t(r.minHeight)};
  c.maxSize = {int32_t(r.maxWidth), int32_t(r.maxHeight)};
  c.fixedFormat = r.fixedFormat != 0;
  c.rate = {int32_t(r.rateNumerator), int32_t(r.rateDenominator)};
  return c;
}

}  // namespace

std::vector<VideoCodec> ListVideoCodecs() {
  AVICodecList list;
  GetAVICodecs(&list);
  std::vector<VideoCodec> video;
  for (const AVICodecRecord& r : list) {
    video.push_back(VideoCodecOf(r));
    CloseKeptOpen(r);
  }
  return video;
}

std::vector<AudioCodec> ListAudioCodecs() {
  const HostMemoryCallbacks memory = HostMemory();
  const KelHandle handle = GetACMCodecs(&memory);
  if (!handle) throw Error(ErrorKind::kSystem, "the audio codec list could not be made (no memory)", ENOMEM);
  std::unique_ptr<void*, void (*)(KelHandle)> owned(handle, ReleaseHandle);
  const auto* list = static_cast<const ACMCodecList*>(*handle);
  std::vector<AudioCodec> audio;
  for (int32_t i = 0; i < list->count && i < KEL_ACM_ENTRIES_MAX; ++i) {
    AudioCodec c;
    const ACMRateBlock& block = list->rates[i];
    for (uint32_t k = 0; k < block.rateCount && k < KEL_ACM_RATES_MAX; ++k)
      c.rates.push_back({block.rate[k], (block.channelFlags[k] & KEL_ACM_MONO) != 0,
                         (block.channelFlags[k] & KEL_ACM_STEREO) != 0});
    char tag[8];
    std::snprintf(tag, sizeof tag, "0x%04X", unsigned(list->formatTag[i] & 0xFFFF));
    c.tag = tag;
    c.name = Utf16ToUtf8(list->name[i], KEL_ACM_NAME_MAX);
    c.driver = DriverNames(list->driverId[i]);
    audio.push_back(std::move(c));
  }
  return audio;
}

}  // namespace kestrix::media
