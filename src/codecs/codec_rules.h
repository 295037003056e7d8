// The rules that leave a codec out of a list, fill its compatible list or keep it open
// for the caller: built-in names and tags, the host's application type and the codec
// profile.
#ifndef KX_CODECS_CODEC_RULES_H
#define KX_CODECS_CODEC_RULES_H

#include <cstdint>

#include "codecs/codec_profile.h"
#include "kestrix.h"

namespace kx::codecs {

// True when the installed compressor fcc is to be left out of the video list: listed
// in [codec] AVICodecExclude (exact FOURCC), or "MRLE" / "MSVC" under application type 1.
bool IsAVICodecExcluded(const CodecProfile& profile, uint32_t fcc);

// Fills record.compatible from [CompatableCodec] <fccHandler>, at most eight entries.
void ReadCompatibleCodecs(const CodecProfile& profile, AVICodecRecord& record);

// Sets KEL_CODEC_KEPT_OPEN for "MJPG", "TVMJ", "PLUM" and the codecs of [Codec]
// KeepOpen, all compared without regard to case.
void MarkKeepOpenCodec(const CodecProfile& profile, AVICodecRecord& record);

// True when the audio format tag is to be removed: one of the built-in tags, or listed
// in [codec] AVIACMCodecExclude.
bool IsACMCodecExcluded(const CodecProfile& profile, uint16_t format_tag);

}  // namespace kx::codecs

#endif
