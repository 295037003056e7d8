#include "pixels/multiply_table.h"

#include <atomic>
#include <mutex>

#include "kestrix.h"

namespace kx::pixels {
namespace {

// Both hold their starting values from the moment the library is mapped (constant
// initialisation), so the table needs no set-up code at load.
uint8_t g_table[kMultiplyTableSize];
std::atomic<bool> g_ready{false};
std::once_flag g_build;

// The divisor is 256, not 255: the table trades exactness at the top (255 * 255 gives
// 254) for a shift, and callers expect exactly these bytes.
void BuildTable() noexcept {
  for (size_t i = 0; i < kMultiplyTableSize; ++i) g_table[i] = uint8_t(((i & 0xFF) * (i >> 8)) >> 8);
  g_ready.store(true, std::memory_order_release);
}

}  // namespace

const uint8_t* MultiplyTable() noexcept {
  // One thread builds; any other that comes while it does waits for the finished table
  // instead of writing the same bytes over it, so no reader ever sees a table being
  // written. After that, the ready flag is the only cost.
  if (!g_ready.load(std::memory_order_acquire)) std::call_once(g_build, BuildTable);
  return g_table;
}

}  // namespace kx::pixels

extern "C" {

void KX_CALL InitializeMultiplyTable(void) { kx::pixels::MultiplyTable(); }

const uint8_t* KX_CALL GetMultiplyTablePtr(void) { return kx::pixels::MultiplyTable(); }

}  // extern "C"
