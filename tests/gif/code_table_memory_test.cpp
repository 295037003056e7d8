// The frame writer's one allocation: what the caller sees when it cannot be had, and
// that it is given back on every way out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gif/lzw_encoder.h"
#include "kestrix.h"
#include "platform/platform.h"

namespace {

using kx::gif::CodeTableMemory;
using kx::platform::ScopedOverride;

using Allocate = void* (*)(size_t);
using Release = void (*)(void*);

// Plain counters at namespace scope, since the replacement functions cannot carry state; each
// round of the loop below resets them.
int allocations = 0;
int releases = 0;

void* Refuse(size_t) { return nullptr; }
void* Counted(size_t bytes) {
  ++allocations;
  return std::malloc(bytes);
}
void CountedRelease(void* block) {
  ++releases;
  std::free(block);
}

// The frame's first 18 bytes are written and the caller's pointer moved past them before the table
// is asked for, so a failed call still leaves output behind.
TEST(CodeTableMemory, NoTableLeavesTheExtensionAndDescriptor) {
  ScopedOverride<Allocate> refuse(CodeTableMemory().Allocate, Refuse);
  std::vector<uint8_t> buffer(4096, 0xEE), pixels(16, 1);
  uint8_t* at = buffer.data();
  EXPECT_EQ(EncodeGIF(&at, buffer.data() + buffer.size(), 4, 4, 8, 0, 2, 0, 0, 0, 0, nullptr, pixels.data(), 4), -1);
  EXPECT_EQ(at - buffer.data(), 8 + 10) << "graphic control extension and image descriptor, no image data";
  // The first byte after the descriptor keeps its fill value, so nothing was written beyond the
  // reported position.
  EXPECT_EQ(buffer[18], 0xEE);
}

TEST(CodeTableMemory, OneTablePerFrameReleasedOnEveryPath) {
  ScopedOverride<Allocate> allocate(CodeTableMemory().Allocate, Counted);
  ScopedOverride<Release> release(CodeTableMemory().Release, CountedRelease);
  std::vector<uint8_t> pixels(100 * 100);
  // Neighbouring pixels differ (0, 221, 187 and so on), which keeps the image data from shrinking
  // to almost nothing.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7919 >> 3);
  // Growing buffers make the frame end at different points, and the counts have to balance at each
  // of them.
  for (size_t room : {size_t(1000), size_t(1100), size_t(3000), size_t(1 << 16)}) {
    allocations = releases = 0;
    std::vector<uint8_t> buffer(room);
    uint8_t* at = buffer.data();
    const int32_t result = EncodeGIF(&at, buffer.data() + room, 100, 100, 8, 0, -1, 0, 0, 0, 0, nullptr,
                                     pixels.data(), 100);
    // A result of -108 is the way out taken before the table is asked for, so both counts must
    // stay 0; otherwise exactly one table is made and released.
    EXPECT_EQ(allocations, result == -108 ? 0 : 1) << room;
    EXPECT_EQ(releases, allocations) << room;
  }
}

}  // namespace
