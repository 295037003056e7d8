// Any chunk by its ID: the first one in file order, whatever list holds it.
#include "avi/meta_data.h"

#include "avi/chunk_placement.h"
#include "avi/chunk_table.h"
#include "frame/export_guard.h"
#include "kestrix.h"

namespace kx::avi {

int32_t GetMetaData(const RiffFile& file, uint32_t id, void* buffer, uint32_t* size) {
  const ChunkTable table = BuildChunkTable(file);
  if (table.Count() == 0) return -1;
  const ChunkEntry* entry = FindChunk(table, nullptr, 0, id);
  if (!entry) return -1;
  // A null buffer makes this a size query: the entry's size goes to the caller and no chunk data
  // is read.
  if (!buffer) {
    *size = entry->size;
    return 0;
  }
  // Here *size is the buffer's capacity and is left unchanged: a 20-byte chunk read with a
  // capacity of 8 fills 8 bytes and still gives 0.
  return LoadChunkPrefix(file, table, *entry, buffer, *size) < 0 ? -1 : 0;
}

int32_t SetMetaData(const RiffFile& file, uint32_t id, const void* data, uint32_t size) {
  ChunkTable table = BuildChunkTable(file);
  if (table.Count() == 0) return -1;
  return RewriteChunk(file, table, id, data, size);
}

}  // namespace kx::avi

extern "C" KX_API int32_t KX_CALL vfwGetMetaData(KelFile file, KelFourCC id, void* buffer,
                                                 uint32_t* size) {
  if (!size) return -1;
  return kx::frame::Guarded<int32_t>(-1, [&] { return kx::avi::GetMetaData(file, id, buffer, size); });
}

extern "C" KX_API int32_t KX_CALL vfwSetMetaData(KelFile file, KelFourCC id, const void* data,
                                                 uint32_t size) {
  if (!data && size != 0) return 1;
  return kx::frame::Guarded<int32_t>(1, [&] { return kx::avi::SetMetaData(file, id, data, size); });
}
