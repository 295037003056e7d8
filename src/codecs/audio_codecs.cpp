// The audio codec list: one entry per (driver, format tag) of the installed Audio
// Compression Manager drivers, with the PCM rates each driver handles.
#include "codecs/audio_codecs.h"

#include <cstring>

#include "Stovan.h"
#include "codecs/codec_rules.h"
#include "codecs/working_block.h"
#include "frame/export_guard.h"
#include "platform/acm.h"

namespace kx::codecs {
namespace {

// The audio compressor that has this manufacturer id is left out whatever it offers.
constexpr WORD kSkippedManufacturer = 172;
constexpr DWORD kSingleFormatTag = 1;
constexpr std::size_t kFormatHeaderSize = 18;  // a WAVEFORMATEX without its extra bytes
constexpr DWORD kFormatBufferSize = 10000;
constexpr int32_t kAppend = -1;  // InsertHandItem's position for the end of the block

platform::AcmCalls& Acm() { return platform::Acm(); }

struct DriverWalk {
  KelHandle list;
  const HostMemoryCallbacks* memory;
};

// What the format callback collects: the first 18 bytes of every format of one driver.
struct FormatWalk {
  KelHandle formats;
  const HostMemoryCallbacks* memory;
};

ACMCodecList& ListOf(KelHandle list) { return *static_cast<ACMCodecList*>(*list); }

BOOL CALLBACK CollectFormat(HACMDRIVERID, ACMFORMATDETAILSW* details, DWORD_PTR instance, DWORD) {
  auto* walk = reinterpret_cast<FormatWalk*>(instance);
  if (!details || !details->pwfx) return TRUE;
  if (!walk->formats) {
    KelHandle formats = walk->memory->createHandle(kFormatHeaderSize);
    if (!formats) return TRUE;
    if (!*formats) {
      walk->memory->releaseHandle(formats);
      return TRUE;
    }
    KelBlockMove(details->pwfx, *formats, kFormatHeaderSize);
    walk->formats = formats;
  } else {
    InsertHandItem(kAppend, walk->formats, kFormatHeaderSize, details->pwfx);
  }
  return TRUE;
}

void AddRate(ACMRateBlock& rates, uint32_t rate, uint32_t channel_flag) {
  for (uint32_t k = 0; k < rates.rateCount; ++k) {
    if (rates.rate[k] == rate) {
      rates.channelFlags[k] |= channel_flag;
      return;
    }
  }
  // A rate beyond the block's room is dropped; the rates already noted stay right.
  if (rates.rateCount == KEL_ACM_RATES_MAX) return;
  rates.rate[rates.rateCount] = rate;
  rates.channelFlags[rates.rateCount] = channel_flag;
  ++rates.rateCount;
}

void ScanPcmRates(const unsigned char* formats, uint32_t count, ACMRateBlock& rates) {
  for (uint32_t i = 0; i < count; ++i) {
    WAVEFORMATEX header;
    std::memcpy(&header, formats + std::size_t(i) * kFormatHeaderSize, kFormatHeaderSize);
    if (header.wFormatTag != WAVE_FORMAT_PCM) continue;
    uint32_t flag = header.nChannels == 1 ? KEL_ACM_MONO : header.nChannels == 2 ? KEL_ACM_STEREO : 0;
    if (flag) AddRate(rates, header.nSamplesPerSec, flag);
  }
}

// The PCM rates of every format the driver offers, of any tag.
void CollectPcmRates(HACMDRIVER driver, const HostMemoryCallbacks* memory, ACMRateBlock& rates) {
  rates = ACMRateBlock{};
  FormatWalk walk{nullptr, memory};
  {
    WorkingBlock buffer(kFormatBufferSize);
    if (!buffer.data()) return;
    ACMFORMATDETAILSW details{};
    details.cbStruct = sizeof details;
    details.dwFormatTag = 0;
    details.pwfx = reinterpret_cast<WAVEFORMATEX*>(buffer.data());
    details.cbwfx = kFormatBufferSize;
    Acm().acmFormatEnumW(driver, &details, CollectFormat, reinterpret_cast<DWORD_PTR>(&walk), 0);
  }
  if (!walk.formats) return;
  if (*walk.formats)
    ScanPcmRates(static_cast<const unsigned char*>(*walk.formats),
                 memory->handleSize(walk.formats) / kFormatHeaderSize, rates);
  memory->releaseHandle(walk.formats);
}

// Makes the entry for format tag index t at the end of the list, or nothing.
void AddFormatTagEntry(DriverWalk& walk, HACMDRIVERID id, HACMDRIVER driver, DWORD t) {
  ACMCodecList& list = ListOf(walk.list);
  if (list.count >= KEL_ACM_ENTRIES_MAX) return;
  ACMFORMATTAGDETAILSW tag{};
  tag.cbStruct = sizeof tag;
  tag.dwFormatTagIndex = t;
  tag.dwFormatTag = 0;
  if (Acm().acmFormatTagDetailsW(driver, &tag, ACM_FORMATTAGDETAILSF_INDEX) != MMSYSERR_NOERROR) return;
  if (tag.dwFormatTag == WAVE_FORMAT_PCM) return;

  const int32_t i = list.count;
  list.formatTag[i] = tag.dwFormatTag;
  list.driverId[i] = reinterpret_cast<uintptr_t>(id);
  constexpr std::size_t kTagNameMax = sizeof tag.szFormatTag / sizeof tag.szFormatTag[0];
  std::size_t n = 0;
  for (; n < kTagNameMax - 1 && tag.szFormatTag[n] != 0; ++n) list.name[i][n] = uint16_t(tag.szFormatTag[n]);
  list.name[i][n] = 0;
  CollectPcmRates(driver, walk.memory, list.rates[i]);
  // Kept even without rates for now: the final clean-up removes it, and that keeps
  // singleTagIndex counting the entries as they were made.
  ++list.count;
}

void AddDriverEntries(DriverWalk& walk, HACMDRIVERID id) {
  ACMDRIVERDETAILSW details{};
  details.cbStruct = sizeof details;
  if (Acm().acmDriverDetailsW(id, &details, 0) != MMSYSERR_NOERROR) return;
  if (details.wMid == kSkippedManufacturer) return;
  ACMCodecList& list = ListOf(walk.list);
  if (details.cFormatTags == kSingleFormatTag) {
    list.singleTagIndex = list.count;
    return;
  }
  if (details.cFormatTags == 0) return;
  HACMDRIVER driver = nullptr;
  if (Acm().acmDriverOpen(&driver, id, 0) != MMSYSERR_NOERROR) return;
  // Index 0 is the driver's PCM tag by convention and is not asked.
  const int16_t tags = int16_t(details.cFormatTags);
  for (int32_t t = 1; t < tags; ++t) AddFormatTagEntry(walk, id, driver, DWORD(t));
  Acm().acmDriverClose(driver, 0);
}

BOOL CALLBACK AddDriver(HACMDRIVERID id, DWORD_PTR instance, DWORD) {
  AddDriverEntries(*reinterpret_cast<DriverWalk*>(instance), id);
  return TRUE;
}

void RemoveEntry(ACMCodecList& list, int32_t i) {
  const std::size_t after = std::size_t(list.count - i - 1);
  std::memmove(&list.formatTag[i], &list.formatTag[i + 1], after * sizeof list.formatTag[0]);
  std::memmove(&list.driverId[i], &list.driverId[i + 1], after * sizeof list.driverId[0]);
  std::memmove(&list.name[i], &list.name[i + 1], after * sizeof list.name[0]);
  std::memmove(&list.rates[i], &list.rates[i + 1], after * sizeof list.rates[0]);
  --list.count;
  if (list.singleTagIndex >= i) --list.singleTagIndex;
}

bool HasMemoryCalls(const HostMemoryCallbacks* memory) {
  return memory && memory->createHandle && memory->handleSize && memory->releaseHandle &&
         memory->createZeroedHandle;
}

}  // namespace

void RemoveUnusableEntries(const CodecProfile& profile, ACMCodecList& list) {
  for (int32_t i = 0; i < list.count; ++i)
    if (IsACMCodecExcluded(profile, uint16_t(list.formatTag[i]))) list.rates[i].rateCount = 0;
  for (int32_t i = 0; i < list.count;) {
    if (list.rates[i].rateCount == 0)
      RemoveEntry(list, i);
    else
      ++i;
  }
}

KelHandle EnumerateAudioCodecs(const CodecProfile& profile, const HostMemoryCallbacks* memory) {
  if (!HasMemoryCalls(memory)) return nullptr;
  KelHandle list = memory->createZeroedHandle(sizeof(ACMCodecList));
  if (!list || !*list) return list;
  ListOf(list).memory = memory;
  DriverWalk walk{list, memory};
  Acm().acmDriverEnum(AddDriver, reinterpret_cast<DWORD_PTR>(&walk), 0);
  RemoveUnusableEntries(profile, ListOf(list));
  return list;
}

}  // namespace kx::codecs

extern "C" KX_API KelHandle KX_CALL GetACMCodecs(const HostMemoryCallbacks* memory) {
  return kx::frame::Guarded<KelHandle>(
      nullptr, [&] { return kx::codecs::EnumerateAudioCodecs(kx::codecs::CodecProfile::FromEnvironment(), memory); });
}
