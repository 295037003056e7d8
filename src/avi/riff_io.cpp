/*
 * Moves bytes at explicit positions through the platform's positioned calls and notes where each
 * transfer ended. ReadAt and WriteZerosAt are built on ReadUpTo and WriteAt, so they share the
 * position check and that note. The destructor sets the file pointer from the latest note, so the
 * last transfer counts, not the furthest one.
 */
#include "avi/riff_io.h"

#include "files/file_io.h"
#include "platform/files.h"

namespace kx::avi {

namespace {

// Positions past this are negative to the platform's signed 64-bit file pointer.
constexpr uint64_t kMaxPosition = 0x7FFFFFFFFFFFFFFFull;

constexpr uint32_t kZeroBlockSize = 4096;

}  // namespace

RiffFile::~RiffFile() {
  // With no read or write passed to the platform, the file pointer is not touched here.
  if (!moved_) return;
  const KelFilePos64 at{uint32_t(last_end_), uint32_t(last_end_ >> 32)};
  files::MoveFilePointer(handle_, &at, nullptr, FILE_BEGIN);
}

bool RiffFile::IsInvalid() const { return handle_ == INVALID_HANDLE_VALUE; }

void RiffFile::Moved(uint64_t position, uint32_t count) const {
  last_end_ = position + count;
  moved_ = true;
}

int64_t RiffFile::ReadUpTo(uint64_t position, void* buffer, uint32_t count) const {
  if (position > kMaxPosition) return -1;
  uint32_t moved = 0;
  const bool ok = platform::PositionedFiles().ReadAt(handle_, position, buffer, count, &moved);
  // Noted before the result is looked at: a failed call that moved nothing leaves the end at
  // position itself.
  Moved(position, moved);
  return ok ? int64_t(moved) : -1;
}

bool RiffFile::ReadAt(uint64_t position, void* buffer, uint32_t count) const {
  return ReadUpTo(position, buffer, count) == int64_t(count);
}

bool RiffFile::WriteAt(uint64_t position, const void* buffer, uint32_t count) const {
  if (position > kMaxPosition) return false;
  uint32_t moved = 0;
  const bool ok = platform::PositionedFiles().WriteAt(handle_, position, buffer, count, &moved);
  Moved(position, moved);
  return ok && moved == count;
}

bool RiffFile::WriteZerosAt(uint64_t position, uint64_t count) const {
  static const uint8_t zeros[kZeroBlockSize] = {};
  while (count) {
    // For 10000 bytes the pieces are 4096, 4096 and 1808; if one fails, those before it stay
    // written.
    const uint32_t piece = count < kZeroBlockSize ? uint32_t(count) : kZeroBlockSize;
    if (!WriteAt(position, zeros, piece)) return false;
    position += piece;
    count -= piece;
  }
  return true;
}

bool RiffFile::Size(uint64_t* size) const { return platform::PositionedFiles().Size(handle_, size); }

void RiffFile::Flush() const { platform::PositionedFiles().Flush(handle_); }

}  // namespace kx::avi
