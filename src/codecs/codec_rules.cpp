/*
 * Matches codecs against built-in cases and against lists read afresh from the profile by each
 * call that needs them. The two exclusion tests only answer yes or no; the other two write into a
 * record whose fccHandler must already be set. No state is kept between calls.
 */
#include "codecs/codec_rules.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "Qvx.h"
#include "codecs/fourcc.h"
#include "platform/profile.h"

namespace kx::codecs {
namespace {

constexpr char kCodecSection[] = "codec";
constexpr char kVideoExcludeKey[] = "AVICodecExclude";
constexpr char kAudioExcludeKey[] = "AVIACMCodecExclude";
constexpr char kCompatibleSection[] = "CompatableCodec";
constexpr char kKeepOpenSection[] = "Codec";
constexpr char kKeepOpenKey[] = "KeepOpen";

// The host application type under which the RLE and Video 1 compressors are not offered.
constexpr Qvx::ApplicationType kNoLegacyCompressors = static_cast<Qvx::ApplicationType>(1);

constexpr std::array<const char*, 3> kKeepOpenNames = {"MJPG", "TVMJ", "PLUM"};

// Tags the audio list never offers; 0x0055 is MPEG Layer-3.
constexpr std::array<uint16_t, 10> kExcludedAudioTags = {0x0042, 0x0071, 0x0072, 0x0073, 0x0075,
                                                         0x0402, 0x0160, 0x0161, 0x0130, 0x0055};

// The FOURCC as a string of up to four characters, ending early at a zero byte.
std::string FourCCString(uint32_t fcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    // The lowest byte comes out first: 0x47504A4D gives "MJPG".
    char c = char(fcc >> (8 * i));
    if (c == '\0') break;
    text.push_back(c);
  }
  return text;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  return platform::Profile().lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

}  // namespace

bool IsAVICodecExcluded(const CodecProfile& profile, uint32_t fcc) {
  const CodecProfile::Value value = profile.Read(kCodecSection, kVideoExcludeKey);
  // The view points into value's own buffer, so value has to stay alive as long as list is used.
  const std::string_view list = value.text();
  // This match is exact, so "mrle" in the list does not exclude "MRLE".
  if (ForEachToken(list, [&](std::size_t at) { return TokenFourCC(list, at) == fcc; })) return true;
  if (Qvx::GetApplicationType() == kNoLegacyCompressors)
    return fcc == kMicrosoftRle || fcc == kMicrosoftVideo1;
  return false;
}

void ReadCompatibleCodecs(const CodecProfile& profile, AVICodecRecord& record) {
  // Element by element: the record is packed, so its fields have no alignment.
  for (int i = 0; i < KEL_CODEC_COMPATIBLE_MAX; ++i) record.compatible[i] = 0;
  // Four bytes are copied in below; the fifth stays zero and ends the key string.
  char key[5] = {};
  std::memcpy(key, &record.fccHandler, 4);
  const CodecProfile::Value value = profile.Read(kCompatibleSection, key);
  const std::string_view list = value.text();
  int filled = 0;
  ForEachToken(list, [&](std::size_t at) {
    record.compatible[filled++] = TokenFourCC(list, at);
    // Returning true stops the walk once the array is full, which keeps filled from indexing past
    // its end. Unused slots keep the zeros set above.
    return filled == KEL_CODEC_COMPATIBLE_MAX;
  });
}

void MarkKeepOpenCodec(const CodecProfile& profile, AVICodecRecord& record) {
  const std::string name = FourCCString(record.fccHandler);
  for (const char* keep : kKeepOpenNames)
    if (SameNameIgnoringCase(name, keep)) record.flags |= KEL_CODEC_KEPT_OPEN;
  const CodecProfile::Value value = profile.Read(kKeepOpenSection, kKeepOpenKey);
  const std::string_view list = value.text();
  // Going through FourCCString drops the zero padding, so a three-letter code at the end of the
  // list still equals a three-letter handler name.
  if (ForEachToken(list, [&](std::size_t at) { return SameNameIgnoringCase(FourCCString(TokenFourCC(list, at)), name); }))
    record.flags |= KEL_CODEC_KEPT_OPEN;
}

bool IsACMCodecExcluded(const CodecProfile& profile, uint16_t format_tag) {
  // The built-in tags are tested first, so no profile setting can bring one of them back.
  if (std::find(kExcludedAudioTags.begin(), kExcludedAudioTags.end(), format_tag) != kExcludedAudioTags.end())
    return true;
  const CodecProfile::Value value = profile.Read(kCodecSection, kAudioExcludeKey);
  const std::string_view list = value.text();
  return ForEachToken(list, [&](std::size_t at) {
    // Tags are written in decimal: "353" matches 0x0161, while "0x161" stops at the x and reads as
    // 0. Only the low 16 bits count, so 65537 matches tag 1.
    const uint16_t tag = uint16_t(TokenNumber(list, at));
    // Text without leading digits also reads as 0, so a zero never excludes anything.
    return tag != 0 && tag == format_tag;
  });
}

}  // namespace kx::codecs

