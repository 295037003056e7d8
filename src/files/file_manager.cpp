#include "files/file_manager.h"

#include "platform/files.h"

namespace kx::files {
namespace {

// A write that went out but fell short of the count.
constexpr int16_t kShortWrite = 1;

// The platform's move method for a positioning mode, and the distance to move by.
struct Move {
  DWORD method;
  LONG distance;
};

Move MoveFor(int16_t mode, int32_t offset) {
  switch (mode) {
    case KEL_FS_AT_START:
    case KEL_FS_FROM_START: return {FILE_BEGIN, offset};
    // Back from the end by the offset's magnitude, whatever its sign. A negative offset
    // is used as it is, so the most negative one needs no negation.
    case KEL_FS_FROM_LEOF: return {FILE_END, offset >= 0 ? -offset : offset};
    case KEL_FS_FROM_MARK: return {FILE_CURRENT, offset};
    // Any other mode goes to the platform as the method, which refuses it.
    default: return {DWORD(int32_t(mode)), offset};
  }
}

}  // namespace

int16_t CloseFile(KelFile file) noexcept {
  return platform::Files().CloseHandle(file) ? KEL_NO_ERR : KEL_IO_ERR;
}

int16_t SetFilePosition(KelFile file, int16_t mode, int32_t offset) noexcept {
  const Move move = MoveFor(mode, offset);
  platform::Files().SetFilePointer(file, move.distance, nullptr, move.method);
  return KEL_NO_ERR;
}

// A negative count would reach the platform as a count of nearly 4 GiB and overrun the
// caller's buffer, so it is refused before any byte moves.
int16_t ReadSome(KelFile file, int32_t* count, void* buffer) noexcept {
  if (!count || *count < 0) return KEL_READ_ERR;
  if (*count == 0) return KEL_NO_ERR;
  DWORD read = 0;
  if (!platform::Files().ReadFile(file, buffer, DWORD(*count), &read, nullptr)) return KEL_READ_ERR;
  *count = int32_t(read);
  return read == 0 ? KEL_EOF_ERR : KEL_NO_ERR;
}

int16_t WriteSome(KelFile file, int32_t* count, const void* buffer) noexcept {
  if (!count || *count < 0) return KEL_WRITE_ERR;
  const DWORD asked = DWORD(*count);
  DWORD written = 0;
  if (!platform::Files().WriteFile(file, buffer, asked, &written, nullptr)) return KEL_WRITE_ERR;
  *count = int32_t(written);
  return written == asked ? KEL_NO_ERR : kShortWrite;
}

// The position is asked for with a high word, so that one of 4 GiB or more is refused
// on every platform: Windows refuses it in the 32-bit form of the call, but Wine
// answers that form with the position's low word. A low word of 0xFFFFFFFF cannot be
// told from failure by a 32-bit caller, so that answer counts as failure whatever the
// last-error value says.
int16_t GetFilePosition(KelFile file, int32_t* position) noexcept {
  if (!position) return KEL_IO_ERR;
  LONG high = 0;
  const DWORD at = platform::Files().SetFilePointer(file, 0, &high, FILE_CURRENT);
  if (at == INVALID_SET_FILE_POINTER || high != 0) return KEL_IO_ERR;
  *position = int32_t(at);
  return KEL_NO_ERR;
}

int16_t GetFileEnd(KelFile file, int32_t* size) noexcept {
  if (!size) return KEL_IO_ERR;
  auto& files = platform::Files();
  DWORD high = 0;
  const DWORD low = files.GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && files.GetLastError() != NO_ERROR) return KEL_IO_ERR;
  if (high != 0) return KEL_SIZE_ERR;
  *size = int32_t(low);
  return KEL_NO_ERR;
}

}  // namespace kx::files

extern "C" {

int16_t KX_CALL KelFSClose(KelFile file) { return kx::files::CloseFile(file); }

int16_t KX_CALL KelSetFPos(KelFile file, int16_t mode, int32_t offset) {
  return kx::files::SetFilePosition(file, mode, offset);
}

int16_t KX_CALL KelFSRead(KelFile file, int32_t* count, void* buffer) {
  return kx::files::ReadSome(file, count, buffer);
}

int16_t KX_CALL KelFSWrite(KelFile file, int32_t* count, const void* buffer) {
  return kx::files::WriteSome(file, count, buffer);
}

int16_t KX_CALL KelGetFPos(KelFile file, int32_t* position) { return kx::files::GetFilePosition(file, position); }

int16_t KX_CALL GetEOF(KelFile file, int32_t* size) { return kx::files::GetFileEnd(file, size); }

}  // extern "C"
