// Placement and rewrite of chunks. The order of the writes is the point of this file:
// a chunk's data is written while it still lies inside free space or past the end of
// the last form, where no reader looks, and only then the header or size field that
// makes it part of the file. A failure at any step leaves a file that reads as before.
#include "avi/chunk_placement.h"

#include <vector>

#include "avi/riff.h"

namespace kx::avi {

namespace {

// A form that grows stays within 2 GiB, the limit of readers that take sizes as signed.
constexpr uint64_t kMaxGrownForm = 0x80000000u;
constexpr uint64_t kMaxSizeField = 0xFFFFFFFFu;

bool WriteChunkData(const RiffFile& file, uint64_t position, const ChunkImage& chunk) {
  const uint64_t data_position = position + kChunkHeaderSize;
  if (chunk.data_size && !file.WriteAt(data_position, chunk.data, chunk.data_size)) return false;
  if (chunk.pad) {
    const uint8_t zero = 0;
    return file.WriteAt(data_position + chunk.data_size, &zero, 1);
  }
  return true;
}

bool WriteChunkHeader(const RiffFile& file, uint64_t position, uint32_t id, uint32_t size) {
  uint8_t header[kChunkHeaderSize];
  PutLE32(header, id);
  PutLE32(header + 4, size);
  return file.WriteAt(position, header, sizeof header);
}

// The bytes a claim places: the chunk and, before it, its guard.
uint64_t PlacedLength(const ChunkSpace& space, const ChunkImage& chunk) {
  return chunk.Length() + (space.guarded ? kGuardLength : 0);
}

// Everything placed at position except the first header, which makes the rest part of
// the file and is written last (WriteLeadHeader). A guard's data goes before the chunk,
// so a resync scanner skips each byte of the chunk from the moment it is written;
// placed past the end of the file, the space is first made part of the file (its last
// byte written, the rest left zero), since a scanner trusts no "JUNK" header that
// counts bytes the file does not hold.
bool WritePlacedBody(const RiffFile& file, uint64_t position, const ChunkSpace& space,
                     const ChunkImage& chunk, bool past_end) {
  if (!space.guarded) return WriteChunkData(file, position, chunk);
  const uint8_t zero = 0;
  if (past_end && !file.WriteAt(position + PlacedLength(space, chunk) - 1, &zero, 1)) return false;
  uint8_t skip[kGuardDataSize];
  PutLE32(skip, kJunkId);
  PutLE32(skip + 4, uint32_t(space.guarded));
  const uint64_t inner = position + kGuardLength;
  return file.WriteAt(position + kChunkHeaderSize, skip, sizeof skip) && WriteChunkData(file, inner, chunk) &&
         file.WriteAt(inner, chunk.header, kChunkHeaderSize);
}

bool WriteLeadHeader(const RiffFile& file, uint64_t position, const ChunkSpace& space,
                     const ChunkImage& chunk) {
  if (!space.guarded) return file.WriteAt(position, chunk.header, kChunkHeaderSize);
  return WriteChunkHeader(file, position, kGuardId, kGuardDataSize);
}

int FillFreeChunk(const RiffFile& file, ChunkTable& table, const ChunkSpace& space,
                  const ChunkImage& chunk) {
  // Data and the remainder's header first, inside the free chunk's own data; the new
  // header then turns the free chunk into ours in one 8-byte write.
  if (!WritePlacedBody(file, space.position, space, chunk, false)) return 1;
  const uint64_t remainder = space.position + PlacedLength(space, chunk);
  if (space.spare &&
      !WriteChunkHeader(file, remainder, kJunqId, uint32_t(space.spare - kChunkHeaderSize))) {
    return 1;
  }
  if (!WriteLeadHeader(file, space.position, space, chunk)) return 1;
  ChunkEntry& entry = table.entries[space.free_entry];
  if (space.spare) {
    entry.position = remainder + kChunkHeaderSize;
    entry.size = uint32_t(space.spare - kChunkHeaderSize);
  } else {
    entry.id = 0;  // consumed: no longer free space
    entry.size = 0;
  }
  return 0;
}

int FillFormEnd(const RiffFile& file, ChunkTable& table, const ChunkSpace& space, const ChunkImage& chunk) {
  // Past the form's end the chunk is trailing bytes until the size field counts it.
  if (!WritePlacedBody(file, space.position, space, chunk, true) ||
      !WriteLeadHeader(file, space.position, space, chunk)) {
    return 1;
  }
  const uint64_t length = PlacedLength(space, chunk);
  const uint32_t grown = table.last_form_size + uint32_t(length);
  uint8_t field[4];
  PutLE32(field, grown);
  if (!file.WriteAt(table.last_form_position + 4, field, sizeof field)) return 1;
  table.last_form_size = grown;
  table.file_end = space.position + length;
  return 0;
}

int FillNewForm(const RiffFile& file, ChunkTable& table, const ChunkSpace& space, const ChunkImage& chunk) {
  // The form header comes last: until then the bytes are trailing data, not a form
  // whose size promises bytes that are missing.
  const uint64_t inner = space.position + kContainerHeaderSize;
  if (!WritePlacedBody(file, inner, space, chunk, true) || !WriteLeadHeader(file, inner, space, chunk)) {
    return 1;
  }
  const uint64_t length = PlacedLength(space, chunk);
  uint8_t header[kContainerHeaderSize];
  ChunkWriter out(header);
  out.PutHeader(kRiffId, uint32_t(length + kContainerTypeSize));
  out.PutId(kAvixForm);
  if (!file.WriteAt(space.position, header, sizeof header)) return 1;
  AppendChunkEntry(table, {inner, kRiffId, uint32_t(length), 0});
  table.file_end = inner + length;
  return 0;
}

// Resync scanners start at the first media list and read on to the end of the file:
// where the first one starts, or past every position when there is none.
uint64_t FirstMedia(const ChunkTable& table) {
  for (const ChunkEntry& entry : table.entries) {
    if (entry.id == kMoviList) return entry.position;
  }
  return UINT64_MAX;
}

bool IsContainerId(uint32_t id) {
  return id == 0 || id == kRiffId || id == kListId || id == kMoviList;
}

}  // namespace

ChunkImage LeafChunk(uint32_t id, const void* data, uint32_t size) {
  ChunkImage chunk{{}, static_cast<const uint8_t*>(data), size, (size & 1u) != 0};
  PutLE32(chunk.header, id);
  PutLE32(chunk.header + 4, size);
  return chunk;
}

ChunkImage WholeChunk(const uint8_t* bytes, uint32_t length) {
  ChunkImage chunk{{}, bytes + kChunkHeaderSize, length - kChunkHeaderSize, false};
  for (uint32_t i = 0; i < kChunkHeaderSize; ++i) chunk.header[i] = bytes[i];
  return chunk;
}

int ClaimChunkSpace(const RiffFile& file, const ChunkTable& table, uint64_t length, ChunkSpace* space) {
  if (!table.well_formed || table.entries.empty()) return 1;
  const uint64_t media = FirstMedia(table);
  for (size_t i = 0; i < table.entries.size(); ++i) {
    const ChunkEntry& entry = table.entries[i];
    if (entry.id != kJunqId || entry.parent_type != kAviForm) continue;
    const uint64_t header = entry.position - kChunkHeaderSize;
    // Its whole length counts the pad byte of an odd size: a freed 7-byte chunk holds
    // a new chunk of 16 bytes exactly.
    const uint64_t extent = ChunkExtent(entry.size);
    // Free space left by a guarded chunk is guarded still.
    const bool guard = media < header && !table.IsGuarded(header, header + extent);
    const int64_t spare = int64_t(extent) - int64_t(length + (guard ? kGuardLength : 0));
    // A remainder of 1 to 7 bytes could not carry a header of its own.
    if (spare == 0 || spare >= int64_t(kChunkHeaderSize)) {
      *space = {SpaceKind::kFreeChunk, header, i, uint64_t(spare), guard ? extent - kGuardLength : 0};
      return 0;
    }
  }
  uint64_t end;
  if (!file.Size(&end) || end != table.file_end || !table.LastFormEndsFile()) return 1;
  const uint64_t guarded = media < end ? length : 0;
  const uint64_t placed = length + (guarded ? kGuardLength : 0);
  if (uint64_t(table.last_form_size) + kChunkHeaderSize + placed <= kMaxGrownForm) {
    *space = {SpaceKind::kFormEnd, end, 0, 0, guarded};
    return 0;
  }
  if (placed + kContainerTypeSize > kMaxSizeField) return 1;
  *space = {SpaceKind::kNewForm, end, 0, 0, guarded};
  return 0;
}

int FillChunkSpace(const RiffFile& file, ChunkTable& table, const ChunkSpace& space,
                   const ChunkImage& chunk) {
  int result = 1;
  switch (space.kind) {
    case SpaceKind::kFreeChunk: result = FillFreeChunk(file, table, space, chunk); break;
    case SpaceKind::kFormEnd: result = FillFormEnd(file, table, space, chunk); break;
    case SpaceKind::kNewForm: result = FillNewForm(file, table, space, chunk); break;
  }
  if (result == 0 && space.guarded) {
    const uint64_t guard = space.position + (space.kind == SpaceKind::kNewForm ? kContainerHeaderSize : 0);
    table.AddGuarded({guard + kGuardLength, guard + kGuardLength + space.guarded});
  }
  return result;
}

int PlaceChunk(const RiffFile& file, ChunkTable& table, const ChunkImage& chunk) {
  ChunkSpace space;
  if (ClaimChunkSpace(file, table, chunk.Length(), &space) != 0) return 1;
  return FillChunkSpace(file, table, space, chunk);
}

namespace {

// The chunks with this ID after the first that a reader would meet before a chunk
// placed at position: once the first is released, they would hide the new data.
// False when one of them lies inside a list, whose contents are another writer's
// structure and are not ours to release. One pass, with the ends of the lists open
// around each entry.
bool FindShadowingChunks(const ChunkTable& table, uint32_t id, uint64_t position,
                         std::vector<uint64_t>* headers) {
  std::vector<uint64_t> open_lists;
  bool first = true;
  for (const ChunkEntry& entry : table.entries) {
    if (entry.position > position) break;
    if (entry.id == kRiffId) {
      open_lists.clear();
      continue;
    }
    const bool list = entry.id == kListId;
    const uint64_t header = entry.position - (list ? kContainerHeaderSize : kChunkHeaderSize);
    while (!open_lists.empty() && header >= open_lists.back()) open_lists.pop_back();
    if (list) {
      open_lists.push_back(header + ChunkExtent(entry.size + kContainerTypeSize));
      continue;
    }
    if (entry.id != id) continue;
    if (first) {
      first = false;
      continue;
    }
    if (!open_lists.empty()) return false;
    headers->push_back(header);
  }
  return true;
}

bool ReleaseChunk(const RiffFile& file, uint64_t header) {
  uint8_t free_id[4];
  PutLE32(free_id, kJunqId);
  return file.WriteAt(header, free_id, sizeof free_id);
}

}  // namespace

int RewriteChunk(const RiffFile& file, ChunkTable& table, uint32_t id, const void* data, uint32_t size) {
  if (IsContainerId(id) || !table.well_formed) return 1;
  const ChunkEntry* old = FindChunk(table, 0, id);
  if (old && old->size == size) return OverwriteChunkData(file, table, *old, data, size);
  const ChunkImage chunk = LeafChunk(id, data, size);
  ChunkSpace space;
  if (ClaimChunkSpace(file, table, chunk.Length(), &space) != 0) return 1;
  // Releasing the first chunk must make the new one the first: every other chunk of
  // this ID that would come before it is released too, or nothing is written.
  std::vector<uint64_t> released;
  if (old) {
    released.push_back(old->position - kChunkHeaderSize);
    if (!FindShadowingChunks(table, id, space.position, &released)) return 1;
  }
  if (FillChunkSpace(file, table, space, chunk) != 0) return 1;
  // The old chunks become free space of the same length: their sizes and data stay.
  // The first goes last, so a reader sees the old value or the new, never a stale one.
  for (auto header = released.rbegin(); header != released.rend(); ++header) {
    if (!ReleaseChunk(file, *header)) return 1;
  }
  return 0;
}

int OverwriteChunkData(const RiffFile& file, const ChunkTable& table, const ChunkEntry& entry,
                       const void* value, uint32_t value_size) {
  if (!table.well_formed) return 1;
  const uint32_t count = entry.size < value_size ? entry.size : value_size;
  if (count && !file.WriteAt(entry.position, value, count)) return 1;
  if (entry.size > count && !file.WriteZerosAt(entry.position + count, entry.size - count)) {
    return 1;
  }
  return 0;
}

}  // namespace kx::avi
