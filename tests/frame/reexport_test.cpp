// Each of the fourteen re-exports, called through Kestrix, gives exactly what the
// sibling's own function gives for the same arguments, and is Kestrix's own thunk, not
// the sibling's function found by accident or a jump back into itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Pixmoor.h"
#include "Stovan.h"
#include "support/dynamic_library.h"

namespace {

// A call's observable outcome: its result and every byte it wrote.
using Outcome = std::vector<uint8_t>;

// Copies the value's raw bytes, so T must be trivially copyable and free of padding, whose bytes
// could differ between equal results. A pointer is compared by its address.
template <class T>
void Append(Outcome& out, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}
template <class T>
void AppendAll(Outcome& out, const std::vector<T>& values) {
  for (const T& v : values) Append(out, v);
}

// The odd step changes all four bytes from pixel to pixel, so swapped or dropped channels show:
// 0x80000000, 0x81030507, 0x82060A0E. The sum is unsigned and wraps on purpose; pixel 128 is
// 0x01828380.
std::vector<uint32_t> Pixels32(int n) {
  std::vector<uint32_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = 0x80000000u + uint32_t(i) * 0x01030507u;
  return v;
}

// One re-export and a way to exercise it. call receives the raw address of the function and runs
// once for Kestrix and once for the sibling, so it must build its inputs afresh and give the same
// outcome for the same behaviour.
struct Case {
  const char* sibling;
  const char* name;
  std::function<Outcome(void*)> call;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"Pixmoor", "CalcRowBytes", [](void* f) {
         Outcome o;
         // decltype takes the signature, calling convention included, from the sibling's header
         // without calling or linking to the function; the call itself goes to the address in f.
         Append(o, reinterpret_cast<decltype(&CalcRowBytes)>(f)(320, 24));
         Append(o, reinterpret_cast<decltype(&CalcRowBytes)>(f)(7, 1));
         return o;
       }},
      {"Pixmoor", "DepthCon8To32", [](void* f) {
         std::vector<uint8_t> src = {0, 1, 2, 255};
         std::vector<uint32_t> pal = Pixels32(256), dst(4);
         reinterpret_cast<decltype(&DepthCon8To32)>(f)(src.data(), dst.data(), 4, pal.data());
         Outcome o;
         AppendAll(o, dst);
         return o;
       }},
      {"Pixmoor", "DepthCon16To32", [](void* f) {
         std::vector<uint16_t> src = {0x7FFF, 0x1234, 0};
         std::vector<uint32_t> dst(3);
         reinterpret_cast<decltype(&DepthCon16To32)>(f)(src.data(), dst.data(), 3);
         Outcome o;
         AppendAll(o, dst);
         return o;
       }},
      {"Pixmoor", "DepthCon24To32", [](void* f) {
         // Six bytes make two 24-bit pixels.
         std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6};
         std::vector<uint32_t> dst(2);
         reinterpret_cast<decltype(&DepthCon24To32)>(f)(src.data(), dst.data(), 2);
         Outcome o;
         AppendAll(o, dst);
         return o;
       }},
      {"Pixmoor", "DepthCon32To16", [](void* f) {
         std::vector<uint32_t> src = Pixels32(5);
         std::vector<uint16_t> dst(5);
         reinterpret_cast<decltype(&DepthCon32To16)>(f)(src.data(), dst.data(), 5);
         Outcome o;
         AppendAll(o, dst);
         return o;
       }},
      {"Pixmoor", "DepthCon32To24", [](void* f) {
         std::vector<uint32_t> src = Pixels32(3);
         // Three pixels of 3 bytes each fill these 9 bytes.
         std::vector<uint8_t> dst(9);
         reinterpret_cast<decltype(&DepthCon32To24)>(f)(src.data(), dst.data(), 3);
         Outcome o;
         AppendAll(o, dst);
         return o;
       }},
      {"Pixmoor", "Copy32", [](void* f) {
         // dst starts as zeros and is compared whole, so a word that one function leaves alone
         // must be left alone by the other too.
         std::vector<uint32_t> src = Pixels32(12), dst(12, 0);
         Outcome o;
         Append(o, reinterpret_cast<decltype(&Copy32)>(f)(src.data(), 16, dst.data(), 12, 3, 3));
         AppendAll(o, dst);
         return o;
       }},
      {"Pixmoor", "Con32ToQ32", [](void* f) {
         std::vector<uint32_t> src = Pixels32(6), dst(6);
         reinterpret_cast<decltype(&Con32ToQ32)>(f)(src.data(), dst.data(), 6);
         Outcome o;
         AppendAll(o, dst);
         return o;
       }},
      {"Pixmoor", "GetPixFieldbase", [](void* f) {
         // Static, so that the frame has the same address in both runs; a result that depends on
         // the address could otherwise differ without any fault.
         static uint8_t frame[64];
         Outcome o;
         Append(o, reinterpret_cast<decltype(&GetPixFieldbase)>(f)(frame, 16, 32, 1, 2));
         Append(o, reinterpret_cast<decltype(&GetPixFieldbase)>(f)(frame, 16, 0, 1, 2));
         return o;
       }},
      {"Pixmoor", "MakePalLookup", [](void* f) {
         std::vector<uint32_t> pal = Pixels32(16);
         std::vector<uint8_t> lookup(32768);
         Outcome o;
         Append(o, reinterpret_cast<decltype(&MakePalLookup)>(f)(pal.data(), 16, lookup.data()));
         AppendAll(o, lookup);
         return o;
       }},
      {"Pixmoor", "PlayRle", [](void* f) {
         const std::vector<uint8_t> rle = {3, 7, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1};
         // The 0xEE fill tells a byte that was never written from one written as 0.
         std::vector<uint8_t> dst(8, 0xEE);
         Outcome o;
         Append(o, reinterpret_cast<decltype(&PlayRle)>(f)(rle.data(), int32_t(rle.size()),
                                                           dst.data(), 4, 4, 2));
         AppendAll(o, dst);
         return o;
       }},
      {"Pixmoor", "Bmp2PPix", [](void* f) {
         // Two rows of two 24-bit pixels: 2 * 3 = 6 bytes of colour, padded with two zeros to 8,
         // since bitmap rows are a multiple of 4 bytes.
         const std::vector<uint8_t> bits = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
         std::vector<uint32_t> dst(4);
         Outcome o;
         Append(o, reinterpret_cast<decltype(&Bmp2PPix)>(f)(bits.data(), 2, 2, 24, nullptr,
                                                            dst.data(), 8));
         AppendAll(o, dst);
         return o;
       }},
      {"Stovan", "PackHandle", [](void* f) {
         Handle h = NewHandle(40);
         std::memset(*h, 'k', 40);
         Outcome o;
         Append(o, reinterpret_cast<decltype(&PackHandle)>(f)(h));
         // Both the block's address and its size are read after the call, as the function may have
         // moved or resized the block. The bytes are copied out before the handle is disposed of.
         o.insert(o.end(), static_cast<uint8_t*>(*h), static_cast<uint8_t*>(*h) + GetHandleSize(h));
         DisposeHandle(h);
         return o;
       }},
      {"Stovan", "UnpackHandle", [](void* f) {
         Handle h = NewHandle(40);
         std::memset(*h, 'k', 40);
         // Called directly and not through f, so both runs unpack data prepared in the same way
         // and only the unpacking is compared.
         PackHandle(h);
         Outcome o;
         Append(o, reinterpret_cast<decltype(&UnpackHandle)>(f)(h));
         o.insert(o.end(), static_cast<uint8_t*>(*h), static_cast<uint8_t*>(*h) + GetHandleSize(h));
         DisposeHandle(h);
         return o;
       }},
  };
  return cases;
}

TEST(Reexports, EachGivesExactlyTheSiblingsResult) {
  // Catches a re-export dropped from the list, which the loop alone would pass over in silence.
  ASSERT_EQ(Cases().size(), 14u);
  kx::test::DynamicLibrary kestrix("Kestrix");
  ASSERT_TRUE(kestrix.IsOpen());
  for (const Case& c : Cases()) {
    kx::test::DynamicLibrary sibling(c.sibling);
    ASSERT_TRUE(sibling.IsOpen()) << c.sibling;
    void* ours = kestrix.Symbol(c.name);
    void* theirs = sibling.Symbol(c.name);
    ASSERT_NE(ours, nullptr) << c.name;
    ASSERT_NE(theirs, nullptr) << c.name;
    // On ELF a lookup by handle also searches the library's dependencies, so a missing export
    // could resolve to the sibling's function; the results below would then agree without proving
    // anything.
    EXPECT_NE(ours, theirs) << c.name << " must be Kestrix's own export";
    // Vectors compare by length and then byte by byte, so an output of another size fails as well.
    // The null checks above must come first, since call jumps straight to the address.
    EXPECT_EQ(c.call(ours), c.call(theirs)) << c.name;
  }
}

}  // namespace
