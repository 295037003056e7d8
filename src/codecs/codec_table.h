// The built-in codec table: six codec rows the library carries as its own resource,
// type "CDEC", identifier 1000, appended to every video codec list.
#ifndef KX_CODECS_CODEC_TABLE_H
#define KX_CODECS_CODEC_TABLE_H

#include <cstddef>
#include <cstdint>

#include "kestrix.h"

namespace kx::codecs {

// Appends one record per row of a table in the resource's layout: rows up to the end
// marker FF FF, never reading past size bytes (a row cut short by the end is dropped).
// Throws std::bad_alloc when the list cannot grow.
void AppendCodecTableRows(const uint8_t* table, std::size_t size, AVICodecList& list);

// Finds the table among the resources of the library's own module and appends its
// rows; appends nothing when the module or the resource cannot be had.
void LoadCodecTable(AVICodecList& list);

}  // namespace kx::codecs

#endif
