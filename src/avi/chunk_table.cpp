// The chunk walk. It reads only chunk headers and container types, at positions it
// reckons itself in 64 bits, and keeps its own stack of open containers: a file nested
// tens of thousands of lists deep costs heap, never call stack. Sizes come from the
// file and are never trusted: a chunk that runs past its container or past the end of
// the file ends the walk and marks the table as not well formed.
#include "avi/chunk_table.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <new>
#include <utility>

#include "avi/riff.h"

namespace kx::avi {

namespace {

struct ChunkHeader {
  uint32_t id;
  uint32_t size;
};

// Chunk headers through a window of the file: the headers of a list of small chunks
// come from one read, not one read each. The window lives for one walk, during which
// nothing writes to the file.
class HeaderReader {
 public:
  explicit HeaderReader(const RiffFile& file) : file_(file) {}

  bool ReadHeader(uint64_t position, ChunkHeader* header) {
    const uint8_t* bytes = Bytes(position, kChunkHeaderSize);
    if (!bytes) return false;
    header->id = GetLE32(bytes);
    header->size = GetLE32(bytes + 4);
    return true;
  }

  // The bytes a guard's data counts, when the leaf at position is a guard.
  bool ReadGuard(uint64_t position, uint32_t* covered) {
    const uint8_t* bytes = Bytes(position + kChunkHeaderSize, kGuardDataSize);
    if (!bytes || GetLE32(bytes) != kJunkId) return false;
    *covered = GetLE32(bytes + 4);
    return true;
  }

  bool ReadContainerType(uint64_t position, uint32_t* type) {
    const uint8_t* bytes = Bytes(position + kChunkHeaderSize, kContainerTypeSize);
    if (!bytes) return false;
    *type = GetLE32(bytes);
    return true;
  }

 private:
  // The count bytes at position, read into the window when they are not in it; null
  // when the file cannot give them.
  const uint8_t* Bytes(uint64_t position, uint32_t count) {
    if (position < start_ || position - start_ > filled_ || filled_ - (position - start_) < count) {
      const int64_t read = file_.ReadUpTo(position, window_, sizeof window_);
      start_ = position;
      filled_ = read < 0 ? 0 : uint32_t(read);
      if (filled_ < count) return nullptr;
    }
    return window_ + (position - start_);
  }

  static constexpr uint32_t kWindowSize = 4096;

  const RiffFile& file_;
  uint8_t window_[kWindowSize];
  uint64_t start_ = 0;
  uint32_t filled_ = 0;
};

struct OpenContainer {
  uint64_t end;  // first byte past its padded data
  uint32_t type;
};

// Thrown, and caught in BuildChunkTable, when the table may no longer grow.
struct TableFull {};

void Append(ChunkTable& table, const ChunkEntry& entry) {
  if (table.entries.size() >= KX_AVI_MAX_CHUNKS) throw TableFull{};
  AppendChunkEntry(table, entry);
}

// Walks the chunks from start to end, the data of a form after its type. Gives false
// when the contents do not fit the container or the file.
bool WalkFormContents(HeaderReader& file, ChunkTable& table, uint64_t start, uint64_t end,
                      uint32_t form_type) {
  std::vector<OpenContainer> open{{end, form_type}};
  uint64_t position = start;
  while (!open.empty()) {
    const OpenContainer container = open.back();
    if (position == container.end) {
      open.pop_back();
      continue;
    }
    ChunkHeader header;
    // Fewer bytes left than a header needs, or a header the file cannot give: the
    // container's size says more than it holds.
    if (container.end - position < kChunkHeaderSize) return false;
    if (!file.ReadHeader(position, &header)) return false;
    const uint64_t extent = ChunkExtent(header.size);
    const bool fits = extent <= container.end - position;

    if (header.id == kRiffId) return false;  // a form is never nested
    if (header.id != kListId) {
      Append(table, {position + kChunkHeaderSize, header.id, header.size, container.type});
      if (!fits) return false;
      position += extent;
      // A guard counts for what it covers only when that lies in the file: scanners
      // take no "JUNK" header for one that runs past the end.
      uint32_t covered;
      if (header.id == kGuardId && header.size == kGuardDataSize &&
          file.ReadGuard(position - extent, &covered) && covered <= table.file_end - position) {
        table.AddGuarded({position, position + covered});
      }
      continue;
    }
    uint32_t type;
    if (header.size < kContainerTypeSize) return false;
    if (!file.ReadContainerType(position, &type)) return false;
    if (type == kMoviList) {
      // The media data: one leaf, crossed with a single step.
      Append(table, {position + kChunkHeaderSize, kMoviList, header.size, container.type});
      if (!fits) return false;
      position += extent;
      continue;
    }
    Append(table, {position + kContainerHeaderSize, kListId, header.size - kContainerTypeSize,
                   container.type});
    if (!fits) return false;
    open.push_back({position + extent, type});
    position += kContainerHeaderSize;
  }
  return true;
}

void WalkForms(HeaderReader& file, ChunkTable& table) {
  uint64_t position = 0;
  while (position < table.file_end) {
    ChunkHeader header;
    uint32_t type;
    // Bytes after the last form end the walk; they are not ours to interpret.
    if (!file.ReadHeader(position, &header) || header.id != kRiffId) break;
    if (header.size < kContainerTypeSize || !file.ReadContainerType(position, &type)) {
      table.well_formed = false;
      return;
    }
    Append(table, {position + kContainerHeaderSize, kRiffId, header.size - kContainerTypeSize, 0});
    const uint64_t contents_end = position + kChunkHeaderSize + header.size;
    if (!WalkFormContents(file, table, position + kContainerHeaderSize, contents_end, type) ||
        contents_end > table.file_end) {
      table.well_formed = false;
      return;
    }
    position += ChunkExtent(header.size);
  }
}

}  // namespace

void AppendChunkEntry(ChunkTable& table, const ChunkEntry& entry) {
  table.entries.push_back(entry);
  if (entry.id == kRiffId) {
    table.last_form_position = entry.position - kContainerHeaderSize;
    table.last_form_size = entry.size + kContainerTypeSize;
  }
}

ChunkTable BuildChunkTable(const RiffFile& file) {
  ChunkTable table;
  if (file.IsInvalid() || !file.Size(&table.file_end)) return table;
  table.well_formed = true;
  try {
    HeaderReader reader(file);
    WalkForms(reader, table);
  } catch (const TableFull&) {
    return ChunkTable{};
  } catch (const std::bad_alloc&) {
    return ChunkTable{};
  }
  if (table.entries.empty()) return ChunkTable{};
  return table;
}

const ChunkEntry* FindChunk(const ChunkTable& table, uint32_t* cursor, uint32_t parent_type,
                            uint32_t id) {
  uint32_t index = cursor ? *cursor : 0;
  const ChunkEntry* found = nullptr;
  while (index < table.entries.size()) {
    const ChunkEntry& entry = table.entries[index++];
    if ((parent_type == 0 || entry.parent_type == parent_type) && (id == 0 || entry.id == id)) {
      found = &entry;
      break;
    }
  }
  if (cursor) *cursor = index;
  return found;
}

ChunkEntry* FindChunk(ChunkTable& table, uint32_t parent_type, uint32_t id) {
  return const_cast<ChunkEntry*>(FindChunk(std::as_const(table), nullptr, parent_type, id));
}

bool ChunkTable::IsGuarded(uint64_t begin, uint64_t end) const {
  auto after = std::upper_bound(guarded.begin(), guarded.end(), begin,
                                [](uint64_t at, const GuardedRange& range) { return at < range.begin; });
  return after != guarded.begin() && end <= std::prev(after)->end;
}

void ChunkTable::AddGuarded(const GuardedRange& range) {
  auto at = std::upper_bound(guarded.begin(), guarded.end(), range.begin,
                             [](uint64_t begin, const GuardedRange& r) { return begin < r.begin; });
  if (at != guarded.begin() && std::prev(at)->end >= range.begin) {
    --at;
    at->end = std::max(at->end, range.end);
  } else {
    at = guarded.insert(at, range);
  }
  // Ranges the grown one now reaches merge into it.
  auto next = std::next(at);
  while (next != guarded.end() && next->begin <= at->end) {
    at->end = std::max(at->end, next->end);
    next = guarded.erase(next);
  }
}

const ChunkEntry* ContainingList(const ChunkTable& table, size_t index) {
  const uint64_t header = table.entries[index].position - kChunkHeaderSize;
  for (size_t i = index; i-- > 0;) {
    const ChunkEntry& entry = table.entries[i];
    if (entry.id == kListId && entry.position <= header && header - entry.position < entry.size) {
      return &entry;
    }
  }
  return nullptr;
}

namespace {

bool LiesInFile(const ChunkTable& table, uint64_t position, uint64_t size) {
  return position <= table.file_end && size <= table.file_end - position;
}

}  // namespace

void* LoadChunkData(const RiffFile& file, const ChunkTable& table, uint64_t position, uint32_t size,
                    void* buffer) {
  if (file.IsInvalid() || !LiesInFile(table, position, size)) return nullptr;
  void* block = buffer ? buffer : std::malloc(size ? size : 1);
  if (!block) return nullptr;
  if (!file.ReadAt(position, block, size)) {
    if (!buffer) std::free(block);
    return nullptr;
  }
  return block;
}

int64_t LoadChunkPrefix(const RiffFile& file, const ChunkTable& table, const ChunkEntry& entry,
                        void* buffer, uint32_t capacity) {
  if (!LiesInFile(table, entry.position, entry.size)) return -1;
  const uint32_t count = entry.size < capacity ? entry.size : capacity;
  return LoadChunkData(file, table, entry.position, count, buffer) ? count : -1;
}

}  // namespace kx::avi
