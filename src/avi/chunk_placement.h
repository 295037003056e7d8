// Room for new chunks, and the rewrite of existing ones, in a RIFF file the caller holds
// open. New chunks go into our own free space ("JUNQ" directly inside the "AVI " form),
// else at the end of the last form while it stays within 2 GiB, else into a new "AVIX"
// extension form; behind a guard wherever they follow the media. Every write is
// ordered so that the file is a valid RIFF file after each single step: data goes where
// no reader looks before the header or size field that makes it part of the file.
#ifndef KX_AVI_CHUNK_PLACEMENT_H
#define KX_AVI_CHUNK_PLACEMENT_H

#include <cstdint>

#include "avi/chunk_table.h"

namespace kx::avi {

// A whole chunk ready to be written: its 8-byte header, its data and, for odd data, one
// zero pad byte. Its length is what a claim asks for.
struct ChunkImage {
  uint8_t header[8];
  const uint8_t* data;
  uint32_t data_size;
  bool pad;

  uint64_t Length() const { return 8 + uint64_t(data_size) + (pad ? 1 : 0); }
};

// A leaf chunk image; data must outlive the image.
ChunkImage LeafChunk(uint32_t id, const void* data, uint32_t size);
// The image of a chunk already laid out in memory, header first, of even length.
ChunkImage WholeChunk(const uint8_t* bytes, uint32_t length);

enum class SpaceKind { kFreeChunk, kFormEnd, kNewForm };

// Where a claimed chunk goes. Space after a media list, which resync scanners read,
// gets a guard (riff.h) before the chunk, counting the chunk and any free remainder
// behind it, unless a guard before the free chunk already counts all of it.
struct ChunkSpace {
  SpaceKind kind;
  uint64_t position;     // where the guard's header, or the chunk's, will stand
  size_t free_entry;     // kFreeChunk: the "JUNQ" entry the chunk fills
  uint64_t spare;        // kFreeChunk: bytes of that chunk left over (0 or at least 8)
  uint64_t guarded;      // the bytes the guard counts; 0 without a guard
};

// Finds room for length bytes, one whole chunk, and for its guard where it needs one.
// Writes nothing and leaves the table as it is. Result 0 with *space filled; 1 when the
// table is not well formed, the last form does not end the file, the file cannot be
// measured, or the chunk cannot be placed without a size field wrapping 32 bits.
int ClaimChunkSpace(const RiffFile& file, const ChunkTable& table, uint64_t length, ChunkSpace* space);

// Writes the chunk into claimed space and brings the table in step. 0 on success, 1 when
// a write failed; the file then still reads as it did before the call.
int FillChunkSpace(const RiffFile& file, ChunkTable& table, const ChunkSpace& space,
                   const ChunkImage& chunk);

// Claims room for the chunk and writes it.
int PlaceChunk(const RiffFile& file, ChunkTable& table, const ChunkImage& chunk);

// Makes the first chunk with this ID hold size bytes of data: in place when the size is
// unchanged, else a new chunk is placed and only then the old one released as free
// space. Other chunks of the ID that a reader would meet before the new one are released
// with it, so that what was written is what the readers find; when one of them lies
// inside a list the call is refused before anything is written. IDs that name a
// container (0, "RIFF", "LIST", "movi") are refused. 0 on success, 1 on failure; a
// failure never leaves the file without the old or the new chunk.
int RewriteChunk(const RiffFile& file, ChunkTable& table, uint32_t id, const void* data, uint32_t size);

// Overwrites a chunk's data in place: the first min(size, value_size) bytes from value,
// zeros after them, never a byte from outside value. 0 on success, 1 on failure or when
// the table is not well formed.
int OverwriteChunkData(const RiffFile& file, const ChunkTable& table, const ChunkEntry& entry,
                       const void* value, uint32_t value_size);

}  // namespace kx::avi

#endif
