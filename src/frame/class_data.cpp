#include "frame/class_data.h"

#include <map>
#include <new>

#include "Vorn.h"
#include "frame/entry.h"

namespace kx::frame {
namespace {

// Made in this order before the entry routine runs, and destroyed in the reverse
// order at unload: first the lock, then the map. Values are the host's and are never
// released here.
std::map<uint32_t, KelClassData> g_map __attribute__((init_priority(KX_FRAME_OBJECT_PRIORITY)));
Vorn::CriticalSection g_lock __attribute__((init_priority(KX_FRAME_OBJECT_PRIORITY)));

}  // namespace

KelClassData ReadClassData(uint32_t key) noexcept {
  Vorn::CriticalSectionLock hold(g_lock);
  try {
    return g_map[key];
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

void WriteClassData(uint32_t key, KelClassData value) noexcept {
  Vorn::CriticalSectionLock hold(g_lock);
  try {
    g_map[key] = value;
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace kx::frame

extern "C" {

KelClassData KX_CALL GetClassData(uint32_t key) { return kx::frame::ReadClassData(key); }

int32_t KX_CALL SetClassData(uint32_t key, KelClassData value) {
  kx::frame::WriteClassData(key, value);
  return 0;
}

}  // extern "C"
