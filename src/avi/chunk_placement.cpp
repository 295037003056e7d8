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

int FillFreeChunk(const RiffFile& file, ChunkTable& table, const ChunkSpace& space,
                  const ChunkImage& chunk) {
  // Data and the remainder's header first, inside the free chunk's own data; the new
  // header then turns the free chunk into ours in one 8-byte write.
  if (!WriteChunkData(file, space.position, chunk)) return 1;
  const uint64_t remainder = space.position + chunk.Length();
  if (space.spare &&
      !WriteChunkHeader(file, remainder, kJunqId, uint32_t(space.spare - kChunkHeaderSize))) {
    return 1;
  }
  if (!file.WriteAt(space.position, chunk.header, kChunkHeaderSize)) return 1;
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
  if (!WriteChunkData(file, space.position, chunk) ||
      !file.WriteAt(space.position, chunk.header, kChunkHeaderSize)) {
    return 1;
  }
  const uint32_t grown = table.last_form_size + uint32_t(chunk.Length());
  uint8_t field[4];
  PutLE32(field, grown);
  if (!file.WriteAt(table.last_form_position + 4, field, sizeof field)) return 1;
  table.last_form_size = grown;
  table.file_end = space.position + chunk.Length();
  return 0;
}

int FillNewForm(const RiffFile& file, ChunkTable& table, const ChunkSpace& space, const ChunkImage& chunk) {
  // The form header comes last: until then the bytes are trailing data, not a form
  // whose size promises bytes that are missing.
  const uint64_t inner = space.position + kContainerHeaderSize;
  if (!WriteChunkData(file, inner, chunk) || !file.WriteAt(inner, chunk.header, kChunkHeaderSize)) {
    return 1;
  }
  uint8_t header[kContainerHeaderSize];
  ChunkWriter out(header);
  out.PutHeader(kRiffId, uint32_t(chunk.Length() + kContainerTypeSize));
  out.PutId(kAvixForm);
  if (!file.WriteAt(space.position, header, sizeof header)) return 1;
  AppendChunkEntry(table, {inner, kRiffId, uint32_t(chunk.Length()), 0});
  table.file_end = inner + chunk.Length();
  return 0;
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
  for (size_t i = 0; i < table.entries.size(); ++i) {
    const ChunkEntry& entry = table.entries[i];
    if (entry.id != kJunqId || entry.parent_type != kAviForm) continue;
    // Its whole length counts the pad byte of an odd size: a freed 7-byte chunk holds
    // a new chunk of 16 bytes exactly.
    const int64_t spare = int64_t(ChunkExtent(entry.size)) - int64_t(length);
    // A remainder of 1 to 7 bytes could not carry a header of its own.
    if (spare == 0 || spare >= int64_t(kChunkHeaderSize)) {
      *space = {SpaceKind::kFreeChunk, entry.position - kChunkHeaderSize, i, uint64_t(spare)};
      return 0;
    }
  }
  uint64_t end;
  if (!file.Size(&end) || end != table.file_end || !table.LastFormEndsFile()) return 1;
  if (uint64_t(table.last_form_size) + kChunkHeaderSize + length <= kMaxGrownForm) {
    *space = {SpaceKind::kFormEnd, end, 0, 0};
    return 0;
  }
  if (length + kContainerTypeSize > kMaxSizeField) return 1;
  *space = {SpaceKind::kNewForm, end, 0, 0};
  return 0;
}

int FillChunkSpace(const RiffFile& file, ChunkTable& table, const ChunkSpace& space,
                   const ChunkImage& chunk) {
  switch (space.kind) {
    case SpaceKind::kFreeChunk:
      return FillFreeChunk(file, table, space, chunk);
    case SpaceKind::kFormEnd:
      return FillFormEnd(file, table, space, chunk);
    case SpaceKind::kNewForm:
      return FillNewForm(file, table, space, chunk);
  }
  return 1;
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
// structure and are not ours to release.
bool FindShadowingChunks(const ChunkTable& table, uint32_t id, uint64_t position,
                         std::vector<uint64_t>* headers) {
  bool first = true;
  for (size_t i = 0; i < table.entries.size(); ++i) {
    const ChunkEntry& entry = table.entries[i];
    if (entry.id != id) continue;
    if (first) {
      first = false;
      continue;
    }
    if (entry.position > position) break;
    if (ContainingList(table, i)) return false;
    headers->push_back(entry.position - kChunkHeaderSize);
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
