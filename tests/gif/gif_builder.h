// Frames and streams for the GIF tests: packing indices at each depth, pixel patterns,
// and a stream written through the exports into a buffer with a guard region behind it.
#ifndef KX_TESTS_GIF_GIF_BUILDER_H
#define KX_TESTS_GIF_GIF_BUILDER_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kestrix.h"

namespace kx::test {

// Indices, one a pixel, row by row from the top.
struct Indices {
  int width = 0, height = 0;
  std::vector<uint8_t> values;
  uint8_t At(int column, int row) const { return values[size_t(row) * width + column]; }
};

inline Indices Noise(int width, int height, int depth, uint32_t seed) {
  std::mt19937 random(seed);
  Indices image{width, height, std::vector<uint8_t>(size_t(width) * height)};
  for (uint8_t& v : image.values) v = uint8_t(random() & ((1u << depth) - 1));
  return image;
}

inline Indices Flat(int width, int height, uint8_t value) {
  return {width, height, std::vector<uint8_t>(size_t(width) * height, value)};
}

// Diagonal bands, slowly changing, like a smooth gradient.
inline Indices Gradient(int width, int height, int depth) {
  Indices image{width, height, std::vector<uint8_t>(size_t(width) * height)};
  const int colours = 1 << depth;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) image.values[size_t(r) * width + c] = uint8_t((r + c) / 7 % colours);
  return image;
}

inline int StorageBits(int depth) { return depth <= 2 ? depth : depth <= 4 ? 4 : 8; }

// Rows of packed pixels as EncodeGIF reads them, rowBytes apart (at least the packed
// row, rounded up to whole bytes, plus padding bytes of padValue).
struct Packed {
  int rowBytes = 0;
  std::vector<uint8_t> bytes;
};

inline Packed Pack(const Indices& image, int depth, int padding = 3, uint8_t padValue = 0xA5) {
  const int bits = StorageBits(depth);
  Packed packed;
  packed.rowBytes = (image.width * bits + 7) / 8 + padding;
  packed.bytes.assign(size_t(packed.rowBytes) * image.height, padValue);
  for (int r = 0; r < image.height; ++r) {
    uint8_t* row = packed.bytes.data() + size_t(r) * packed.rowBytes;
    std::fill(row, row + (image.width * bits + 7) / 8, 0);
    for (int c = 0; c < image.width; ++c) {
      const int bit = c * bits;
      row[bit / 8] |= uint8_t(image.At(c, r) << (8 - bit % 8 - bits));
    }
  }
  return packed;
}

struct FrameOptions {
  int depth = 8;
  bool interlaced = false;
  int transparentIndex = -1;
  int disposal = 0;
  int delay = 0;
  int left = 0, top = 0;
  const Rect* area = nullptr;
};

inline std::vector<uint8_t> Palette(int depth) {
  std::vector<uint8_t> palette;
  for (int i = 0; i < (1 << depth); ++i) {
    palette.push_back(uint8_t(i * 37));
    palette.push_back(uint8_t(255 - i * 11));
    palette.push_back(uint8_t(i * 101));
    palette.push_back(0xEE);
  }
  return palette;
}

// A whole stream: header, frames and trailer, in a buffer large enough for any of the
// tests' frames.
class GifStream {
 public:
  explicit GifStream(size_t capacity = 1 << 22) : buffer_(capacity), at_(buffer_.data()) {}

  int32_t Header(int width, int height, int depth, int loops = 1, const uint8_t* comment = nullptr,
                 uint8_t background = 0) {
    const std::vector<uint8_t> palette = Palette(depth);
    return AddGIFHeader(&at_, Limit(), width, height, depth, background, comment, loops, palette.data(),
                        int32_t(palette.size() / 4));
  }

  int32_t Frame(const Indices& image, const FrameOptions& o) {
    const Packed packed = Pack(image, o.depth);
    return EncodeGIF(&at_, Limit(), image.width, image.height, o.depth, o.interlaced, o.transparentIndex,
                     o.disposal, o.delay, o.left, o.top, o.area, packed.bytes.data(), packed.rowBytes);
  }

  std::vector<uint8_t> Finish() {
    AddGIF89aTrailer(buffer_.data(), int32_t(at_ - buffer_.data()));
    ++at_;
    return std::vector<uint8_t>(buffer_.data(), at_);
  }

 private:
  uint8_t* Limit() { return buffer_.data() + buffer_.size(); }

  std::vector<uint8_t> buffer_;
  uint8_t* at_;
};

inline std::vector<uint8_t> SingleFrameGif(const Indices& image, const FrameOptions& o) {
  GifStream stream;
  stream.Header(image.width, image.height, o.depth);
  stream.Frame(image, o);
  return stream.Finish();
}

}  // namespace kx::test

#endif
