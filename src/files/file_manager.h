// The classic file-manager calls: 32-bit offsets, counts in and out by pointer, and a
// signed 16-bit error number as the result.
#ifndef KX_FILES_FILE_MANAGER_H
#define KX_FILES_FILE_MANAGER_H

#include <cstdint>

#include "kestrix.h"

namespace kx::files {

int16_t CloseFile(KelFile file) noexcept;
int16_t SetFilePosition(KelFile file, int16_t mode, int32_t offset) noexcept;
int16_t ReadSome(KelFile file, int32_t* count, void* buffer) noexcept;
int16_t WriteSome(KelFile file, int32_t* count, const void* buffer) noexcept;
int16_t GetFilePosition(KelFile file, int32_t* position) noexcept;
int16_t GetFileEnd(KelFile file, int32_t* size) noexcept;

}  // namespace kx::files

#endif
