/*
 * Stores the attach-time handle in a plain global, which detach does not clear.
 */
#include "frame/entry.h"

namespace kx::frame {
namespace {
void* g_instance = nullptr;
}  // namespace

int OnEntry(void* instance, uint32_t reason) {
  if (reason == kProcessAttach) g_instance = instance;
  return 1;
}

void* InstanceHandle() { return g_instance; }

}  // namespace kx::frame
