// The library's entry routine and the one value it records.
#ifndef KX_FRAME_ENTRY_H
#define KX_FRAME_ENTRY_H

#include <cstdint>

// Load order on ELF, where constructors take the loader's part: the frame's objects
// (the class-data map and lock) are made first, then the entry routine runs.
#define KX_FRAME_OBJECT_PRIORITY 1000
#define KX_ENTRY_PRIORITY 1001

namespace kx::frame {

// The loader's notification codes.
enum EntryReason : uint32_t {
  kProcessDetach = 0,
  kProcessAttach = 1,
  kThreadAttach = 2,
  kThreadDetach = 3,
};

// Called by the platform's loader glue: on Windows from DllMain, on ELF from the
// library's constructor and destructor. Records the instance handle on process attach
// and does nothing for the other reasons; never refuses the load (always 1).
int OnEntry(void* instance, uint32_t reason);

// The library's own module: its HMODULE on Windows, its load address on ELF. Null
// until the library is attached; written once, before any export can run.
void* InstanceHandle();

}  // namespace kx::frame

#endif
