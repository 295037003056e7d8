// Where the tags of an AVI file lie and how an edit lays them out again. The tags live
// in the header space in front of the first "movi" list: FFmpeg, mediainfo and exiftool
// all read an "INFO" list and a "_PMX" chunk there, at the top level of the "AVI " form.
// Writers leave "JUNK" beside them for later edits, so an edit works in one run of
// adjacent INFO, _PMX and JUNK chunks, the tag space: the new INFO list, then the XMP
// packet, then JUNK for the rest. The media list never moves and no size of a form or
// list changes; a tag list or packet found elsewhere is retired to JUNK (zeroed, so no
// removed value lingers) once its content has moved into the tag space.
#ifndef KESTRIX_MEDIA_AVI_INFO_TAGS_H
#define KESTRIX_MEDIA_AVI_INFO_TAGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/media/avi_editor.h"
#include "kestrix/media/avi_tags.h"
#include "platform/file_calls.h"

namespace kestrix::media::avi {

inline constexpr FourCC kJunkId = 0x4B4E554A;  // "JUNK"
inline constexpr FourCC kXmpId = 0x584D505F;   // "_PMX"

// One chunk of an INFO list, its data as the file holds it (zero and all).
struct InfoChunk {
  FourCC id = 0;
  std::vector<uint8_t> data;
};

struct ChunkSpan {
  uint64_t offset = 0, length = 0;  // header and pad byte included
  uint32_t size = 0;                // the size field
};

// The tags as a file holds them, and where.
struct TagSpace {
  std::vector<InfoChunk> info;              // every INFO list merged, a later ID in place of an earlier
  std::optional<std::vector<uint8_t>> xmp;  // the last "_PMX" chunk's data
  std::vector<ChunkSpan> info_lists, xmp_chunks;
  ChunkSpan run;      // the tag space; length 0 when the header space has none
  uint64_t movi = 0;  // where the first media list starts
  bool has_movi = false;
  AviWalkEnd end;                        // a malformed file's tags are read up to the damage, never edited
  std::optional<uint64_t> media_inside;  // a tag list or packet holding a media list
};

// Malformed files, files without a media list and tag lists holding one are not edited:
// kFormat.
void RequireEditable(const TagSpace& space, const std::string& name);

// Reads the tags and their places. Throws kFormat for a tag or packet past the limits.
TagSpace ReadTagSpace(platform::OsFile file, uint64_t file_size, const std::string& name);

std::vector<AviTag> TagsOf(const std::vector<InfoChunk>& info);
std::optional<std::string> XmpOf(const TagSpace& space);

// One write of an edit: bytes to put at an offset.
struct TagWrite {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

// The new INFO chunks and packet after an edit.
struct TagResult {
  std::vector<InfoChunk> info;
  std::optional<std::vector<uint8_t>> xmp;
};
TagResult ApplyEdit(const TagSpace& space, const AviTagEdit& edit);

// The INFO list and packet as chunks, ready to write.
std::vector<uint8_t> TagSpaceBytes(const TagResult& result);

// Whether the result fits the tag space in place.
bool TagSpaceFits(const TagSpace& space, const TagResult& result, const AviTagEdit& edit);

// The writes that put result into the tag space and retire what lies elsewhere. Throws
// kFormat for a malformed file or one without a media list, and when the tag space is
// too small, naming the bytes needed and free.
std::vector<TagWrite> PlanTagWrites(const TagSpace& space, const TagResult& result, const AviTagEdit& edit,
                                    const std::string& name);

}  // namespace kestrix::media::avi

#endif
