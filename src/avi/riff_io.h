// Whole-buffer reads and writes at 64-bit positions, the only file access of the RIFF
// code. Each call moves exactly count bytes or reports failure, and leaves the file
// pointer behind the bytes it moved.
#ifndef KX_AVI_RIFF_IO_H
#define KX_AVI_RIFF_IO_H

#include <cstdint>

#include "kestrix/files.h"

namespace kx::avi {

bool ReadAt(KelFile file, uint64_t position, void* buffer, uint32_t count);
bool WriteAt(KelFile file, uint64_t position, const void* buffer, uint32_t count);

// Writes count zero bytes at position, in pieces, so a large chunk needs no large buffer.
bool WriteZerosAt(KelFile file, uint64_t position, uint64_t count);

// The file's length, measured by moving the file pointer to the end.
bool FileEnd(KelFile file, uint64_t* end);

// Asks the platform to put the written bytes on disk; the outcome is not reported.
void FlushFile(KelFile file);

bool IsInvalidFile(KelFile file);

}  // namespace kx::avi

#endif
