// One thunk per re-exported function: an indirect jump to the sibling's function, so
// the sibling sees the caller's arguments untouched and returns straight to the caller.
#include "frame/reexports.h"

#if defined(__i386__) && defined(_WIN32)

// The export Name is implemented by kx_reexport_Name (see the .def file), which jumps
// through the import address table entry of the sibling's Name.
#  define KX_REEXPORT(library, name)                                            \
    asm(".text\n"                                                               \
        ".globl _kx_reexport_" #name "\n"                                       \
        ".def _kx_reexport_" #name "; .scl 2; .type 32; .endef\n"               \
        "_kx_reexport_" #name ":\n"                                             \
        "  jmp *__imp__" #name "\n");
#  include "frame/reexport_list.inc"
#  undef KX_REEXPORT

#elif defined(__ELF__)

#  if defined(__x86_64__)
#    define KX_JUMP_THROUGH(slot) "  jmp *" slot "(%rip)\n"
#  elif defined(__aarch64__)
#    define KX_JUMP_THROUGH(slot) "  adrp x16, " slot "\n  ldr x16, [x16, :lo12:" slot "]\n  br x16\n"
#  else
#    error "re-exports need a tail-jump thunk for this processor"
#  endif

#  define KX_REEXPORT(library, name) void* kx_reexport_slot_##name = nullptr;
extern "C" {
#  include "frame/reexport_list.inc"
}
#  undef KX_REEXPORT

#  define KX_REEXPORT(library, name)                   \
    asm(".pushsection .text\n"                         \
        ".globl " #name "\n"                           \
        ".type " #name ", %function\n" #name ":\n"     \
        KX_JUMP_THROUGH("kx_reexport_slot_" #name)     \
        ".size " #name ", .-" #name "\n"               \
        ".popsection\n");
#  include "frame/reexport_list.inc"
#  undef KX_REEXPORT

namespace kx::frame {
namespace {
#  define KX_REEXPORT(library, name) {"lib" #library ".so", #name, &kx_reexport_slot_##name},
const ReexportSlot kSlots[] = {
#  include "frame/reexport_list.inc"
};
#  undef KX_REEXPORT
}  // namespace

const ReexportSlot* ReexportSlots(int* count) {
  *count = static_cast<int>(sizeof kSlots / sizeof kSlots[0]);
  return kSlots;
}

}  // namespace kx::frame

#else
#  error "re-exports need thunks for this platform"
#endif
