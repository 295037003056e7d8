// One walk of a RIFF file's chunk structure, held in memory: every chunk met, in file
// order, with its place, size and the type of the container that holds it. Each metadata
// operation walks the file once, works on that table, keeping it in step with its own
// writes, and releases it.
#ifndef KX_AVI_CHUNK_TABLE_H
#define KX_AVI_CHUNK_TABLE_H

#include <cstdint>
#include <vector>

#include "avi/riff_io.h"
#include "kestrix/avi.h"

namespace kx::avi {

struct ChunkEntry {
  // Leaf: its first data byte. Container: its first inner chunk, just after the type.
  // "movi" list: its first data byte (the list type), so its data is the list's own.
  uint64_t position;
  uint32_t id;           // "movi" for a media list, which is walked as a leaf
  uint32_t size;         // leaf and "movi": the size field; container: size field - 4
  uint32_t parent_type;  // type of the container that holds it; 0 for a "RIFF" form
};

// Bytes that a guard (riff.h) tells resync scanners to skip: [begin, end).
struct GuardedRange {
  uint64_t begin;
  uint64_t end;
};

struct ChunkTable {
  uint64_t last_form_position = 0;  // the ID of the last "RIFF" form entered
  uint32_t last_form_size = 0;      // that form's size field
  uint32_t cursor = 0;              // next entry that vfwGetNextChunk examines
  std::vector<ChunkEntry> entries;

  // What the walk learnt about the file as a whole, which the writers depend on.
  uint64_t file_end = 0;
  // Every chunk lay inside its container and inside the file; a file that is not
  // well formed is read as far as it goes but never written.
  bool well_formed = false;
  // What the guards met in the walk, and those written since, cover: in file order,
  // overlapping ranges merged, so a lookup is a binary search however many there are.
  std::vector<GuardedRange> guarded;

  int32_t Count() const { return int32_t(entries.size()); }
  uint64_t LastFormEnd() const { return last_form_position + 8 + uint64_t(last_form_size); }
  // Growth at the end of the file is only sound when the last form is what ends it.
  bool LastFormEndsFile() const { return (last_form_size & 1u) == 0 && LastFormEnd() == file_end; }
  // Whether [begin, end) lies inside what guards cover.
  bool IsGuarded(uint64_t begin, uint64_t end) const;
  void AddGuarded(const GuardedRange& range);
};

// Walks the file from its start. A file without a leading "RIFF" form, a walk with more
// than KX_AVI_MAX_CHUNKS chunks and a table that cannot grow all give an empty table.
ChunkTable BuildChunkTable(const RiffFile& file);

// Adds an entry; a "RIFF" entry also becomes the table's last form.
void AppendChunkEntry(ChunkTable& table, const ChunkEntry& entry);

// The first entry from *cursor on (from the start when cursor is null) whose parent type
// and ID match, 0 matching anything. Every entry examined moves the cursor on by one.
const ChunkEntry* FindChunk(const ChunkTable& table, uint32_t* cursor, uint32_t parent_type,
                            uint32_t id);
ChunkEntry* FindChunk(ChunkTable& table, uint32_t parent_type, uint32_t id);

// The "LIST" entry that directly holds the entry at index: the nearest container entry
// before it whose inner chunks span its header. Null for a chunk directly in a form.
const ChunkEntry* ContainingList(const ChunkTable& table, size_t index);

// Reads size bytes of chunk data at position into buffer, or into a new block (from
// malloc, released with free) when buffer is null. Null when the handle is invalid, the
// bytes do not all lie inside the file, the block cannot be had or the read fails.
void* LoadChunkData(const RiffFile& file, const ChunkTable& table, uint64_t position, uint32_t size,
                    void* buffer);

// Reads the first min(entry size, capacity) data bytes of a chunk into buffer and gives
// their count; -1 when the chunk's data does not all lie inside the file or the read
// fails. Only the bytes asked for are read, however large the chunk.
int64_t LoadChunkPrefix(const RiffFile& file, const ChunkTable& table, const ChunkEntry& entry,
                        void* buffer, uint32_t capacity);

}  // namespace kx::avi

#endif
