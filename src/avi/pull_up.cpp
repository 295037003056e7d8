// Pull-up data: two opaque 32-bit values in a private "Pdat" list.
#include "avi/chunk_placement.h"
#include "avi/chunk_table.h"
#include "avi/riff.h"
#include "frame/export_guard.h"
#include "kestrix.h"

namespace kx::avi {
namespace {

constexpr uint32_t kPdatList = FourCC("Pdat");
constexpr uint32_t kPullUpTId = FourCC("pulT");
constexpr uint32_t kPullUpSId = FourCC("pulS");
// The whole list in bytes: a 12-byte container header, then two chunks of 8 header bytes and 4
// value bytes each, 12 + 2 * 12 = 36.
constexpr uint32_t kPdatLength = 36;

// ChunkWriter does not check bounds, so the puts below must add up to exactly kPdatLength; another
// value needs a larger constant as well.
int AddPdatList(const RiffFile& file, ChunkTable& table, uint32_t first, uint32_t second) {
  uint8_t list[kPdatLength];
  ChunkWriter out(list);
  // A size field leaves out its own 8-byte header: 36 - 8 = 28, which is the list type and both
  // value chunks.
  out.PutHeader(kListId, kPdatLength - kChunkHeaderSize);
  out.PutId(kPdatList);
  out.PutHeader(kPullUpTId, kValueSize);
  out.Put32(first);
  out.PutHeader(kPullUpSId, kValueSize);
  out.Put32(second);
  return PlaceChunk(file, table, WholeChunk(list, kPdatLength));
}

// Hands no outcome back, so SetPullUpData gives 0 after updating in place.
void UpdateValue(const RiffFile& file, const ChunkTable& table, const ChunkEntry& entry, uint32_t value) {
  uint8_t bytes[kValueSize];
  PutLE32(bytes, value);
  OverwriteChunkData(file, table, entry, bytes, kValueSize);
}

int16_t SetPullUpData(const RiffFile& file, uint32_t first, uint32_t second) {
  ChunkTable table = BuildChunkTable(file);
  // An empty table gives 0 with nothing written, while a file that is not well formed is refused
  // with 1.
  if (table.Count() == 0) return 0;
  if (!table.well_formed) return 1;
  int result = 0;
  // "pulT" alone decides between adding a list and updating one. The pointer leads into the
  // table's entries, so it must not be used once they have changed.
  const ChunkEntry* pull_t = FindChunk(table, nullptr, kPdatList, kPullUpTId);
  if (!pull_t) {
    result = AddPdatList(file, table, first, second);
  } else {
    // In place; a list without "pulS" keeps lacking it.
    UpdateValue(file, table, *pull_t, first);
    if (const ChunkEntry* pull_s = FindChunk(table, nullptr, kPdatList, kPullUpSId)) {
      UpdateValue(file, table, *pull_s, second);
    }
  }
  file.Flush();
  return int16_t(result);
}

// The first 4 bytes of the chunk's data; a shorter chunk gives the bytes it has.
bool LoadValue(const RiffFile& file, const ChunkTable& table, uint32_t id, uint32_t* value) {
  const ChunkEntry* entry = FindChunk(table, nullptr, kPdatList, id);
  // Zeroed first so that a short chunk reads as if padded: data bytes 34 12 give 0x1234, and an
  // empty chunk gives 0 and still counts as found.
  uint8_t bytes[kValueSize] = {};
  if (!entry || LoadChunkPrefix(file, table, *entry, bytes, kValueSize) < 0) return false;
  *value = GetLE32(bytes);
  return true;
}

KelBool GetPullUpData(const RiffFile& file, uint32_t* first, uint32_t* second) {
  const ChunkTable table = BuildChunkTable(file);
  if (table.Count() == 0) return 0;
  uint32_t pull_t;
  uint32_t pull_s;
  // Both values must load before either output is written, so a list without "pulS" gives 0 and
  // leaves the caller's variables as they were.
  if (!LoadValue(file, table, kPullUpTId, &pull_t) || !LoadValue(file, table, kPullUpSId, &pull_s)) {
    return 0;
  }
  *first = pull_t;
  *second = pull_s;
  return 1;
}

}  // namespace
}  // namespace kx::avi

extern "C" KX_API int16_t KX_CALL vfwSetPullUpData(KelFile file, uint32_t first, uint32_t second) {
  return kx::frame::Guarded<int16_t>(1, [&] { return kx::avi::SetPullUpData(file, first, second); });
}

extern "C" KX_API KelBool KX_CALL vfwGetPullUpData(KelFile file, uint32_t* first, uint32_t* second) {
  if (!first || !second) return 0;
  return kx::frame::Guarded<KelBool>(0, [&] { return kx::avi::GetPullUpData(file, first, second); });
}
