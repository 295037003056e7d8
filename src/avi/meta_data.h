// Chunks addressed by ID alone, at any depth: the C++ behind vfwGetMetaData and
// vfwSetMetaData, which the aspect data is stored through.
#ifndef KX_AVI_META_DATA_H
#define KX_AVI_META_DATA_H

#include <cstdint>

#include "avi/riff_io.h"

namespace kx::avi {

int32_t GetMetaData(const RiffFile& file, uint32_t id, void* buffer, uint32_t* size);
int32_t SetMetaData(const RiffFile& file, uint32_t id, const void* data, uint32_t size);

}  // namespace kx::avi

#endif
