// Data blocks as a host sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kestrix.h"

namespace {

// Allocates blocks of several sizes, checks their bytes and gives them back through
// KelDisposeData. The helper compares a block with zero byte by byte, while the independence test
// fills its blocks with distinct patterns so that damage from another block's release shows.
bool AllZero(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

TEST(KelAllocData, BlocksAreZeroFilled) {
  for (const uint32_t size : {1u, 16u, 4096u, 1u << 20}) {
    void* data = KelAllocData(size);
    ASSERT_NE(data, nullptr) << size;
    EXPECT_TRUE(AllZero(data, size)) << size;
    KelDisposeData(data);
  }
}

TEST(KelAllocData, BlocksAreIndependent) {
  std::vector<void*> blocks;
  for (int i = 0; i < 8; ++i) {
    blocks.push_back(KelAllocData(16));
    ASSERT_NE(blocks.back(), nullptr);
    // Block 3, for example, holds 0xA3 throughout, which the later loop recomputes from the index.
    std::memset(blocks.back(), 0xA0 + i, 16);
  }
  // Releasing every other block leaves the rest as they were.
  for (size_t i = 0; i < blocks.size(); i += 2) KelDisposeData(blocks[i]);
  // Null goes in while odd-numbered blocks are live, so any harm it did to them would show in the
  // next loop.
  KelDisposeData(nullptr);
  for (size_t i = 1; i < blocks.size(); i += 2) {
    const auto* bytes = static_cast<const uint8_t*>(blocks[i]);
    EXPECT_TRUE(std::all_of(bytes, bytes + 16, [&](uint8_t b) { return b == 0xA0 + i; })) << i;
  }
  void* fresh = KelAllocData(16);
  EXPECT_TRUE(AllZero(fresh, 16)) << "a block made after others were released is zero too";
  KelDisposeData(fresh);
  for (size_t i = 1; i < blocks.size(); i += 2) KelDisposeData(blocks[i]);
}

TEST(KelAllocData, EmptyBlockCanBeDisposed) {
  void* data = KelAllocData(0);
  EXPECT_NE(data, nullptr);
  KelDisposeData(data);
}

}  // namespace
