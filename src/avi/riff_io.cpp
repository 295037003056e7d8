// The RIFF code's file access, over the whole-buffer calls and 64-bit positioning of
// the file layer: positions are reckoned here as 64-bit numbers and handed on as the
// layer's two 32-bit words.
#include "avi/riff_io.h"

#include "files/file_io.h"
#include "platform/files.h"

namespace kx::avi {

namespace {

KelFilePos64 ToPos64(uint64_t position) {
  return {uint32_t(position), uint32_t(position >> 32)};
}

// Positions past this are negative to the platform's signed 64-bit file pointer.
constexpr uint64_t kMaxPosition = 0x7FFFFFFFFFFFFFFFull;

constexpr uint32_t kZeroBlockSize = 4096;

}  // namespace

bool ReadAt(KelFile file, uint64_t position, void* buffer, uint32_t count) {
  if (position > kMaxPosition) return false;
  const KelFilePos64 at = ToPos64(position);
  return KelPRead(file, buffer, count, &at) == 0;
}

bool WriteAt(KelFile file, uint64_t position, const void* buffer, uint32_t count) {
  if (position > kMaxPosition) return false;
  const KelFilePos64 at = ToPos64(position);
  return files::KelPWrite(file, buffer, count, &at) == 0;
}

bool WriteZerosAt(KelFile file, uint64_t position, uint64_t count) {
  static const uint8_t zeros[kZeroBlockSize] = {};
  while (count) {
    const uint32_t piece = count < kZeroBlockSize ? uint32_t(count) : kZeroBlockSize;
    if (!WriteAt(file, position, zeros, piece)) return false;
    position += piece;
    count -= piece;
  }
  return true;
}

bool FileEnd(KelFile file, uint64_t* end) {
  KelFilePos64 at;
  if (SetFilePointer64(file, nullptr, &at, KEL_FILE_END) != 0) return false;
  *end = uint64_t(at.high) << 32 | at.low;
  return true;
}

void FlushFile(KelFile file) { platform::Files().FlushFileBuffers(file); }

bool IsInvalidFile(KelFile file) { return file == INVALID_HANDLE_VALUE; }

}  // namespace kx::avi
