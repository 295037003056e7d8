// The whole-buffer calls and 64-bit positioning that the AVI code builds on. Each moves
// exactly the asked number of bytes or reports failure: 0 when count bytes moved, 1
// otherwise, with the bytes that did move left moved.
#ifndef KX_FILES_FILE_IO_H
#define KX_FILES_FILE_IO_H

#include <cstdint>

#include "kestrix.h"

namespace kx::files {

// Writes count bytes at the file pointer.
int32_t KelWrite(KelFile file, const void* buffer, uint32_t count) noexcept;

// Moves the file pointer to position from the start (null: 0), then writes as KelWrite.
// When the move fails, 1 and nothing is written.
int32_t KelPWrite(KelFile file, const void* buffer, uint32_t count, const KelFilePos64* position) noexcept;

int32_t ReadWhole(KelFile file, void* buffer, uint32_t count) noexcept;
int32_t ReadWholeAt(KelFile file, void* buffer, uint32_t count, const KelFilePos64* position) noexcept;

// Moves the file pointer by distance (null: 0) with the platform's move method; true
// with the new position in *new_position (when not null), false when the platform
// refused the move.
bool MoveFilePointer(KelFile file, const KelFilePos64* distance, KelFilePos64* new_position,
                     uint32_t move_method) noexcept;

}  // namespace kx::files

#endif
