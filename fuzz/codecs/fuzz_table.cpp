// Any bytes as a codec table: rows are read up to the end marker or the end of the
// bytes, never past them, and every record gets a terminated name.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/codec_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so any read past it is caught.
  std::vector<uint8_t> table(data, data + size);
  AVICodecList list;
  kx::codecs::AppendCodecTableRows(table.data(), table.size(), list);
  for (const AVICodecRecord& r : list) {
    bool terminated = false;
    for (int i = 0; i < KEL_CODEC_NAME_MAX && !terminated; ++i) terminated = r.name[i] == 0;
    if (!terminated) std::abort();
  }
  return 0;
}
