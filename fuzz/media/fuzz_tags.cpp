// The tag reader, the in-place plan and the rewrite over a file made from the input, read
// through the engines' file table from memory. Whatever the file holds: no crash, every
// planned write lies inside the file and outside the media list's contents, and the
// rewritten copy is as long as the file plus what the tag space grew by.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "avi/chunk_walker.h"
#include "avi/info_tags.h"
#include "avi/tag_rewrite.h"
#include "kestrix/media/error.h"

namespace {

using namespace kestrix::media;

std::vector<uint8_t> g_file;
platform::OsFile const kFile = reinterpret_cast<platform::OsFile>(uintptr_t(2));

int ReadAt(platform::OsFile, void* data, size_t size, uint64_t offset, size_t* got) {
  *got = offset >= g_file.size() ? 0 : size_t(std::min<uint64_t>(size, g_file.size() - offset));
  if (*got) std::memcpy(data, g_file.data() + offset, *got);
  return 0;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  platform::Files().read_at = ReadAt;
  g_file.assign(data + 1, data + size);
  // The first byte picks the edit: a title of some length, a removal, a clear.
  AviTagEdit edit;
  edit.set.push_back({MakeFourCC("INAM"), std::string(data[0] & 0x7F, 't')});
  if (data[0] & 0x80) edit.clear = true;
  try {
    const avi::TagSpace space = avi::ReadTagSpace(kFile, g_file.size(), "fuzz");
    avi::TagsOf(space.info);
    avi::XmpOf(space);
    const avi::TagResult result = avi::ApplyEdit(space, edit);
    try {
      for (const avi::TagWrite& w : avi::PlanTagWrites(space, result, edit, "fuzz")) {
        Check(w.offset + w.bytes.size() <= g_file.size());
        Check(w.offset + w.bytes.size() <= space.movi || w.offset > space.movi);
      }
    } catch (const Error&) {
    }
    uint64_t written = 0;
    avi::WriteRetaggedCopy(kFile, g_file.size(), "fuzz", space, result,
                           [&written](const uint8_t*, size_t n) { written += n; });
    const uint64_t region = avi::TagSpaceBytes(result).size() + avi::kChunkHeaderSize + avi::kRewritePadding;
    Check(written == g_file.size() - space.run.length + region);
  } catch (const Error&) {
  }
  return 0;
}
