// The audio codec list: the format tags of the installed audio compression drivers
// with the PCM rates each handles, filtered by the codec rules.
#ifndef KX_CODECS_AUDIO_CODECS_H
#define KX_CODECS_AUDIO_CODECS_H

#include "codecs/codec_profile.h"
#include "kestrix.h"

namespace kx::codecs {

// The handle of a new ACMCodecList made through memory, or null when memory lacks one
// of its four calls or the list's handle cannot be made. Every driver it opens and
// every format handle it makes are closed and released before it returns.
KelHandle EnumerateAudioCodecs(const CodecProfile& profile, const HostMemoryCallbacks* memory);

// The final clean-up: entries whose tag the rules exclude lose their rates, then every
// entry without rates is removed, the later ones moving down; singleTagIndex drops by
// one for each removal at its position or below it.
void RemoveUnusableEntries(const CodecProfile& profile, ACMCodecList& list);

}  // namespace kx::codecs

#endif
