// Which chunks an edit may replace, and which values it may write.
#ifndef KESTRIX_MEDIA_AVI_EDIT_RULES_H
#define KESTRIX_MEDIA_AVI_EDIT_RULES_H

#include <optional>
#include <string>
#include <vector>

#include "avi/chunk_walker.h"

namespace kestrix::media::avi {

// Containers cannot be stored as data: the library would write into a list header.
bool IsContainerId(FourCC id);

// Why storing under this ID would change how readers see the media, or empty. place is
// where the first chunk with the ID lies, when the file has one.
std::string MediaChunkReason(FourCC id, const std::optional<ChunkPlace>& place);

// The chunks whose data vfwAddTimeData, vfwSetPullUpData and vfwSetAspectData write in
// place: the time-data values and "ISMT", the comment, the pull-up values, the aspect
// record. What else they write is placed as new chunks.
std::vector<FourCC> MetadataChunkIds();

}  // namespace kestrix::media::avi

#endif
