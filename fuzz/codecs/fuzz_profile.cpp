// Any file as the codec profile, read through the platform's profile reader by every
// codec rule, and any bytes as one profile list.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "codecs/codec_profile.h"
#include "codecs/codec_rules.h"
#include "codecs/fourcc.h"

namespace {

const std::string& ProfilePath() {
  static const std::string path = "/tmp/kestrix-codec-profile-fuzz-" + std::to_string(getpid()) + ".ini";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  kx::codecs::ForEachToken(value, [&](std::size_t at) {
    kx::codecs::TokenFourCC(value, at);
    kx::codecs::TokenNumber(value, at);
    return false;
  });

  {
    std::ofstream out(ProfilePath(), std::ios::binary | std::ios::trunc);
    out.write(value.data(), std::streamsize(size));
  }
  const kx::codecs::CodecProfile profile(ProfilePath());
  AVICodecRecord record{};
  record.fccHandler = kx::codecs::FourCC("cvid");
  kx::codecs::IsAVICodecExcluded(profile, record.fccHandler);
  kx::codecs::ReadCompatibleCodecs(profile, record);
  kx::codecs::MarkKeepOpenCodec(profile, record);
  kx::codecs::IsACMCodecExcluded(profile, 0x0055);
  // libFuzzer may end without running exit handlers: leave nothing behind each time.
  std::remove(ProfilePath().c_str());
  return 0;
}
