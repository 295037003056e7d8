// A walk over a RIFF file's chunk headers that reads nothing else: the same chunks, in
// the same order, as the library's own walk, for listing, for finding where a chunk
// lies, and for working out which bytes an edit may change. Memory does not grow with
// the file: one header at a time and a stack of open lists, at most kMaxNesting deep.
#ifndef KESTRIX_MEDIA_AVI_CHUNK_WALKER_H
#define KESTRIX_MEDIA_AVI_CHUNK_WALKER_H

#include <cstdint>
#include <functional>

#include "kestrix/media/avi_editor.h"
#include "platform/file_calls.h"

namespace kestrix::media::avi {

inline constexpr FourCC kMoviList = 0x69766F6D;  // "movi"
inline constexpr FourCC kHdrlList = 0x6C726468;  // "hdrl"
inline constexpr FourCC kInfoList = 0x4F464E49;  // "INFO"
inline constexpr FourCC kAviForm = 0x20495641;   // "AVI "
inline constexpr FourCC kJunqId = 0x514E554A;   // "JUNQ": the library's free space, which it reuses
inline constexpr uint32_t kChunkHeaderSize = 8;
inline constexpr uint32_t kListHeaderSize = 12;  // ID, size and the form or list type

// Where a chunk lies, for the rules about which chunks an edit may touch.
struct ChunkPlace {
  AviChunk chunk;
  bool in_hdrl = false;  // inside the "hdrl" list, at any depth
  FourCC parent_type = 0;
};

// Visits every chunk; path names the file in messages. Throws kFormat past kMaxChunks
// and kSystem when a read fails.
AviWalkEnd WalkRiff(platform::OsFile file, uint64_t file_size, const std::string& path,
                    const std::function<bool(const ChunkPlace&)>& visit);

std::string Quoted(FourCC id);  // "abcd", with the quotes, for messages

}  // namespace kestrix::media::avi

#endif
