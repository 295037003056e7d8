// Aspect data: the two terms of a pixel aspect ratio in a 20-byte big-endian "PARf"
// record, stored in a "QvxA" chunk through the chunks-by-ID calls.
#include "avi/chunk_table.h"
#include "avi/meta_data.h"
#include "avi/riff.h"
#include "frame/export_guard.h"
#include "kestrix.h"

namespace kx::avi {
namespace {

constexpr uint32_t kAspectId = FourCC("QvxA");
// Writers that swapped the ID's bytes stored the same record under "AxvQ".
constexpr uint32_t kSwappedAspectId = FourCC("AxvQ");

// The record in native order. Its tag is the number whose big-endian bytes spell "PARf".
struct AspectRecord {
  uint32_t tag;
  uint32_t length;
  uint16_t version;
  uint16_t reserved;
  uint32_t first;
  uint32_t second;
};

constexpr uint32_t kAspectRecordSize = 20;
static_assert(sizeof(AspectRecord) == kAspectRecordSize);
constexpr uint32_t kAspectTag = 0x50415266;  // "PARf"
constexpr uint16_t kAspectVersion = 1;

void PutBE32(uint8_t* p, uint32_t value) {
  p[0] = uint8_t(value >> 24);
  p[1] = uint8_t(value >> 16);
  p[2] = uint8_t(value >> 8);
  p[3] = uint8_t(value);
}
void PutBE16(uint8_t* p, uint16_t value) {
  p[0] = uint8_t(value >> 8);
  p[1] = uint8_t(value);
}
uint32_t GetBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint16_t GetBE16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

void EncodeAspectRecord(const AspectRecord& record, uint8_t* bytes) {
  PutBE32(bytes, record.tag);
  PutBE32(bytes + 4, record.length);
  PutBE16(bytes + 8, record.version);
  PutBE16(bytes + 10, record.reserved);
  PutBE32(bytes + 12, record.first);
  PutBE32(bytes + 16, record.second);
}

AspectRecord DecodeAspectRecord(const uint8_t* bytes) {
  return {GetBE32(bytes), GetBE32(bytes + 4), GetBE16(bytes + 8), GetBE16(bytes + 10),
          GetBE32(bytes + 12), GetBE32(bytes + 16)};
}

bool IsValidAspectRecord(const AspectRecord& record) {
  return record.tag == kAspectTag && record.length == kAspectRecordSize &&
         record.version == kAspectVersion && record.reserved == 0;
}

int32_t SetAspectData(const RiffFile& file, uint32_t first, uint32_t second) {
  uint8_t bytes[kAspectRecordSize];
  EncodeAspectRecord({kAspectTag, kAspectRecordSize, kAspectVersion, 0, first, second}, bytes);
  return SetMetaData(file, kAspectId, bytes, kAspectRecordSize);
}

// The chunk that holds the record: a "QvxA" chunk of the record's size decides; only
// without one is "AxvQ" asked.
const ChunkEntry* FindAspectChunk(const ChunkTable& table) {
  for (const uint32_t id : {kAspectId, kSwappedAspectId}) {
    const ChunkEntry* entry = FindChunk(table, nullptr, 0, id);
    if (entry && entry->size == kAspectRecordSize) return entry;
  }
  return nullptr;
}

KelBool GetAspectData(const RiffFile& file, uint32_t* first, uint32_t* second) {
  const ChunkTable table = BuildChunkTable(file);
  const ChunkEntry* entry = FindAspectChunk(table);
  uint8_t bytes[kAspectRecordSize];
  if (!entry || LoadChunkPrefix(file, table, *entry, bytes, kAspectRecordSize) < 0) return 0;
  const AspectRecord record = DecodeAspectRecord(bytes);
  if (!IsValidAspectRecord(record)) return 0;
  *first = record.first;
  *second = record.second;
  return 1;
}

}  // namespace
}  // namespace kx::avi

extern "C" KX_API int32_t KX_CALL vfwSetAspectData(KelFile file, uint32_t first, uint32_t second) {
  return kx::frame::Guarded<int32_t>(1, [&] { return kx::avi::SetAspectData(file, first, second); });
}

extern "C" KX_API KelBool KX_CALL vfwGetAspectData(KelFile file, uint32_t* first, uint32_t* second) {
  if (!first || !second) return 0;
  return kx::frame::Guarded<KelBool>(0, [&] { return kx::avi::GetAspectData(file, first, second); });
}
