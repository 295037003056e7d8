// A copy of an AVI file with new tags, for when the tag space in front of the media is
// too small: the header up to the tag space, the new INFO list and XMP packet with
// kRewritePadding of JUNK after them for later edits, then the rest of the file, moved
// by the difference. Every offset the move changes is rewritten on the way: the size of
// the first form, the absolute offsets of an "idx1" that holds them (most hold offsets
// relative to the media list, which the move leaves alone), and OpenDML's "indx" super
// indexes and the base offsets of the "ix##" indexes they point to.
#ifndef KESTRIX_MEDIA_AVI_TAG_REWRITE_H
#define KESTRIX_MEDIA_AVI_TAG_REWRITE_H

#include <cstdint>
#include <functional>
#include <string>

#include "avi/info_tags.h"

namespace kestrix::media::avi {

inline constexpr uint32_t kRewritePadding = 4096;

using ByteSink = std::function<void(const uint8_t* data, size_t size)>;

// Streams the copy to sink in blocks; memory does not grow with the file. Throws kFormat
// for a file whose indexes do not point where they claim (nothing could be fixed then).
void WriteRetaggedCopy(platform::OsFile file, uint64_t file_size, const std::string& name, const TagSpace& space,
                       const TagResult& result, const ByteSink& sink);

}  // namespace kestrix::media::avi

#endif
