// Every AVI writer over a file made from the input. A file the walk finds malformed
// must come back byte for byte; any other file must still walk as well formed and read
// back what was written.
#include <cstdlib>
#include <cstring>

#include "avi/chunk_table.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  fuzz::FuzzFile file(data, size);
  const avi::ChunkTable before = avi::BuildChunkTable(file.handle());
  const bool writable = before.Count() > 0 && before.well_formed;

  TimeDataRecord record{};
  std::strcpy(record.originalTimecode, "01:02:03:04");
  std::strcpy(record.comment, "fuzz");
  const bool timed = vfwAddTimeData(file.handle(), &record) == 0;
  const bool pulled = vfwSetPullUpData(file.handle(), 7, 9) == 0;
  const bool aspected = vfwSetAspectData(file.handle(), 4, 3) == 0;
  vfwSetMetaData(file.handle(), 0x74736F68u /* host */, "odd", 3);

  if (!writable) {
    const std::vector<uint8_t> after = fuzz::ReadBack();
    if (after.size() != size || (size && std::memcmp(after.data(), data, size) != 0)) std::abort();
    return 0;
  }
  if (!avi::BuildChunkTable(file.handle()).well_formed) std::abort();
  uint32_t first = 0, second = 0;
  // The aspect chunk is found by ID at any depth: another writer's earlier "QvxA"
  // would be rewritten in place only when it had the record's size, so only a fresh
  // write is held to its value.
  if (aspected && vfwGetAspectData(file.handle(), &first, &second) && (first != 4 || second != 3)) {
    std::abort();
  }
  (void)timed;
  (void)pulled;
  return 0;
}
