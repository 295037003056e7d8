// Timecodes, reel names and the comment: the "Tdat" and "Cdat" lists at the top level
// of a form, and the standard "ISMT" chunk of the AVI header kept in step with the
// original timecode.
#include <cstddef>
#include <cstring>

#include "Stovan.h"
#include "avi/chunk_placement.h"
#include "avi/chunk_table.h"
#include "avi/riff.h"
#include "frame/export_guard.h"
#include "kestrix.h"

namespace kx::avi {
namespace {

constexpr uint32_t kTdatList = FourCC("Tdat");
constexpr uint32_t kCdatList = FourCC("Cdat");
constexpr uint32_t kIsmtId = FourCC("ISMT");
constexpr uint32_t kOriginalTimecodeId = FourCC("tc_O");
constexpr uint32_t kAlternateTimecodeId = FourCC("tc_A");
constexpr uint32_t kOriginalReelId = FourCC("rn_O");
constexpr uint32_t kAlternateReelId = FourCC("rn_A");
constexpr uint32_t kOriginalTsId = FourCC("ts_O");
constexpr uint32_t kOriginalTzId = FourCC("tz_O");
constexpr uint32_t kAlternateTsId = FourCC("ts_A");
constexpr uint32_t kAlternateTzId = FourCC("tz_A");
constexpr uint32_t kCommentId = FourCC("cmnt");

// The caller's record, laid out as on the 32-bit DLL on every build: it holds no pointers.
static_assert(sizeof(TimeDataRecord) == 392);
static_assert(offsetof(TimeDataRecord, originalTs) == 20 && offsetof(TimeDataRecord, originalTz) == 24);
static_assert(offsetof(TimeDataRecord, alternateTimecode) == 28);
static_assert(offsetof(TimeDataRecord, alternateTs) == 48 && offsetof(TimeDataRecord, alternateTz) == 52);
static_assert(offsetof(TimeDataRecord, originalReelName) == 56);
static_assert(offsetof(TimeDataRecord, alternateReelName) == 96);
static_assert(offsetof(TimeDataRecord, comment) == 136);

constexpr uint32_t kTimecodeWidth = sizeof(TimeDataRecord::originalTimecode);
constexpr uint32_t kReelNameWidth = sizeof(TimeDataRecord::originalReelName);
constexpr uint32_t kCommentWidth = sizeof(TimeDataRecord::comment);

// The "Tdat" list as written: list header, four texts, four values.
constexpr uint32_t kTdatLength = 208;
// The earlier layout held the type and the four texts only; such a list is retired.
constexpr uint32_t kEarlierTdatSize = 152;
constexpr uint32_t kCdatLength = 276;
// "ISMT" holds an 11-character SMPTE timecode and its NUL.
constexpr uint32_t kIsmtValueSize = 12;
constexpr uint32_t kIsmtTimecodeChars = 11;

// ---- Reading ------------------------------------------------------------------------

// Copies a chunk's text into a zeroed field: up to its first NUL, at most width bytes,
// never more than the chunk holds. False when the chunk is missing or unreadable.
bool LoadText(const RiffFile& file, const ChunkTable& table, uint32_t parent_type, uint32_t id,
              char* field, uint32_t width) {
  const ChunkEntry* entry = FindChunk(table, nullptr, parent_type, id);
  if (!entry) return false;
  char text[kCommentWidth] = {};
  const int64_t count = LoadChunkPrefix(file, table, *entry, text, width);
  if (count < 0) return false;
  std::memset(field, 0, width);
  std::memcpy(field, text, strnlen(text, size_t(count)));
  return true;
}

// A value from the first 4 bytes of its chunk; a shorter chunk gives the bytes it has.
void LoadValue(const RiffFile& file, const ChunkTable& table, uint32_t id, uint32_t* value) {
  const ChunkEntry* entry = FindChunk(table, nullptr, kTdatList, id);
  uint8_t bytes[kValueSize] = {};
  if (entry && LoadChunkPrefix(file, table, *entry, bytes, kValueSize) >= 0) *value = GetLE32(bytes);
}

TimeDataRecord ReadTimeData(const RiffFile& file) {
  TimeDataRecord record{};
  const ChunkTable table = BuildChunkTable(file);
  if (table.Count() == 0) return record;
  const bool original = LoadText(file, table, kTdatList, kOriginalTimecodeId,
                                 record.originalTimecode, kTimecodeWidth);
  const bool alternate = LoadText(file, table, kTdatList, kAlternateTimecodeId,
                                  record.alternateTimecode, kTimecodeWidth);
  if (!original && !alternate) {
    LoadText(file, table, kHdrlList, kIsmtId, record.originalTimecode, kIsmtValueSize);
  }
  LoadText(file, table, kTdatList, kOriginalReelId, record.originalReelName, kReelNameWidth);
  LoadText(file, table, kTdatList, kAlternateReelId, record.alternateReelName, kReelNameWidth);
  LoadText(file, table, kCdatList, kCommentId, record.comment, kCommentWidth);
  LoadValue(file, table, kOriginalTsId, &record.originalTs);
  LoadValue(file, table, kOriginalTzId, &record.originalTz);
  LoadValue(file, table, kAlternateTsId, &record.alternateTs);
  LoadValue(file, table, kAlternateTzId, &record.alternateTz);
  return record;
}

// A field as a NUL-terminated string; a text that fills its field gets the NUL after it.
// A null destination is skipped: the caller broke the contract, the process need not.
void DeliverText(const char* field, uint32_t width, char* out) {
  if (!out) return;
  const size_t length = strnlen(field, width);
  std::memcpy(out, field, length);
  out[length] = '\0';
}

void DeliverValue(uint32_t value, uint32_t* out) {
  if (out) *out = value;
}

// ---- Writing ------------------------------------------------------------------------

void PutSubChunk(ChunkWriter& out, uint32_t id, const void* bytes, uint32_t size) {
  out.PutHeader(id, size);
  out.PutBytes(bytes, size);
}

void PutValueChunk(ChunkWriter& out, uint32_t id, uint32_t value) {
  out.PutHeader(id, kValueSize);
  out.Put32(value);
}

int AddTdatList(const RiffFile& file, ChunkTable& table, const TimeDataRecord& record) {
  uint8_t list[kTdatLength];
  ChunkWriter out(list);
  out.PutHeader(kListId, kTdatLength - kChunkHeaderSize);
  out.PutId(kTdatList);
  PutSubChunk(out, kOriginalTimecodeId, record.originalTimecode, kTimecodeWidth);
  PutSubChunk(out, kAlternateTimecodeId, record.alternateTimecode, kTimecodeWidth);
  PutSubChunk(out, kOriginalReelId, record.originalReelName, kReelNameWidth);
  PutSubChunk(out, kAlternateReelId, record.alternateReelName, kReelNameWidth);
  PutValueChunk(out, kOriginalTsId, record.originalTs);
  PutValueChunk(out, kOriginalTzId, record.originalTz);
  PutValueChunk(out, kAlternateTsId, record.alternateTs);
  PutValueChunk(out, kAlternateTzId, record.alternateTz);
  return PlaceChunk(file, table, WholeChunk(list, kTdatLength));
}

// In-place updates of a list's sub-chunks do not report failures: the list stays
// whole whatever a single write does.
void UpdateSubChunk(const RiffFile& file, const ChunkTable& table, uint32_t id, const void* value,
                    uint32_t width) {
  if (const ChunkEntry* entry = FindChunk(table, nullptr, kTdatList, id)) {
    OverwriteChunkData(file, table, *entry, value, width);
  }
}

void UpdateValueChunk(const RiffFile& file, const ChunkTable& table, uint32_t id, uint32_t value) {
  uint8_t bytes[kValueSize];
  PutLE32(bytes, value);
  UpdateSubChunk(file, table, id, bytes, kValueSize);
}

void UpdateTdatList(const RiffFile& file, const ChunkTable& table, const TimeDataRecord& record) {
  if (record.originalTimecode[0] != '\0') {
    UpdateSubChunk(file, table, kOriginalTimecodeId, record.originalTimecode, kTimecodeWidth);
    UpdateValueChunk(file, table, kOriginalTsId, record.originalTs);
    UpdateValueChunk(file, table, kOriginalTzId, record.originalTz);
  }
  if (record.alternateTimecode[0] != '\0') {
    UpdateSubChunk(file, table, kAlternateTimecodeId, record.alternateTimecode, kTimecodeWidth);
    UpdateValueChunk(file, table, kAlternateTsId, record.alternateTs);
    UpdateValueChunk(file, table, kAlternateTzId, record.alternateTz);
  }
  UpdateSubChunk(file, table, kOriginalReelId, record.originalReelName, kReelNameWidth);
  UpdateSubChunk(file, table, kAlternateReelId, record.alternateReelName, kReelNameWidth);
}

void UpdateIsmt(const RiffFile& file, const ChunkTable& table, const TimeDataRecord& record) {
  if (record.originalTimecode[0] == '\0') return;
  const ChunkEntry* ismt = FindChunk(table, nullptr, kHdrlList, kIsmtId);
  if (!ismt) return;
  uint8_t value[kIsmtValueSize] = {};
  KelBlockMove(record.originalTimecode, value, kIsmtTimecodeChars);
  OverwriteChunkData(file, table, *ismt, value, kIsmtValueSize);
}

int WriteTimecodes(const RiffFile& file, ChunkTable& table, const TimeDataRecord& record) {
  UpdateIsmt(file, table, record);
  if (!FindChunk(table, nullptr, kTdatList, kOriginalTimecodeId)) {
    return AddTdatList(file, table, record);
  }
  UpdateTdatList(file, table, record);
  return 0;
}

int WriteComment(const RiffFile& file, ChunkTable& table, const TimeDataRecord& record) {
  if (const ChunkEntry* comment = FindChunk(table, nullptr, kCdatList, kCommentId)) {
    OverwriteChunkData(file, table, *comment, record.comment, kCommentWidth);
    return 0;
  }
  uint8_t list[kCdatLength];
  ChunkWriter out(list);
  out.PutHeader(kListId, kCdatLength - kChunkHeaderSize);
  out.PutId(kCdatList);
  PutSubChunk(out, kCommentId, record.comment, kCommentWidth);
  return PlaceChunk(file, table, WholeChunk(list, kCdatLength));
}

// A "Tdat" list of the earlier layout becomes a "JUNK" chunk of the same length, which
// every later walk skips with all it holds; the table is brought in step, so the write
// that follows finds no "tc_O" there and adds a current list.
void RetireEarlierTdat(const RiffFile& file, ChunkTable& table) {
  const ChunkEntry* timecode = FindChunk(table, nullptr, kTdatList, kOriginalTimecodeId);
  if (!timecode) return;
  const ChunkEntry* list = ContainingList(table, size_t(timecode - table.entries.data()));
  if (!list || list->size + kContainerTypeSize != kEarlierTdatSize) return;
  // Read the header back before touching it: only a "LIST" of that size and type goes.
  const uint64_t header_position = list->position - kContainerHeaderSize;
  uint8_t header[kContainerHeaderSize];
  if (!file.ReadAt(header_position, header, sizeof header) || GetLE32(header) != kListId ||
      GetLE32(header + 4) != kEarlierTdatSize || GetLE32(header + 8) != kTdatList) {
    return;
  }
  uint8_t junk[4];
  PutLE32(junk, kJunkId);
  if (!file.WriteAt(header_position, junk, sizeof junk)) return;
  // The list is now one leaf; what lay inside it is no longer walked.
  const auto first = table.entries.begin() + (list - table.entries.data());
  const uint64_t end = header_position + ChunkExtent(kEarlierTdatSize);
  auto past = first + 1;
  while (past != table.entries.end() && past->position < end) ++past;
  *first = {header_position + kChunkHeaderSize, kJunkId, kEarlierTdatSize, first->parent_type};
  table.entries.erase(first + 1, past);
}

int16_t AddTimeData(const RiffFile& file, const TimeDataRecord& record) {
  ChunkTable table = BuildChunkTable(file);
  if (table.Count() == 0) return 0;
  if (!table.well_formed) return 1;
  RetireEarlierTdat(file, table);
  int result = WriteTimecodes(file, table, record);
  if (result == 0) result = WriteComment(file, table, record);
  file.Flush();
  return int16_t(result);
}

}  // namespace
}  // namespace kx::avi

extern "C" KX_API int16_t KX_CALL vfwAddTimeData(KelFile file, const TimeDataRecord* record) {
  if (!record) return 1;
  return kx::frame::Guarded<int16_t>(1, [&] { return kx::avi::AddTimeData(file, *record); });
}

extern "C" KX_API void KX_CALL vfwGetTimeCode(KelFile file, char* originalTimecode,
                                              uint32_t* originalTs, uint32_t* originalTz,
                                              char* alternateTimecode, uint32_t* alternateTs,
                                              uint32_t* alternateTz, char* originalReelName,
                                              char* alternateReelName, char* comment) {
  using namespace kx::avi;
  const TimeDataRecord record = kx::frame::Guarded(TimeDataRecord{}, [&] { return ReadTimeData(file); });
  DeliverText(record.originalTimecode, kTimecodeWidth, originalTimecode);
  DeliverText(record.alternateTimecode, kTimecodeWidth, alternateTimecode);
  DeliverText(record.originalReelName, kReelNameWidth, originalReelName);
  DeliverText(record.alternateReelName, kReelNameWidth, alternateReelName);
  DeliverText(record.comment, kCommentWidth, comment);
  DeliverValue(record.originalTs, originalTs);
  DeliverValue(record.originalTz, originalTz);
  DeliverValue(record.alternateTs, alternateTs);
  DeliverValue(record.alternateTz, alternateTz);
}
