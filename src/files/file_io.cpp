/*
 * Reports each transfer as all or nothing by comparing the bytes moved with the count asked. The
 * positioned calls first set the handle's file pointer and then run the plain call, so callers
 * using one handle from several threads must serialise them. The pointer ends after whatever bytes
 * moved, even on a short transfer.
 */
#include "files/file_io.h"

#include "platform/files.h"

namespace kx::files {
namespace {

constexpr int32_t kMoved = 0;
constexpr int32_t kNotMoved = 1;

// A call can succeed and still fall short: 40 bytes read of 100 before the end of the file give 1,
// while a count of 0 that succeeds gives 0.
int32_t ResultOf(BOOL ok, DWORD moved, uint32_t count) { return ok && moved == count ? kMoved : kNotMoved; }

}  // namespace

// The 32-bit file-pointer call answers 0xFFFFFFFF both on failure and for a real low
// word of all ones; only the last-error value tells them apart.
bool MoveFilePointer(KelFile file, const KelFilePos64* distance, KelFilePos64* new_position,
                     uint32_t move_method) noexcept {
  auto& files = platform::Files();
  const KelFilePos64 by = distance ? *distance : KelFilePos64{0, 0};
  // Passing a high word, even one of 0, makes the platform take low as the unsigned lower half, so
  // a move of -1 needs both words 0xFFFFFFFF.
  LONG high = LONG(by.high);
  const DWORD low = files.SetFilePointer(file, LONG(by.low), &high, move_method);
  if (low == INVALID_SET_FILE_POINTER && files.GetLastError() != NO_ERROR) return false;
  if (new_position) *new_position = KelFilePos64{low, uint32_t(high)};
  return true;
}

int32_t ReadWhole(KelFile file, void* buffer, uint32_t count) noexcept {
  DWORD read = 0;
  const BOOL ok = platform::Files().ReadFile(file, buffer, count, &read, nullptr);
  return ResultOf(ok, read, count);
}

int32_t KelWrite(KelFile file, const void* buffer, uint32_t count) noexcept {
  DWORD written = 0;
  const BOOL ok = platform::Files().WriteFile(file, buffer, count, &written, nullptr);
  return ResultOf(ok, written, count);
}

int32_t ReadWholeAt(KelFile file, void* buffer, uint32_t count, const KelFilePos64* position) noexcept {
  if (!MoveFilePointer(file, position, nullptr, FILE_BEGIN)) return kNotMoved;
  return ReadWhole(file, buffer, count);
}

int32_t KelPWrite(KelFile file, const void* buffer, uint32_t count, const KelFilePos64* position) noexcept {
  if (!MoveFilePointer(file, position, nullptr, FILE_BEGIN)) return kNotMoved;
  return KelWrite(file, buffer, count);
}

}  // namespace kx::files

extern "C" {

int32_t KX_CALL KelRead(KelFile file, void* buffer, uint32_t count) {
  return kx::files::ReadWhole(file, buffer, count);
}

int32_t KX_CALL KelPRead(KelFile file, void* buffer, uint32_t count, const KelFilePos64* position) {
  return kx::files::ReadWholeAt(file, buffer, count, position);
}

int32_t KX_CALL SetFilePointer64(KelFile file, const KelFilePos64* distance, KelFilePos64* newPosition,
                                 uint32_t moveMethod) {
  return kx::files::MoveFilePointer(file, distance, newPosition, moveMethod) ? 0 : -1;
}

}  // extern "C"
