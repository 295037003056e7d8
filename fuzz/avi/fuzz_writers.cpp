// Every AVI writer over a file made from the input. A file the walk finds malformed
// must come back byte for byte; any other file must still walk as well formed and read
// back what was written. Then the same writes again on a fresh copy, with the
// positioned write failing after a number of writes that the input picks: the file
// must still walk as well formed (or, if malformed, be untouched).
#include <cstdlib>
#include <cstring>

#include "avi/chunk_table.h"
#include "fuzz_file.h"
#include "platform/files.h"

namespace {

using namespace kx;

struct Results {
  bool timed;
  bool aspected;
};

Results WriteEverything(KelFile file) {
  TimeDataRecord record{};
  std::strcpy(record.originalTimecode, "01:02:03:04");
  std::strcpy(record.comment, "fuzz");
  const bool timed = vfwAddTimeData(file, &record) == 0;
  vfwSetPullUpData(file, 7, 9);
  const bool aspected = vfwSetAspectData(file, 4, 3) == 0;
  vfwSetMetaData(file, 0x74736F68u /* host */, "odd", 3);
  return {timed, aspected};
}

bool Unchanged(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> after = fuzz::ReadBack();
  return after.size() == size && (size == 0 || std::memcmp(after.data(), data, size) == 0);
}

// Lets a number of positioned writes through, then fails every later one.
class WriteFault {
 public:
  explicit WriteFault(int allowed) : override_(platform::PositionedFiles().WriteAt, &WriteFault::Write) {
    allowed_ = allowed;
  }

 private:
  static bool Write(HANDLE file, uint64_t position, const void* buffer, uint32_t count, uint32_t* moved) {
    if (allowed_-- > 0) return real_(file, position, buffer, count, moved);
    *moved = 0;
    return false;
  }
  static inline decltype(platform::PositionedFileCalls::WriteAt) real_ = platform::PositionedFiles().WriteAt;
  static inline int allowed_ = 0;
  platform::ScopedOverride<decltype(platform::PositionedFileCalls::WriteAt)> override_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bool writable;
  {
    fuzz::FuzzFile file(data, size);
    const avi::ChunkTable before = avi::BuildChunkTable(file.handle());
    writable = before.Count() > 0 && before.well_formed;
    const Results results = WriteEverything(file.handle());
    if (!writable) {
      if (!Unchanged(data, size)) std::abort();
      return 0;
    }
    if (!avi::BuildChunkTable(file.handle()).well_formed) std::abort();
    // A write reported as done is what the readers find.
    uint32_t first = 0, second = 0;
    if (results.aspected && (!vfwGetAspectData(file.handle(), &first, &second) || first != 4 || second != 3)) {
      std::abort();
    }
  }
  fuzz::FuzzFile file(data, size);
  {
    WriteFault fault(size ? data[size - 1] % 24 : 0);
    WriteEverything(file.handle());
  }
  if (!avi::BuildChunkTable(file.handle()).well_formed) std::abort();
  return 0;
}
