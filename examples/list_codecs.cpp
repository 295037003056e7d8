// Lists the video compressors and audio formats a host can offer, the way a host asks
// for them. The audio list is made through the host's memory callbacks, here built on
// Stovan's handles.
#include <cstdio>
#include <cstring>
#include <string>

#include "Stovan.h"
#include "kestrix.h"

namespace {

// The records are packed, so their UTF-16 names may sit at odd addresses: read each
// code unit by copying its bytes.
std::string Narrow(const void* text, size_t max) {
  std::string out;
  for (size_t i = 0; i < max; ++i) {
    uint16_t unit;
    std::memcpy(&unit, static_cast<const char*>(text) + 2 * i, sizeof unit);
    if (unit == 0) break;
    out.push_back(unit < 0x80 ? char(unit) : '?');
  }
  return out;
}

std::string FourCC(KelFourCC fcc) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = char((fcc >> (8 * i)) & 0xFF);
  return s;
}

KelHandle KX_CALL CreateHandle(uint32_t size) { return NewHandle(int32_t(size)); }
KelHandle KX_CALL CreateZeroedHandle(uint32_t size) { return NewHandleClear(int32_t(size)); }
uint32_t KX_CALL HandleSize(KelHandle h) { return uint32_t(GetHandleSize(h)); }
void KX_CALL ReleaseHandle(KelHandle h) { DisposeHandle(h); }

}  // namespace

int main() {
  AVICodecList video;
  GetAVICodecs(&video);
  std::printf("%zu video codecs:\n", video.size());
  for (const AVICodecRecord& r : video) {
    const KelFourCC fcc = r.fccHandler;  // packed record: copy fields out before use
    std::printf("  %s  %s\n", FourCC(fcc).c_str(), Narrow(r.name, KEL_CODEC_NAME_MAX).c_str());
  }

  HostMemoryCallbacks memory{};
  memory.createHandle = CreateHandle;
  memory.createZeroedHandle = CreateZeroedHandle;
  memory.handleSize = HandleSize;
  memory.releaseHandle = ReleaseHandle;
  KelHandle audio = GetACMCodecs(&memory);
  if (!audio) {
    std::printf("no audio list\n");
    return 1;
  }
  const auto* list = static_cast<const ACMCodecList*>(*audio);
  std::printf("%d audio formats:\n", int(list->count));
  for (int i = 0; i < list->count; ++i)
    std::printf("  tag %5u  %s, %u rates\n", unsigned(list->formatTag[i]),
                Narrow(list->name[i], KEL_ACM_NAME_MAX).c_str(), unsigned(list->rates[i].rateCount));
  ReleaseHandle(audio);
  // Built-in rows are always there, so a list without them means the call failed.
  return video.empty() ? 1 : 0;
}
