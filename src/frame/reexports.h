// The fourteen sibling functions that Kestrix exports under their own names.
#ifndef KX_FRAME_REEXPORTS_H
#define KX_FRAME_REEXPORTS_H

#if defined(__ELF__)
namespace kx::frame {

// On ELF a name exported by two libraries resolves to whichever the loader finds
// first, which for a caller of Kestrix may be Kestrix itself. So each thunk jumps
// through a slot that the loader glue fills, at load, with the sibling's own function
// found through the sibling's handle. (On Windows the thunks jump through the
// import address table, which the loader binds to the sibling DLL.)
struct ReexportSlot {
  const char* library;  // the sibling's file name
  const char* name;
  void** slot;
};

const ReexportSlot* ReexportSlots(int* count);

}  // namespace kx::frame
#endif

#endif
