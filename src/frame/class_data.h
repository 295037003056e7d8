// The class-data registry: one process-wide map from a 32-bit key to a pointer-sized value.
#ifndef KX_FRAME_CLASS_DATA_H
#define KX_FRAME_CLASS_DATA_H

#include "kestrix.h"

namespace kx::frame {

// Both insert the key with the value 0 when it is missing. When memory for the new
// entry cannot be had they leave the map as it was: the read gives 0, the write is lost.
KelClassData ReadClassData(uint32_t key) noexcept;
void WriteClassData(uint32_t key, KelClassData value) noexcept;

}  // namespace kx::frame

#endif
