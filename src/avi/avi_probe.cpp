// IsAVIType2File: a probe of the first stream header at its fixed place in an AVI
// file, without a walk. The reads are the file manager's, and a read that delivers
// fewer bytes than asked is a failure: a file cut inside the header is not an AVI file
// with a header of stale bytes.
#include <cstring>

#include "avi/riff.h"
#include "frame/export_guard.h"
#include "kestrix.h"
#include "platform/files.h"

namespace kx::avi {
namespace {

// The first stream header as the caller receives it: its type and what follows.
constexpr int32_t kStreamHeaderBytes = 64;
// KelSetFPos moves by a signed 32-bit offset: a main header size from the file must
// not turn the skip into a step backwards.
constexpr uint32_t kMaxMainHeaderSize = 0x7FFFFFFFu - 8;

bool ReadExactly(KelFile file, void* buffer, int32_t count) {
  int32_t moved = count;
  return int16_t(KelFSRead(file, &moved, buffer)) == 0 && moved == count;
}

bool ReadWord(KelFile file, uint32_t* word) {
  uint8_t bytes[4];
  if (!ReadExactly(file, bytes, sizeof bytes)) return false;
  *word = GetLE32(bytes);
  return true;
}

bool Expect(KelFile file, uint32_t id) {
  uint32_t word;
  return ReadWord(file, &word) && word == id;
}

void Skip(KelFile file, int32_t count) { KelSetFPos(file, KEL_FS_FROM_MARK, count); }

// "RIFF" at 0, "AVI " at 8, "hdrl" at 20, the main header's size S at 28, "strl" at
// S + 40, "strh" at S + 44 and the stream header from S + 52.
bool ReadFirstStreamHeader(KelFile file, uint8_t* header) {
  uint32_t main_header_size;
  if (!Expect(file, kRiffId)) return false;
  Skip(file, 4);
  if (!Expect(file, kAviForm)) return false;
  Skip(file, 8);
  if (!Expect(file, kHdrlList)) return false;
  Skip(file, 4);
  if (!ReadWord(file, &main_header_size) || main_header_size > kMaxMainHeaderSize) return false;
  Skip(file, int32_t(main_header_size + 8));
  if (!Expect(file, kStrlList) || !Expect(file, kStrhId)) return false;
  Skip(file, 4);
  return ReadExactly(file, header, kStreamHeaderBytes) && GetLE32(header) == kIavsType;
}

uint32_t IsAviType2File(const char16_t* path, void* stream_header) {
  KelFile file = platform::Files().CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  uint8_t header[kStreamHeaderBytes];
  const bool interleaved = ReadFirstStreamHeader(file, header);
  KelFSClose(file);
  if (!interleaved) return 0;
  if (stream_header) std::memcpy(stream_header, header, sizeof header);
  return 1;
}

}  // namespace
}  // namespace kx::avi

extern "C" KX_API uint32_t KX_CALL IsAVIType2File(const KelPathChar* path, void* streamHeader) {
  if (!path) return 0;
  return kx::frame::Guarded<uint32_t>(0, [&] { return kx::avi::IsAviType2File(path, streamHeader); });
}
