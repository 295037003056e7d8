// Depth conversions, pixmap copying and addressing, premultiplied alpha and DIB to
// pixmap conversion.
//
// Pixels are read and written a byte at a time, in memory order, so the code does not
// depend on the host's byte order or on the alignment of the caller's buffers, and a
// conversion that runs in place never reads memory through one type that it wrote
// through another.
//
// The exported functions are thin checks around internal helpers, and the library
// calls the helpers, never its own exports: on ELF a call to an exported name can bind
// to another module's symbol of that name (Kestrix re-exports these very names).

#include "Pixmoor.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using Byte = unsigned char;

constexpr std::int64_t kMaxOffset = std::numeric_limits<std::ptrdiff_t>::max();

bool IsDepth(std::int32_t depth) {
  switch (depth) {
    case 1: case 4: case 8: case 16: case 24: case 32: return true;
    default: return false;
  }
}

// DIB rows are padded to a whole number of 32-bit words.
std::int64_t RowBytes(std::int32_t width, std::int32_t depth) {
  return (std::int64_t{width} * depth + 31) / 32 * 4;
}

// A 5-bit channel stretched to 8 bits by repeating its top bits, so 0 stays 0 and 31
// becomes 255 rather than 248.
constexpr Byte Widen5(unsigned v) { return static_cast<Byte>((v << 3) | (v >> 2)); }

void Store32(Byte* d, Byte b, Byte g, Byte r, Byte a) {
  d[0] = b;
  d[1] = g;
  d[2] = r;
  d[3] = a;
}

// The expanding conversions walk from the last pixel to the first: the output of pixel
// i never lands on input that is still to be read, so src and dst may share a start.

void Expand8To32(const Byte* src, Byte* dst, std::int32_t count, const Byte* palette) {
  for (std::int32_t i = count; i-- > 0;) std::memcpy(dst + 4 * i, palette + 4 * src[i], 4);
}

void Expand16To32(const Byte* src, Byte* dst, std::int32_t count) {
  for (std::int32_t i = count; i-- > 0;) {
    unsigned w = src[2 * i] | (unsigned(src[2 * i + 1]) << 8);
    Store32(dst + 4 * i, Widen5(w & 31), Widen5((w >> 5) & 31), Widen5((w >> 10) & 31), 255);
  }
}

void Expand24To32(const Byte* src, Byte* dst, std::int32_t count) {
  for (std::int32_t i = count; i-- > 0;) {
    const Byte* s = src + 3 * i;
    Store32(dst + 4 * i, s[0], s[1], s[2], 255);
  }
}

// The narrowing conversions walk forwards for the same reason: the output of pixel i
// ends before the input of pixel i + 1 begins.

void Narrow32To16(const Byte* src, Byte* dst, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    const Byte* s = src + 4 * i;
    unsigned w = (unsigned(s[2] >> 3) << 10) | (unsigned(s[1] >> 3) << 5) | unsigned(s[0] >> 3);
    dst[2 * i] = static_cast<Byte>(w);
    dst[2 * i + 1] = static_cast<Byte>(w >> 8);
  }
}

void Narrow32To24(const Byte* src, Byte* dst, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    const Byte* s = src + 4 * i;
    Byte* d = dst + 3 * i;
    // Each byte is read before the one it may overwrite (d[k] <= s[k]).
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
}

// round(c * a / 255) without floating point: 255 is odd, so there are no halves, and
// adding 127 before the division rounds to nearest.
constexpr Byte Premultiply(unsigned c, unsigned a) { return static_cast<Byte>((c * a + 127) / 255); }

}  // namespace

extern "C" {

int32_t HOSTLIB_CALL CalcRowBytes(int32_t width, int32_t depth) {
  if (width < 0 || !IsDepth(depth)) return 0;
  const std::int64_t bytes = RowBytes(width, depth);
  if (bytes > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(bytes);
}

void HOSTLIB_CALL DepthCon8To32(const uint8_t* src, uint32_t* dst, int32_t count,
                                const uint32_t* palette) {
  if (!src || !dst || !palette || count <= 0) return;
  Expand8To32(src, reinterpret_cast<Byte*>(dst), count, reinterpret_cast<const Byte*>(palette));
}

void HOSTLIB_CALL DepthCon16To32(const uint16_t* src, uint32_t* dst, int32_t count) {
  if (!src || !dst || count <= 0) return;
  Expand16To32(reinterpret_cast<const Byte*>(src), reinterpret_cast<Byte*>(dst), count);
}

void HOSTLIB_CALL DepthCon24To32(const uint8_t* src, uint32_t* dst, int32_t count) {
  if (!src || !dst || count <= 0) return;
  Expand24To32(src, reinterpret_cast<Byte*>(dst), count);
}

void HOSTLIB_CALL DepthCon32To16(const uint32_t* src, uint16_t* dst, int32_t count) {
  if (!src || !dst || count <= 0) return;
  Narrow32To16(reinterpret_cast<const Byte*>(src), reinterpret_cast<Byte*>(dst), count);
}

void HOSTLIB_CALL DepthCon32To24(const uint32_t* src, uint8_t* dst, int32_t count) {
  if (!src || !dst || count <= 0) return;
  Narrow32To24(reinterpret_cast<const Byte*>(src), dst, count);
}

int32_t HOSTLIB_CALL Copy32(const uint32_t* src, int32_t srcRowBytes, uint32_t* dst,
                            int32_t dstRowBytes, int32_t width, int32_t height) {
  if (!src || !dst || width < 0 || height < 0) return -1;
  const std::int64_t lineBytes = std::int64_t{width} * 4;
  if (srcRowBytes < lineBytes || dstRowBytes < lineBytes) return -1;
  if (width == 0 || height == 0) return 0;
  if (std::int64_t{height - 1} * srcRowBytes + lineBytes > kMaxOffset ||
      std::int64_t{height - 1} * dstRowBytes + lineBytes > kMaxOffset)
    return -1;
  const Byte* s = reinterpret_cast<const Byte*>(src);
  Byte* d = reinterpret_cast<Byte*>(dst);
  // memmove so that copying a pixmap onto itself is harmless.
  for (int32_t y = 0; y < height; ++y)
    std::memmove(d + std::ptrdiff_t{y} * dstRowBytes, s + std::ptrdiff_t{y} * srcRowBytes,
                 static_cast<std::size_t>(lineBytes));
  return 0;
}

void HOSTLIB_CALL Con32ToQ32(const uint32_t* src, uint32_t* dst, int32_t count) {
  if (!src || !dst || count <= 0) return;
  const Byte* s = reinterpret_cast<const Byte*>(src);
  Byte* d = reinterpret_cast<Byte*>(dst);
  for (int32_t i = 0; i < count; ++i, s += 4, d += 4) {
    const Byte a = s[3];
    Store32(d, Premultiply(s[0], a), Premultiply(s[1], a), Premultiply(s[2], a), a);
  }
}

void* HOSTLIB_CALL GetPixFieldbase(void* base, int32_t rowBytes, int32_t depth, int32_t x,
                                   int32_t y) {
  if (!base || rowBytes <= 0 || !IsDepth(depth) || x < 0 || y < 0) return nullptr;
  // Depths below 8 pack several pixels into a byte, leftmost in the high bits; the
  // byte is what the caller can address.
  const std::int64_t column = std::int64_t{x} * depth / 8;
  if (column >= rowBytes) return nullptr;
  const std::int64_t offset = std::int64_t{y} * rowBytes + column;
  if (offset > kMaxOffset) return nullptr;
  return static_cast<Byte*>(base) + static_cast<std::ptrdiff_t>(offset);
}

int32_t HOSTLIB_CALL Bmp2PPix(const void* bits, int32_t width, int32_t height, int32_t depth,
                              const uint32_t* palette, uint32_t* dst, int32_t dstRowBytes) {
  if (!bits || !dst || width < 0 || height < 0) return -1;
  if (depth != 8 && depth != 16 && depth != 24 && depth != 32) return -1;
  if (depth == 8 && !palette) return -1;
  const std::int64_t lineBytes = std::int64_t{width} * 4;
  if (dstRowBytes < lineBytes) return -1;
  if (width == 0 || height == 0) return 0;
  const std::int64_t srcRowBytes = RowBytes(width, depth);
  if (std::int64_t{height} * srcRowBytes > kMaxOffset ||
      std::int64_t{height - 1} * dstRowBytes + lineBytes > kMaxOffset)
    return -1;

  const Byte* src = static_cast<const Byte*>(bits);
  Byte* out = reinterpret_cast<Byte*>(dst);
  const Byte* pal = reinterpret_cast<const Byte*>(palette);
  for (int32_t y = 0; y < height; ++y) {
    // The DIB's last row is the pixmap's first.
    const Byte* s = src + std::ptrdiff_t{height - 1 - y} * srcRowBytes;
    Byte* d = out + std::ptrdiff_t{y} * dstRowBytes;
    switch (depth) {
      case 8: Expand8To32(s, d, width, pal); break;
      case 16: Expand16To32(s, d, width); break;
      case 24: Expand24To32(s, d, width); break;
      default: std::memcpy(d, s, static_cast<std::size_t>(lineBytes)); break;
    }
  }
  return 0;
}

}  // extern "C"
