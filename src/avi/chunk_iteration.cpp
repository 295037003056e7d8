// vfwGetNextChunk: an iteration over one walk of the file, whose table lives in the
// caller's state between calls and is released by the call that finds no more chunks.
#include <cstdlib>
#include <new>

#include "avi/chunk_table.h"
#include "frame/export_guard.h"
#include "kestrix.h"

namespace kx::avi {
namespace {

int32_t GetNextChunk(const RiffFile& file, KelChunkIteration* state, void** data, uint32_t* size,
                     uint32_t id, uint32_t parent_type) {
  auto* table = static_cast<ChunkTable*>(*state);
  if (!table) {
    table = new (std::nothrow) ChunkTable(BuildChunkTable(file));
    if (!table) return 0;
    if (table->Count() == 0) {
      delete table;
      return 0;
    }
    *state = table;
  }
  const ChunkEntry* entry = FindChunk(*table, &table->cursor, parent_type, id);
  if (!entry) {
    delete table;
    *state = nullptr;
    return 0;
  }
  if (entry->size != 0) {
    void* block = LoadChunkData(file, *table, entry->position, entry->size, nullptr);
    if (data) {
      *data = block;
    } else {
      std::free(block);
    }
  }
  if (size) *size = entry->size;
  return 1;
}

}  // namespace
}  // namespace kx::avi

extern "C" KX_API int32_t KX_CALL vfwGetNextChunk(KelFile file, KelChunkIteration* state,
                                                  void** data, uint32_t* size, KelFourCC id,
                                                  KelFourCC parentType) {
  if (!state) return 0;
  return kx::frame::Guarded<int32_t>(0, [&] { return kx::avi::GetNextChunk(file, state, data, size, id, parentType); });
}
