/*
 * Checks the store behind SetClassData and GetClassData through the public functions: a value is
 * kept under a 32-bit key, and a key that was never written reads 0. The first tests write and
 * read back on one thread. The last has eight threads write their own keys while reading a
 * neighbour's, then reads everything again once they have joined.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "kestrix.h"

namespace {

// Each test uses keys of its own: the map lives as long as the library.
TEST(ClassData, MissingKeyReadsZero) {
  EXPECT_EQ(GetClassData(0x11110001u), 0u);
  EXPECT_EQ(GetClassData(0x11110001u), 0u);  // the entry left behind still reads 0
}

TEST(ClassData, WritesReplaceAndZeroClears) {
  struct Step {
    const char* what;
    uint32_t key;
    KelClassData value;
  };
  const uint32_t k = 0x22220001u;
  const Step steps[] = {
      {"first write", k, 0x1234},
      {"replace", k, 0x5678},
      {"all ones", k, ~KelClassData(0)},
      {"clear with zero", k, 0},
      {"key 0 is ordinary", 0u, 0xABCD},
      {"key 0xFFFFFFFF is ordinary", 0xFFFFFFFFu, 0xBEEF},
      {"the codec-list key", KEL_CLASS_DATA_CODEC_LIST, 0x7777},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(SetClassData(s.key, s.value), 0) << s.what;
    EXPECT_EQ(GetClassData(s.key), s.value) << s.what;
  }
  // Key 0 was written three rows from the end, so two later writes to other keys must have left it
  // alone.
  EXPECT_EQ(GetClassData(0u), 0xABCDu) << "keys do not disturb each other";
}

TEST(ClassData, ValuesArePointerSized) {
  int object = 0;
  const auto pointer = reinterpret_cast<KelClassData>(&object);
  // On a 64-bit build a value cut to 32 bits would lose the upper half of this address.
  SetClassData(0x33330001u, pointer);
  EXPECT_EQ(reinterpret_cast<int*>(GetClassData(0x33330001u)), &object);
}

TEST(ClassData, ConcurrentWritersAndReadersSeeEveryWrite) {
  constexpr int kThreads = 8;
  constexpr int kKeysPerThread = 2000;
  constexpr uint32_t kBase = 0x44440000u;
  // Thread 1 starts at kBase + 2000, right after thread 0's last key, so no two threads write the
  // same key.
  auto key_of = [](int t, int i) { return kBase + uint32_t(t * kKeysPerThread + i); };
  // t + 1 keeps every value nonzero, so a lost write, which reads 0, cannot pass for a stored one:
  // thread 0 stores 0x10000 for its first key.
  auto value_of = [](int t, int i) { return KelClassData(t + 1) << 16 | KelClassData(i); };

  std::vector<std::thread> threads;
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kKeysPerThread; ++i) {
        SetClassData(key_of(t, i), value_of(t, i));
        if (GetClassData(key_of(t, i)) != value_of(t, i)) ++mismatches[t];
        // The result is ignored because the neighbour may not have written this key yet.
        GetClassData(key_of((t + 1) % kThreads, i));  // read others' keys meanwhile
      }
    });
  }
  for (auto& th : threads) th.join();

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    for (int i = 0; i < kKeysPerThread; ++i)
      ASSERT_EQ(GetClassData(key_of(t, i)), value_of(t, i)) << "thread " << t << " key " << i;
  }
}

}  // namespace
