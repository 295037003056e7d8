#include "codecs/video_codecs.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <utility>

#include "Pixmoor.h"
#include "codecs/codec_rules.h"
#include "codecs/codec_table.h"
#include "codecs/fourcc.h"
#include "codecs/working_block.h"
#include "frame/export_guard.h"
#include "platform/vfw.h"

namespace kx::codecs {
namespace {

// The probe: a 320 x 240 frame offered at each of four input depths.
constexpr LONG kProbeWidth = 320;
constexpr LONG kProbeHeight = 240;
constexpr int32_t kProbeRowDepth = 24;
constexpr int32_t kMinProbeRowBytes = kProbeWidth * 3;
constexpr WORD kFirstProbeDepth = 8;
constexpr WORD kProbeDepthStep = 8;
constexpr int kProbeDepths = 4;
constexpr WORD kRle8Only = KEL_CODEC_DEPTH_8;

constexpr std::size_t kHeaderSize = sizeof(BITMAPINFOHEADER);
constexpr uint16_t kKeyFrameRateNotStated = 0;
constexpr uint16_t kQualityNotStated = 0xFFFF;

// Cinepak states no limits, but only takes frames within these.
constexpr int32_t kCinepakMinWidth = 160, kCinepakMinHeight = 120;
constexpr int32_t kCinepakMaxWidth = 720, kCinepakMaxHeight = 480;

// The configure message asks only whether there is a dialog when its window is all ones.
constexpr DWORD_PTR kConfigureQueryWindow = static_cast<DWORD_PTR>(-1);

platform::VfwCalls& Vfw() { return platform::Vfw(); }

LRESULT Send(HIC hic, UINT message, const void* param1, DWORD_PTR param2) {
  return Vfw().ICSendMessage(hic, message, reinterpret_cast<DWORD_PTR>(param1), param2);
}

// An open compressor, closed when it goes out of scope unless handed over.
class Compressor {
 public:
  explicit Compressor(HIC hic) : hic_(hic) {}
  ~Compressor() {
    if (hic_) Vfw().ICClose(hic_);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  HIC get() const { return hic_; }
  HIC release() { return std::exchange(hic_, nullptr); }

 private:
  HIC hic_;
};

BITMAPINFOHEADER ProbeHeader() {
  BITMAPINFOHEADER header{};
  header.biSize = kHeaderSize;
  header.biWidth = kProbeWidth;
  header.biHeight = kProbeHeight;
  header.biPlanes = 1;
  header.biBitCount = kFirstProbeDepth;
  header.biCompression = BI_RGB;
  return header;
}

bool TakesOtherBitCountAt24(uint32_t compression) {
  return compression == kHdyc || compression == kR210 || compression == kDivx50;
}

// Offers the probe at 8, 16, 24 and 32 bits and notes which depths the compressor
// takes and the compression it answers with. The probe buffer holds a header and a
// frame's worth of zeros, so the 8-bit probe carries an all-black palette.
void ProbeDepths(HIC hic, unsigned char* probe_buffer, AVICodecRecord& record) {
  BITMAPINFOHEADER probe = ProbeHeader();
  for (int d = 0; d < kProbeDepths; ++d, probe.biBitCount += kProbeDepthStep) {
    std::memcpy(probe_buffer, &probe, kHeaderSize);
    if (Send(hic, ICM_COMPRESS_QUERY, probe_buffer, 0) != ICERR_OK) continue;
    // An error in place of the size means no format at this depth; a size below a
    // header's still gets a whole header, which the output is built from.
    const LRESULT size = Send(hic, ICM_COMPRESS_GET_FORMAT, probe_buffer, 0);
    if (size < 0) continue;
    const std::size_t out_size = std::max<std::size_t>(std::size_t(size), kHeaderSize);
    WorkingBlock out(out_size);
    if (!out.data()) continue;
    BITMAPINFOHEADER format = probe;
    format.biCompression = record.fccHandler;
    format.biSize = 0;
    std::memcpy(out.data(), &format, kHeaderSize);
    if (Send(hic, ICM_COMPRESS_GET_FORMAT, probe_buffer, reinterpret_cast<DWORD_PTR>(out.data())) != ICERR_OK)
      continue;
    std::memcpy(&format, out.data(), kHeaderSize);
    if (format.biSize == 0) continue;

    record.outCompression = format.biCompression;
    if (format.biCompression == BI_RLE8) {
      record.depthMask = kRle8Only;
      return;
    }
    if (format.biBitCount == probe.biBitCount || (probe.biBitCount == 24 && TakesOtherBitCountAt24(format.biCompression)))
      record.depthMask |= uint16_t(1u << d);
  }
}

// The answer word is set to "not stated" first, so a compressor that does not answer
// leaves that rather than an earlier compressor's answer.
uint16_t AskDefault(HIC hic, UINT message, uint16_t not_stated) {
  DWORD answer = not_stated;
  Send(hic, message, &answer, sizeof answer);
  return uint16_t(answer);
}

uint32_t CapabilityFlags(DWORD vidcf) {
  uint32_t flags = 0;
  if (vidcf & VIDCF_QUALITY) flags |= KEL_CODEC_QUALITY;
  if (vidcf & (VIDCF_QUALITY | VIDCF_CRUNCH)) flags |= KEL_CODEC_QUALITY_OR_CRUNCH;
  if (vidcf & VIDCF_TEMPORAL) flags |= KEL_CODEC_TEMPORAL;
  return flags;
}

bool CopyDescription(const ICINFO& info, AVICodecRecord& record) {
  constexpr std::size_t kDescriptionMax = sizeof info.szDescription / sizeof info.szDescription[0];
  std::size_t n = 0;
  while (n < kDescriptionMax - 1 && info.szDescription[n] != 0) {
    record.name[n] = uint16_t(info.szDescription[n]);
    ++n;
  }
  record.name[n] = 0;
  return n != 0;
}

// Builds the record of one open compressor; false when it is not to be listed.
bool DescribeCompressor(const CodecProfile& profile, HIC hic, const ICINFO& info, unsigned char* probe_buffer,
                        AVICodecRecord& record) {
  record = AVICodecRecord{};
  record.fccHandler = info.fccHandler;
  record.outCompression = KEL_CODEC_OUTPUT_UNKNOWN;
  if (IsAVICodecExcluded(profile, record.fccHandler)) return false;
  if (!CopyDescription(info, record)) return false;
  record.hasQuality = (info.dwFlags & VIDCF_QUALITY) ? 1 : 0;
  // The RLE compressor takes 8-bit frames only and is not asked: it answers the
  // probes in ways that would hide that.
  if (record.fccHandler == kMicrosoftRle)
    record.depthMask = KEL_CODEC_DEPTH_8;
  else
    ProbeDepths(hic, probe_buffer, record);
  if (record.depthMask == 0) return false;

  ReadCompatibleCodecs(profile, record);
  MarkKeepOpenCodec(profile, record);
  record.flags |= CapabilityFlags(info.dwFlags);
  if (Vfw().ICSendMessage(hic, ICM_CONFIGURE, kConfigureQueryWindow, ICMF_CONFIGURE_QUERY) == ICERR_OK)
    record.flags |= KEL_CODEC_HAS_CONFIGURE;
  record.defaultKeyFrameRate = AskDefault(hic, ICM_GETDEFAULTKEYFRAMERATE, kKeyFrameRateNotStated);
  record.defaultQuality = AskDefault(hic, ICM_GETDEFAULTQUALITY, kQualityNotStated);
  if (record.fccHandler == kCinepak) {
    record.minWidth = kCinepakMinWidth;
    record.minHeight = kCinepakMinHeight;
    record.maxWidth = kCinepakMaxWidth;
    record.maxHeight = kCinepakMaxHeight;
  }
  return true;
}

std::size_t ProbeBufferSize() {
  const int32_t row = std::max(CalcRowBytes(kProbeWidth, kProbeRowDepth), kMinProbeRowBytes);
  return kHeaderSize + std::size_t(kProbeHeight) * std::size_t(row);
}

// Appends the installed compressors; the handles of those kept open go into kept.
void AppendInstalledCompressors(const CodecProfile& profile, AVICodecList& list, std::set<uintptr_t>& kept) {
  // Without a probe no compressor can be asked anything: none is listed.
  WorkingBlock probe_buffer(ProbeBufferSize());
  if (!probe_buffer.data()) return;
  ICINFO info;
  for (DWORD index = 0;; ++index) {
    // Cleared for each compressor, so one that fills in less cannot inherit the
    // description of the one before.
    info = ICINFO{};
    info.dwSize = sizeof info;
    if (!Vfw().ICInfo(kVideoCompressor, index, &info)) break;
    Compressor compressor(Vfw().ICOpen(kVideoCompressor, info.fccHandler, ICMODE_COMPRESS));
    if (!compressor.get()) continue;
    Vfw().ICGetInfo(compressor.get(), &info, sizeof info);
    AVICodecRecord record;
    if (!DescribeCompressor(profile, compressor.get(), info, probe_buffer.data(), record)) continue;
    if (record.flags & KEL_CODEC_KEPT_OPEN) record.openHandle = reinterpret_cast<uintptr_t>(compressor.get());
    list.push_back(record);
    if (record.openHandle) kept.insert(reinterpret_cast<uintptr_t>(compressor.release()));
  }
}

uint16_t FoldCase(uint16_t c) { return c >= 'A' && c <= 'Z' ? uint16_t(c - 'A' + 'a') : c; }

}  // namespace

int CompareCodecNames(const AVICodecRecord& a, const AVICodecRecord& b) {
  for (std::size_t i = 0; i < KEL_CODEC_NAME_MAX; ++i) {
    const uint16_t x = FoldCase(a.name[i]);
    const uint16_t y = FoldCase(b.name[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

void SortAVICodecList(AVICodecList& list, const std::function<void(const AVICodecRecord&)>& on_dropped) {
  AVICodecList sorted;
  sorted.reserve(list.size());
  std::optional<std::size_t> none_at;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].fccHandler != kUncompressed) {
      sorted.push_back(list[i]);
      continue;
    }
    if (none_at) on_dropped(list[*none_at]);
    none_at = i;
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const AVICodecRecord& a, const AVICodecRecord& b) { return CompareCodecNames(a, b) < 0; });
  if (none_at) sorted.push_back(list[*none_at]);
  list.swap(sorted);
}

void EnumerateVideoCodecs(const CodecProfile& profile, AVICodecList& list) {
  std::set<uintptr_t> kept;
  try {
    AppendInstalledCompressors(profile, list, kept);
    LoadCodecTable(list);
  } catch (const std::bad_alloc&) {
    // What was listed stays listed; it is still ordered below.
  }
  // A compressor of this call that the ordering drops is closed: nobody else has it.
  auto close_dropped = [&](const AVICodecRecord& record) {
    if (record.openHandle && kept.erase(record.openHandle))
      Vfw().ICClose(reinterpret_cast<HIC>(record.openHandle));
  };
  try {
    SortAVICodecList(list, close_dropped);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace kx::codecs

extern "C" KX_API void KX_CALL GetAVICodecs(AVICodecList* list) {
  if (!list) return;
  kx::frame::Guarded([&] { kx::codecs::EnumerateVideoCodecs(kx::codecs::CodecProfile::FromEnvironment(), *list); });
}
