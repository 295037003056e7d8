// Every AVI reader over a file made from the input: the walk, the iteration, the probe
// and the four metadata getters. The sanitizers catch any read outside a buffer.
#include <cstdlib>
#include <vector>

#include "avi/chunk_table.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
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

  char texts[5][257];
  uint32_t values[4];
  vfwGetTimeCode(file.handle(), texts[0], &values[0], &values[1], texts[1], &values[2], &values[3],
                 texts[2], texts[3], texts[4]);
  uint32_t first, second;
  vfwGetPullUpData(file.handle(), &first, &second);
  vfwGetAspectData(file.handle(), &first, &second);
  for (const uint32_t id : {0u, 0x41787651u /* QvxA */, 0x746E6D63u /* cmnt */}) {
    uint32_t meta_size = 0;
    if (vfwGetMetaData(file.handle(), id, nullptr, &meta_size) == 0 && meta_size <= (1u << 20)) {
      std::vector<uint8_t> buffer(meta_size);
      vfwGetMetaData(file.handle(), id, buffer.data(), &meta_size);
    }
  }
  return 0;
}
