// The entry routine and the registry's behaviour when memory runs out, tested on the
// library's objects linked straight into this program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "frame/class_data.h"
#include "frame/entry.h"

namespace {

// While set, every allocation in this program fails, as when the heap is exhausted.
std::atomic<bool> g_refuse_memory{false};

}  // namespace

// Replaced together so that every allocation and release in this program pairs up.
void* operator new(std::size_t size) {
  if (g_refuse_memory.load()) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using kx::frame::InstanceHandle;
using kx::frame::OnEntry;

TEST(Entry, EveryReasonReturnsOneAndOnlyAttachRecordsTheHandle) {
  int module = 0;
  int other = 0;
  ASSERT_EQ(OnEntry(&module, kx::frame::kProcessAttach), 1);
  EXPECT_EQ(InstanceHandle(), &module);
  for (uint32_t reason : {kx::frame::kThreadAttach, kx::frame::kThreadDetach,
                          kx::frame::kProcessDetach}) {
    EXPECT_EQ(OnEntry(&other, reason), 1) << "reason " << reason;
    EXPECT_EQ(InstanceHandle(), &module) << "reason " << reason;
  }
}

TEST(ClassDataMemory, NewEntryWithoutMemoryLeavesTheMapAsItWas) {
  kx::frame::WriteClassData(0x55550001u, 42);

  g_refuse_memory = true;
  kx::frame::WriteClassData(0x55550002u, 7);            // needs a new entry: lost
  const KelClassData missing = kx::frame::ReadClassData(0x55550003u);
  kx::frame::WriteClassData(0x55550001u, 43);           // existing entry: no memory needed
  g_refuse_memory = false;

  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(kx::frame::ReadClassData(0x55550002u), 0u);
  EXPECT_EQ(kx::frame::ReadClassData(0x55550001u), 43u);
  // The lock was released on the failing paths: another thread can still get in.
  KelClassData seen = 1;
  std::thread([&] { seen = kx::frame::ReadClassData(0x55550001u); }).join();
  EXPECT_EQ(seen, 43u);
}

}  // namespace
