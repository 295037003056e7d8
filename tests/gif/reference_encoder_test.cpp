// EncodeGIF's image data held byte for byte against the plainest encoder there is: a
// code table of nodes with a first child and a next sibling, walked for every pixel,
// with the same clear at 4094 and the same sub-block cuts. Random depths, sizes,
// areas, row orders and contents, several of them long enough to fill the table many
// times over.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "gif/gif_builder.h"
#include "kestrix.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kx::test::Indices;

// The image data as the format's rules give it, from one-byte indices.
class ChildListEncoder {
 public:
  explicit ChildListEncoder(int depth) : root_(std::max(depth, 2)), colours_(1 << depth) {}

  Bytes Encode(const Indices& image, int left, int top, int width, int height, bool interlaced) {
    out_ = {uint8_t(root_)};
    const int clear = 1 << root_;
    Reset();
    Emit(clear);
    if (width > 0 && height > 0) {
      int current = -1;
      for (int r : RowOrder(height, interlaced))
        for (int c = 0; c < width; ++c) {
          const int pixel = std::min<int>(image.At(left + c, top + r), colours_ - 1);
          if (current < 0) {
            current = pixel;
            continue;
          }
          int* link = &nodes_[current].firstChild;
          while (*link >= 0 && nodes_[*link].pixel != pixel) link = &nodes_[*link].nextSibling;
          if (*link >= 0) {
            current = *link;
            continue;
          }
          Emit(current);
          if (next_ == 4094) {
            Emit(clear);
            Reset();
          } else {
            nodes_[next_] = {pixel, -1, -1};
            *link = next_;
            if (next_ >= 1 << width_) ++width_;
            ++next_;
          }
          current = pixel;
        }
      Emit(current);
    }
    Emit(clear + 1);
    const int n = (bits_ + 7) / 8;
    out_.push_back(uint8_t(n));
    out_.insert(out_.end(), accumulator_, accumulator_ + n);
    out_.push_back(0);
    return out_;
  }

 private:
  struct Node {
    int pixel, firstChild, nextSibling;
  };

  static std::vector<int> RowOrder(int height, bool interlaced) {
    std::vector<int> rows;
    if (!interlaced) {
      for (int r = 0; r < height; ++r) rows.push_back(r);
      return rows;
    }
    const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int r = start[pass]; r < height; r += step[pass]) rows.push_back(r);
    return rows;
  }

  void Reset() {
    for (int i = 0; i < (1 << root_); ++i) nodes_[i] = {i, -1, -1};
    width_ = root_ + 1;
    next_ = (1 << root_) + 2;
  }

  void Emit(int code) {
    if (bits_ > 2024) {
      const int n = bits_ / 8;
      out_.push_back(uint8_t(n));
      out_.insert(out_.end(), accumulator_, accumulator_ + n);
      accumulator_[0] = accumulator_[n];
      std::fill(accumulator_ + 1, accumulator_ + sizeof accumulator_, 0);
      bits_ %= 8;
    }
    for (int k = 0; k < width_; ++k, ++bits_)
      if (code >> k & 1) accumulator_[bits_ / 8] |= uint8_t(1 << bits_ % 8);
  }

  const int root_, colours_;
  std::vector<Node> nodes_ = std::vector<Node>(4096);
  int width_ = 0, next_ = 0;
  uint8_t accumulator_[256] = {};
  int bits_ = 0;
  Bytes out_;
};

// Contents from pure noise to long runs: each pixel repeats its left neighbour with a
// chance that varies by image, and draws from a few or from all the colours.
Indices RandomImage(std::mt19937& random, int width, int height, int depth) {
  Indices image{width, height, std::vector<uint8_t>(size_t(width) * height)};
  const uint32_t repeat = random() % 101;
  // Sometimes values past the palette that still fit the storage width (depths 3 and
  // 5 to 7), which must come out as the palette's last entry.
  const int bits = random() % 4 == 0 ? kx::test::StorageBits(depth) : std::min<int>(depth, int(1 + random() % 8));
  const uint32_t range = 1u << bits;
  uint8_t value = 0;
  for (uint8_t& v : image.values) {
    if (random() % 100 >= repeat) value = uint8_t(random() % range);
    v = value;
  }
  return image;
}

// The image data bytes of one frame, after the 10-byte descriptor.
Bytes EncodeImageData(const Indices& image, int depth, bool interlaced, const Rect* area) {
  const kx::test::Packed packed = kx::test::Pack(image, depth);
  Bytes buffer(size_t(image.width) * image.height * 2 + 4096);
  uint8_t* at = buffer.data();
  const int32_t result = EncodeGIF(&at, buffer.data() + buffer.size(), image.width, image.height, depth,
                                   interlaced, -1, 0, 0, 0, 0, area, packed.bytes.data(), packed.rowBytes);
  EXPECT_EQ(result, 0);
  return Bytes(buffer.data() + 10, at);
}

TEST(ReferenceEncoder, SameBytesAsAChildListWalk) {
  std::mt19937 random(20261224);
  for (int trial = 0; trial < 300; ++trial) {
    const int depth = int(1 + random() % 8);
    // Most images are small; one in eight is long enough to fill the table many times,
    // with rows of up to 1300 pixels (wider than the encoder reads at a time).
    const bool large = trial % 8 == 0;
    const int width = int(1 + random() % (large ? 1300 : 48));
    const int height = int(1 + random() % (large ? 100 : 40));
    const bool interlaced = random() % 3 == 0;
    const Indices image = RandomImage(random, width, height, depth);
    Rect area = {0, 0, width, height};
    const bool withArea = random() % 2 == 0;
    if (withArea) {
      area.left = int(random() % width);
      area.top = int(random() % height);
      area.right = area.left + int(random() % (width - area.left + 1));
      area.bottom = area.top + int(random() % (height - area.top + 1));
    }
    const Bytes expected = ChildListEncoder(depth).Encode(image, area.left, area.top, area.right - area.left,
                                                          area.bottom - area.top, interlaced);
    const Bytes actual = EncodeImageData(image, depth, interlaced, withArea ? &area : nullptr);
    ASSERT_EQ(actual, expected) << "trial " << trial << ": depth " << depth << ", " << width << " x "
                                << height << (interlaced ? ", interlaced" : "") << ", area {" << area.left
                                << ", " << area.top << ", " << area.right << ", " << area.bottom << "}";
  }
}

// Noise and runs taking turns by bands of rows and within rows, so that each way of
// coding a stretch of pixels goes on from the strings, repeat children, code width and
// clears the other left.
TEST(ReferenceEncoder, SameBytesWhereNoiseAndRunsTakeTurns) {
  struct Case {
    int depth, colours, width, height, bandRows, bandColumns;
  };
  const Case cases[] = {{8, 256, 1500, 60, 1, 700},  {8, 256, 700, 90, 3, 250}, {8, 3, 513, 120, 17, 1000},
                        {7, 128, 2000, 40, 2, 1100}, {6, 64, 1200, 50, 5, 400}, {8, 5, 900, 60, 4, 300}};
  std::mt19937 random(5);
  for (const Case& c : cases) {
    Indices image{c.width, c.height, std::vector<uint8_t>(size_t(c.width) * c.height)};
    uint8_t value = 0;
    for (int r = 0; r < c.height; ++r)
      for (int x = 0; x < c.width; ++x) {
        const bool noise = (r / c.bandRows + x / c.bandColumns) % 2 == 0;
        if (noise || random() % 16 == 0) value = uint8_t(random() % uint32_t(c.colours));
        image.values[size_t(r) * c.width + x] = value;
      }
    const Bytes expected = ChildListEncoder(c.depth).Encode(image, 0, 0, c.width, c.height, false);
    ASSERT_EQ(EncodeImageData(image, c.depth, false, nullptr), expected)
        << "depth " << c.depth << ", " << c.width << " x " << c.height << ", bands " << c.bandRows << " rows, "
        << c.bandColumns << " columns";
  }
}

}  // namespace
