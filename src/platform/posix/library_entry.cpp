// The loader's part on ELF: the library's constructor records its own load address as
// the instance handle and binds the re-export thunks to the sibling libraries; the
// destructor reports the detach.
#include <dlfcn.h>

#include "frame/entry.h"
#include "frame/reexports.h"

namespace {

void* OwnLoadAddress() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnLoadAddress), &info) == 0) return nullptr;
  return info.dli_fbase;
}

// The siblings are already loaded: they are this library's own dependencies, so
// RTLD_NOLOAD only finds them, and dlsym through their handle cannot find our thunks.
void BindReexports() {
  int count = 0;
  const kx::frame::ReexportSlot* slots = kx::frame::ReexportSlots(&count);
  for (int i = 0; i < count; ++i) {
    void* sibling = dlopen(slots[i].library, RTLD_LAZY | RTLD_NOLOAD);
    if (!sibling) continue;
    *slots[i].slot = dlsym(sibling, slots[i].name);
    dlclose(sibling);  // drops only the reference RTLD_NOLOAD added
  }
}

__attribute__((constructor(KX_ENTRY_PRIORITY))) void LibraryLoaded() {
  BindReexports();
  kx::frame::OnEntry(OwnLoadAddress(), kx::frame::kProcessAttach);
}

__attribute__((destructor(KX_ENTRY_PRIORITY))) void LibraryUnloading() {
  kx::frame::OnEntry(OwnLoadAddress(), kx::frame::kProcessDetach);
}

}  // namespace
