// The video codec list: installed compressors probed at four input depths, merged with
// the built-in codec table and ordered by name.
#ifndef KX_CODECS_VIDEO_CODECS_H
#define KX_CODECS_VIDEO_CODECS_H

#include <functional>

#include "codecs/codec_profile.h"
#include "kestrix.h"

namespace kx::codecs {

// Appends the usable installed compressors and the built-in rows, then sorts. Every
// compressor it opens is closed again unless the keep-open rules hand it to the caller.
void EnumerateVideoCodecs(const CodecProfile& profile, AVICodecList& list);

// Orders the list by name, ignoring the case of A-Z, keeping the order of equal names;
// the last "DIB " record goes to the end and every other one is dropped, each dropped
// record passed to on_dropped first. Leaves the list as it was when memory is short.
void SortAVICodecList(AVICodecList& list, const std::function<void(const AVICodecRecord&)>& on_dropped);

// <0, 0 or >0 as a's name sorts before, with or after b's: code unit by code unit after
// folding A-Z to lower case, the way the C runtime's _wcsicmp does in its default locale.
int CompareCodecNames(const AVICodecRecord& a, const AVICodecRecord& b);

}  // namespace kx::codecs

#endif
