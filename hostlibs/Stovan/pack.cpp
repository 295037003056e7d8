// PackBits run-length coding of a whole block, behind a 4-byte little-endian count of
// the unpacked size. A control byte n of 0..127 is followed by n + 1 literal bytes; n of
// 129..255 (-127..-1) repeats the next byte 257 - n times; 128 is skipped.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "handle_block.h"

namespace stovan {
namespace {

constexpr int kHeaderBytes = 4;
constexpr int kMaxRun = 128;
constexpr uint8_t kNoOp = 128;

void PutSize(std::vector<uint8_t>& out, uint32_t n) {
  for (int i = 0; i < kHeaderBytes; ++i) out.push_back(uint8_t(n >> (8 * i)));
}

uint32_t GetSize(const uint8_t* p) {
  uint32_t n = 0;
  for (int i = 0; i < kHeaderBytes; ++i) n |= uint32_t(p[i]) << (8 * i);
  return n;
}

std::vector<uint8_t> Pack(const uint8_t* in, int32_t size) {
  std::vector<uint8_t> out;
  out.reserve(size_t(kHeaderBytes) + size_t(size) + size_t(size) / kMaxRun + 1);
  PutSize(out, uint32_t(size));
  int32_t at = 0;
  while (at < size) {
    int32_t run = 1;
    while (at + run < size && run < kMaxRun && in[at + run] == in[at]) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(257 - run));
      out.push_back(in[at]);
      at += run;
      continue;
    }
    // Literals go on until a run of at least two would start.
    int32_t start = at, count = 0;
    while (at < size && count < kMaxRun && !(at + 1 < size && in[at] == in[at + 1])) {
      ++at;
      ++count;
    }
    out.push_back(uint8_t(count - 1));
    out.insert(out.end(), in + start, in + start + count);
  }
  return out;
}

// False when the data is not a well-formed packed block.
bool Unpack(const uint8_t* in, int32_t size, std::vector<uint8_t>& out) {
  if (size < kHeaderBytes) return false;
  const uint32_t expected = GetSize(in);
  if (expected > uint32_t(INT32_MAX)) return false;
  out.clear();
  int32_t at = kHeaderBytes;
  while (at < size) {
    const uint8_t n = in[at++];
    if (n == kNoOp) continue;
    if (n < kNoOp) {
      const int32_t count = n + 1;
      if (count > size - at || out.size() + count > expected) return false;
      out.insert(out.end(), in + at, in + at + count);
      at += count;
    } else {
      const int32_t count = 257 - n;
      if (at >= size || out.size() + count > expected) return false;
      out.insert(out.end(), size_t(count), in[at++]);
    }
  }
  return out.size() == expected;
}

bool Replace(Handle h, const std::vector<uint8_t>& bytes) {
  void* data = std::malloc(bytes.empty() ? 1 : bytes.size());
  if (!data) return false;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  ReplaceData(BlockOf(h), data, int32_t(bytes.size()));
  return true;
}

}  // namespace
}  // namespace stovan

extern "C" {

int32_t PackHandle(Handle h) {
  if (!h) return -1;
  try {
    const stovan::HandleBlock* block = stovan::BlockOf(h);
    std::vector<uint8_t> packed = stovan::Pack(static_cast<const uint8_t*>(block->data), block->size);
    if (packed.size() > size_t(INT32_MAX)) return -1;
    return stovan::Replace(h, packed) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

int32_t UnpackHandle(Handle h) {
  if (!h) return -1;
  try {
    const stovan::HandleBlock* block = stovan::BlockOf(h);
    std::vector<uint8_t> plain;
    if (!stovan::Unpack(static_cast<const uint8_t*>(block->data), block->size, plain)) return -1;
    return stovan::Replace(h, plain) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
