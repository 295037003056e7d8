// FccType2BiType: the compression a codec's output has, from the codec list the host
// stored in the class-data registry.
#include <cstddef>
#include <cstring>

#include "codecs/fourcc.h"
#include "frame/class_data.h"
#include "frame/export_guard.h"
#include "kestrix.h"

namespace kx::codecs {
namespace {

uint32_t LookUpOutputCompression(uint32_t fcc, const HostMemoryCallbacks* memory) {
  // The DV variants are kept apart only to offer their frame sizes; both write "dvsd".
  if (fcc == kDvNtsc || fcc == kDvPal) return kDv;
  auto list = reinterpret_cast<KelHandle>(frame::ReadClassData(KEL_CLASS_DATA_CODEC_LIST));
  if (!list || !memory || !memory->handleSize) return 0;
  const uint32_t count = memory->handleSize(list) / sizeof(AVICodecRecord);
  if (count == 0 || !*list) return 0;
  const auto* records = static_cast<const unsigned char*>(*list);
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* record = records + std::size_t(i) * sizeof(AVICodecRecord);
    uint32_t handler, output;
    std::memcpy(&handler, record + offsetof(AVICodecRecord, fccHandler), sizeof handler);
    if (handler != fcc) continue;
    std::memcpy(&output, record + offsetof(AVICodecRecord, outCompression), sizeof output);
    return output;
  }
  return 0;
}

}  // namespace
}  // namespace kx::codecs

extern "C" KX_API uint32_t KX_CALL FccType2BiType(KelFourCC fcc, const HostMemoryCallbacks* memory) {
  return kx::frame::Guarded<uint32_t>(0, [&] { return kx::codecs::LookUpOutputCompression(fcc, memory); });
}
