// The colour-picker hook. kelColorPicker is a tail jump through the slot: the callback
// receives the caller's registers and stack exactly as they were, whatever the
// arguments are, and returns straight to the caller. Only the empty slot is answered
// here, with false.
#include "kestrix.h"

extern "C" {

// Read whole by the thunk below, written whole by SetColorPickerCallback.
KelColorPickerCallback kx_color_picker_slot = nullptr;

void KX_CALL SetColorPickerCallback(KelColorPickerCallback callback) {
  __atomic_store_n(&kx_color_picker_slot, callback, __ATOMIC_RELEASE);
}

}  // extern "C"

#if defined(__i386__) && defined(_WIN32)
asm(R"(
  .text
  .globl _kelColorPicker
  .def _kelColorPicker; .scl 2; .type 32; .endef
_kelColorPicker:
  movl _kx_color_picker_slot, %eax
  testl %eax, %eax
  jz 1f
  jmp *%eax
1:
  xorl %eax, %eax
  ret
)");
#elif defined(__x86_64__) && defined(__ELF__)
asm(R"(
  .pushsection .text
  .globl kelColorPicker
  .type kelColorPicker, @function
kelColorPicker:
  movq kx_color_picker_slot(%rip), %rax
  testq %rax, %rax
  jz 1f
  jmp *%rax
1:
  xorl %eax, %eax
  ret
  .size kelColorPicker, .-kelColorPicker
  .popsection
)");
#elif defined(__aarch64__) && defined(__ELF__)
asm(R"(
  .pushsection .text
  .globl kelColorPicker
  .type kelColorPicker, %function
kelColorPicker:
  adrp x16, kx_color_picker_slot
  ldr x16, [x16, :lo12:kx_color_picker_slot]
  cbz x16, 1f
  br x16
1:
  mov w0, #0
  ret
  .size kelColorPicker, .-kelColorPicker
  .popsection
)");
#else
#  error "kelColorPicker needs a tail-jump thunk for this processor"
#endif
