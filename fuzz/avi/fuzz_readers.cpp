// Every AVI reader over a file made from the input: the walk, the iteration, the probe
// and the four metadata getters; then the getters again with the positioned read
// failing after a number of reads that the input picks. The sanitizers catch any read
// outside a buffer.
#include <cstdlib>
#include <vector>

#include "avi/chunk_table.h"
#include "fuzz_file.h"
#include "platform/files.h"

namespace {

using namespace kx;

void ReadMetadata(KelFile file) {
  char texts[5][257];
  uint32_t values[4];
  vfwGetTimeCode(file, texts[0], &values[0], &values[1], texts[1], &values[2], &values[3], texts[2], texts[3],
                 texts[4]);
  uint32_t first, second;
  vfwGetPullUpData(file, &first, &second);
  vfwGetAspectData(file, &first, &second);
  for (const uint32_t id : {0u, 0x41787651u /* QvxA */, 0x746E6D63u /* cmnt */}) {
    uint32_t meta_size = 0;
    if (vfwGetMetaData(file, id, nullptr, &meta_size) == 0 && meta_size <= (1u << 20)) {
      std::vector<uint8_t> buffer(meta_size);
      vfwGetMetaData(file, id, buffer.data(), &meta_size);
    }
  }
}

// Lets a number of positioned reads through, then fails every later one.
class ReadFault {
 public:
  explicit ReadFault(int allowed) : override_(platform::PositionedFiles().ReadAt, &ReadFault::Read) {
    allowed_ = allowed;
  }

 private:
  static bool Read(HANDLE file, uint64_t position, void* buffer, uint32_t count, uint32_t* moved) {
    if (allowed_-- > 0) return real_(file, position, buffer, count, moved);
    *moved = 0;
    return false;
  }
  static inline decltype(platform::PositionedFileCalls::ReadAt) real_ = platform::PositionedFiles().ReadAt;
  static inline int allowed_ = 0;
  platform::ScopedOverride<decltype(platform::PositionedFileCalls::ReadAt)> override_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzFile file(data, size);
  const avi::ChunkTable table = avi::BuildChunkTable(file.handle());
  (void)table;

  KelChunkIteration state = nullptr;
  void* block = nullptr;
  uint32_t chunk_size = 0;
  while (vfwGetNextChunk(file.handle(), &state, &block, &chunk_size, 0, 0) == 1) {
    std::free(block);
    block = nullptr;
  }

  const std::u16string path(fuzz::FuzzPath().begin(), fuzz::FuzzPath().end());
  uint8_t header[64];
  IsAVIType2File(path.c_str(), header);

  ReadMetadata(file.handle());
  ReadFault fault(size ? data[size - 1] % 16 : 0);
  ReadMetadata(file.handle());
  return 0;
}
