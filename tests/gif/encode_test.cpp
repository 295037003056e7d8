/*
 * Calls EncodeGIF with small index images and checks the bytes, the return codes and the write
 * pointer it leaves behind. Tests of exact output and of limited room go through Encode, which
 * packs the image and puts a guard region behind the buffer. Tests of codes, row order and areas
 * go through ReadBack, which wraps the frame in a stream and decodes it with GifReader. Two tests
 * also call EncodeGIF directly, to control the pixel block or to pass null pointers. Images come
 * from fixed seeds or values and no state passes between tests, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "gif/gif_builder.h"
#include "gif/gif_reader.h"
#include "kestrix.h"

namespace {

using kx::test::FrameOptions;
using kx::test::Indices;
using Bytes = std::vector<uint8_t>;

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA7;

// The outcome of one call, kept by value so that it outlives the buffer it was encoded into.
struct Encoded {
  int32_t result;
  Bytes bytes;  // what the write pointer moved over
  bool guardIntact;
};

// Encodes into a buffer of exactly room bytes before the limit, followed by a guard.
Encoded Encode(const Indices& image, const FrameOptions& o, size_t room) {
  const kx::test::Packed packed = kx::test::Pack(image, o.depth);
  // The fill is nonzero, so a stray zero byte such as a block terminator would also show up in the
  // guard.
  Bytes buffer(room + kGuard, kGuardByte);
  uint8_t* at = buffer.data();
  Encoded e;
  e.result = EncodeGIF(&at, buffer.data() + room, image.width, image.height, o.depth, o.interlaced,
                       o.transparentIndex, o.disposal, o.delay, o.left, o.top, o.area, packed.bytes.data(),
                       packed.rowBytes);
  // EncodeGIF advances at, so its distance from the start of the buffer is the output. A call that
  // leaves at alone gives an empty vector.
  e.bytes.assign(buffer.data(), at);
  e.guardIntact = true;
  for (size_t i = room; i < buffer.size(); ++i) e.guardIntact &= buffer[i] == kGuardByte;
  return e;
}

// 1 << 20 bytes is far more than these images need, so the limit plays no part in the result.
Encoded Encode(const Indices& image, const FrameOptions& o) { return Encode(image, o, 1 << 20); }

// Builds an image descriptor with little-endian fields: x = 0x1234 becomes 0x34, 0x12. Values are
// cut to their low 16 bits. The LZW code size byte that follows in the stream is not included.
Bytes Descriptor(int x, int y, int w, int h, bool interlaced = false) {
  return {0x2C, uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8), uint8_t(w), uint8_t(w >> 8),
          uint8_t(h), uint8_t(h >> 8), uint8_t(interlaced ? 0x40 : 0)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One frame read back through the test's own reader, inside a minimal stream.
kx::test::ReadFrame ReadBack(const Indices& image, const FrameOptions& o) {
  // The reader keeps a reference to the temporary stream, which lives until the end of this
  // statement. The result owns its data, so it stays valid afterwards.
  const kx::test::ReadGif gif = kx::test::GifReader(kx::test::SingleFrameGif(image, o)).Read();
  EXPECT_EQ(gif.error, "");
  EXPECT_EQ(gif.frames.size(), 1u);
  // The expectations above do not stop the test, so an empty frame list must not be indexed here.
  return gif.frames.empty() ? kx::test::ReadFrame() : gif.frames[0];
}

TEST(EncodeGIF, SmallFramesByteForByte) {
  struct Case {
    const char* what;
    Indices image;
    FrameOptions options;
    Bytes expected;
  };
  FrameOptions depth8;
  FrameOptions depth1;
  depth1.depth = 1;
  FrameOptions control;
  control.delay = 150;
  control.disposal = 2;
  FrameOptions transparent;
  // Written as its low byte, 0x05. Disposal 9 keeps 1, which shifted left by 2 and joined with the
  // transparency bit makes the packed byte 0x05 as well.
  transparent.transparentIndex = 0x105;
  transparent.disposal = 9;  // low 3 bits
  transparent.delay = -20;
  FrameOptions placed;
  placed.left = 0x1234;
  // Needs more than 16 bits; the descriptor is expected to hold the low half, 0x0002.
  placed.top = 0x10002;
  placed.interlaced = true;
  // Code size 8, a sub-block of 4 bytes, then the terminator. The 9-bit codes 256 (clear), 3 (the
  // pixel) and 257 (end) are packed from the lowest bit up: 256 | 3 << 9 | 257 << 18 is
  // 0x04040700, stored as 00 07 04 04.
  const Bytes pixel3 = {0x08, 0x04, 0x00, 0x07, 0x04, 0x04, 0x00};
  const Case cases[] = {
      {"1 x 1 at depth 8", kx::test::Flat(1, 1, 3), depth8, Concat({Descriptor(0, 0, 1, 1), pixel3})},
      {"1 x 1 at depth 1", kx::test::Flat(1, 1, 0), depth1,
       Concat({Descriptor(0, 0, 1, 1), {0x02, 0x02, 0x44, 0x01, 0x00}})},
      {"delay and disposal", kx::test::Flat(1, 1, 3), control,
       Concat({{0x21, 0xF9, 0x04, 0x08, 0x96, 0x00, 0xFF, 0x00}, Descriptor(0, 0, 1, 1), pixel3})},
      {"transparency, negative delay", kx::test::Flat(1, 1, 3), transparent,
       Concat({{0x21, 0xF9, 0x04, 0x05, 0x00, 0x00, 0x05, 0x00}, Descriptor(0, 0, 1, 1), pixel3})},
      {"position and interlace flag", kx::test::Flat(1, 1, 3), placed,
       Concat({Descriptor(0x1234, 0x0002, 1, 1, true), pixel3})},
  };
  for (const Case& c : cases) {
    const Encoded e = Encode(c.image, c.options);
    EXPECT_EQ(e.result, 0) << c.what;
    EXPECT_EQ(e.bytes, c.expected) << c.what;
  }
}

TEST(EncodeGIF, CodeSizeAtEachDepth) {
  for (int depth = 1; depth <= 8; ++depth) {
    FrameOptions o;
    o.depth = depth;
    const kx::test::ReadFrame f = ReadBack(kx::test::Noise(9, 4, depth, 5), o);
    // The format has no code size below 2, so one-bit images use 2: clear is 4, end is 5 and codes
    // start 3 bits wide.
    const int root = depth < 2 ? 2 : depth;
    EXPECT_EQ(f.minCodeSize, root) << depth;
    ASSERT_FALSE(f.codes.empty());
    EXPECT_EQ(f.codes.front(), std::make_pair(1 << root, root + 1)) << "starts with a clear code";
    EXPECT_EQ(f.codes.back().first, (1 << root) + 1) << "ends with the end code";
  }
}

TEST(EncodeGIF, ValuesPastThePaletteBecomeItsLastEntry) {
  FrameOptions o;
  o.depth = 3;
  // Nibbles can hold 12 and 8 although depth 3 has only 8 colours; both must come out as 7, while
  // 3 is kept.
  const Indices image{3, 1, {12, 3, 8}};  // stored in 4-bit nibbles
  EXPECT_EQ(ReadBack(image, o).pixels, (Bytes{7, 3, 7}));
  o.depth = 6;
  const Indices wide{2, 1, {200, 63}};
  EXPECT_EQ(ReadBack(wide, o).pixels, (Bytes{63, 63}));
}

TEST(EncodeGIF, InterlacedRowsGoInFourPasses) {
  struct Case {
    int rows;
    Bytes order;
  };
  // With 10 rows the passes are 0 8, then 4, then 2 6, then the odd rows. Short images leave some
  // passes empty: 3 rows have nothing in the second pass.
  const Case cases[] = {{10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}}, {3, {0, 2, 1}}, {1, {0}}, {2, {0, 1}}};
  for (const Case& c : cases) {
    Indices image{2, c.rows, {}};
    // Both pixels of a row hold its row number, so every second sent pixel names the row it came
    // from.
    for (int r = 0; r < c.rows; ++r) image.values.insert(image.values.end(), {uint8_t(r), uint8_t(r)});
    FrameOptions o;
    o.interlaced = true;
    const kx::test::ReadFrame f = ReadBack(image, o);
    Bytes sent;
    for (size_t i = 0; i < f.sentPixels.size(); i += 2) sent.push_back(f.sentPixels[i]);
    EXPECT_EQ(sent, c.order) << c.rows << " rows";
    EXPECT_EQ(f.pixels, image.values);
  }
}

// Noise at depth 8 fills the code table several times: the code that would be 4094 is
// never assigned, a 12-bit clear goes out in its place and the width falls back to 9.
TEST(EncodeGIF, FullCodeTableSendsAClear) {
  const Indices image = kx::test::Noise(200, 100, 8, 11);
  const kx::test::ReadFrame f = ReadBack(image, FrameOptions());
  EXPECT_EQ(f.pixels, image.values);
  std::vector<size_t> clears;
  for (size_t i = 0; i < f.codes.size(); ++i)
    if (f.codes[i].first == 256) clears.push_back(i);
  // 20,000 random pixels at about one code a pixel, with 3837 codes between clears, fill the table
  // at least three times after the opening clear.
  ASSERT_GE(clears.size(), 4u);
  // Starts at 1 because the opening clear goes out at 9 bits, before any table has been filled.
  for (size_t k = 1; k < clears.size(); ++k) {
    EXPECT_EQ(f.codes[clears[k]].second, 12) << "clear " << k;
    EXPECT_EQ(f.codes[clears[k] + 1].second, 9) << "after clear " << k;
    // Codes 258 to 4093 are assigned, one per code sent, plus the code that found the
    // table full.
    EXPECT_EQ(clears[k] - clears[k - 1] - 1, size_t(4093 - 258 + 1 + 1)) << "clear " << k;
  }
  int highest = 0;
  for (auto [code, width] : f.codes) highest = std::max(highest, code);
  EXPECT_LE(highest, 4093);
  // The last sub-block holds whatever is left over and may be shorter, so it is not checked.
  for (size_t i = 0; i + 1 < f.subBlocks.size(); ++i)
    EXPECT_TRUE(f.subBlocks[i] == 253 || f.subBlocks[i] == 254) << i << ": " << f.subBlocks[i];
}

TEST(EncodeGIF, AreaAtDepthFourStartsInTheLowNibble) {
  const Indices image = kx::test::Noise(12, 3, 4, 3);
  // Edges are left, top, right, bottom, with right and bottom exclusive: 6 columns by 2 rows.
  // Column 5 is odd, so its pixel sits in the low half of byte 2 of the row.
  const Rect area = {5, 1, 11, 3};
  FrameOptions o;
  o.depth = 4;
  o.left = 100;
  o.top = 50;
  o.area = &area;
  const kx::test::ReadFrame f = ReadBack(image, o);
  // The area's corner is added to the frame's position: 100 + 5 and 50 + 1.
  EXPECT_EQ(f.left, 105);
  EXPECT_EQ(f.top, 51);
  EXPECT_EQ(f.width, 6);
  EXPECT_EQ(f.height, 2);
  Bytes expected;
  for (int r = 1; r < 3; ++r)
    for (int c = 5; c < 11; ++c) expected.push_back(image.At(c, r));
  EXPECT_EQ(f.pixels, expected);
}

TEST(EncodeGIF, AreasAreClippedToTheFrame) {
  const Indices image = kx::test::Noise(10, 8, 8, 4);
  struct Case {
    const char* what;
    Rect area;
    Rect seen;  // what is sent, in frame coordinates
  };
  const Case cases[] = {
      {"larger than the frame", {-5, -5, 100, 100}, {0, 0, 10, 8}},
      {"past the right and bottom", {6, 4, 12, 9}, {6, 4, 10, 8}},
      {"before the left and top", {-3, -2, 4, 3}, {0, 0, 4, 3}},
      {"wholly outside", {20, 20, 30, 30}, {20, 20, 20, 20}},
      {"empty", {3, 3, 3, 7}, {3, 3, 3, 7}},
      // Edges whose differences overflow 32 bits.
      {"inverted to the extremes", {INT32_MAX, 0, INT32_MIN, 30}, {0, 0, 0, 8}},
      {"inverted to the extremes on rows", {0, INT32_MAX, 30, INT32_MIN}, {0, 0, 10, 0}},
      {"from the most negative to the most positive", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, 10, 8}},
  };
  for (const Case& c : cases) {
    FrameOptions o;
    // The options hold only a pointer; the rectangle stays in cases, which outlives the call.
    o.area = &c.area;
    const kx::test::ReadFrame f = ReadBack(image, o);
    // Empty areas give zero here, so the loops below expect no pixels and never index the image
    // outside its bounds.
    const int w = std::max(0, c.seen.right - c.seen.left), h = std::max(0, c.seen.bottom - c.seen.top);
    EXPECT_EQ(f.width, w) << c.what;
    EXPECT_EQ(f.height, h) << c.what;
    Bytes expected;
    for (int r = c.seen.top; r < c.seen.top + h; ++r)
      for (int col = c.seen.left; col < c.seen.left + w; ++col) expected.push_back(image.At(col, r));
    EXPECT_EQ(f.pixels, expected) << c.what;
    if (w == 0 || h == 0) {
      EXPECT_EQ(f.codes, (std::vector<std::pair<int, int>>{{256, 9}, {257, 9}})) << "only clear and end";
    }
  }
}

// Rows packed without padding in a block of exactly their size: AddressSanitizer sees
// any read past the last pixel.
TEST(EncodeGIF, ReadsNothingPastTheLastPixel) {
  // Touches the right and bottom edges of the 13 x 7 image, so the last pixel of the area is also
  // the last pixel in the block.
  const Rect corner = {6, 3, 13, 7};
  for (int depth = 1; depth <= 8; ++depth)
    for (bool interlaced : {false, true})
      for (const Rect* area : {static_cast<const Rect*>(nullptr), &corner}) {
        const Indices image = kx::test::Noise(13, 7, depth, uint32_t(depth));
        // Padding 0 makes rowBytes exactly the packed row: 13 pixels at depth 1 take 2 bytes. With
        // the default padding, a read past the row's end could land in spare bytes unnoticed.
        const kx::test::Packed packed = kx::test::Pack(image, depth, 0);
        const std::vector<uint8_t> exact(packed.bytes);
        Bytes out(4096);
        uint8_t* at = out.data();
        EXPECT_EQ(EncodeGIF(&at, out.data() + out.size(), 13, 7, depth, interlaced, -1, 0, 0, 0, 0, area,
                            exact.data(), packed.rowBytes),
                  0)
            << depth;
      }
}

TEST(EncodeGIF, RefusesWhatItCannotRead) {
  const Indices image = kx::test::Flat(4, 4, 1);
  // The values just outside the range 1 to 8, and a negative one. The buffer and pixels are
  // otherwise usable, so the depth alone causes the refusal.
  for (int depth : {0, 9, -2}) {
    FrameOptions o;
    o.depth = depth;
    const Encoded e = Encode(image, o);
    EXPECT_EQ(e.result, -1) << depth;
    EXPECT_TRUE(e.bytes.empty()) << depth;
  }
  Bytes buffer(4096);
  uint8_t* at = buffer.data();
  uint8_t* limit = buffer.data() + buffer.size();
  // Null pixels are refused before anything is written, so the pointer must not have moved.
  EXPECT_EQ(EncodeGIF(&at, limit, 4, 4, 8, 0, -1, 0, 0, 0, 0, nullptr, nullptr, 4), -1);
  EXPECT_EQ(at, buffer.data());
  EXPECT_EQ(EncodeGIF(nullptr, limit, 4, 4, 8, 0, -1, 0, 0, 0, 0, nullptr, image.values.data(), 4), -1);
}

// Every room from nothing to one past the frame: no byte at or past the limit changes,
// and the write pointer stands after the last sub-block that fit with a byte to spare.
TEST(EncodeGIF, NeverWritesPastTheLimit) {
  struct Case {
    const char* what;
    Indices image;
    FrameOptions options;
  };
  FrameOptions control;
  control.transparentIndex = 3;
  control.delay = 10;
  FrameOptions interlacedDepth5;
  interlacedDepth5.depth = 5;
  interlacedDepth5.interlaced = true;
  const Case cases[] = {
      {"noise with a control extension", kx::test::Noise(64, 64, 8, 1), control},
      {"interlaced gradient at depth 5", kx::test::Gradient(90, 70, 5), interlacedDepth5},
      {"a frame that fits in one sub-block", kx::test::Flat(40, 40, 2), FrameOptions()},
  };
  for (const Case& c : cases) {
    const Encoded whole = Encode(c.image, c.options);
    ASSERT_EQ(whole.result, 0);
    const Bytes& reference = whole.bytes;
    // Where a partial frame may stop: after the code size byte, after each sub-block.
    const size_t headerBytes = (c.options.transparentIndex >= 0 || c.options.delay > 0 ? 8 : 0) + 10 + 1;
    // A control extension takes 8 bytes and is present when there is a transparent index or a
    // positive delay; the descriptor takes 10 and the code size 1. That makes 19 for the first
    // case and 11 for the others.
    std::set<size_t> stops = {headerBytes};
    // Hops from length byte to length byte. The last stop inserted is the position of the zero
    // terminator, full - 1.
    for (size_t at = headerBytes; reference[at] != 0; at += 1 + reference[at]) stops.insert(at + 1 + reference[at]);
    const size_t full = reference.size();
    for (size_t room = 0; room <= full + 2; ++room) {
      const Encoded e = Encode(c.image, c.options, room);
      ASSERT_TRUE(e.guardIntact) << c.what << ", room " << room;
      // Up to 1024 bytes of room the call is refused outright, even if the frame would fit. The
      // one-sub-block case is shorter than that, so it succeeds only in the final check below the
      // loop.
      if (room <= 1024) {
        ASSERT_EQ(e.result, -108) << c.what << ", room " << room;
        ASSERT_TRUE(e.bytes.empty()) << c.what << ", room " << room;
        continue;
      }
      // Success needs one byte more than the frame itself; a room of exactly full still returns 7.
      if (room > full) {
        ASSERT_EQ(e.result, 0) << c.what << ", room " << room;
        ASSERT_EQ(e.bytes, reference) << c.what << ", room " << room;
        continue;
      }
      ASSERT_EQ(e.result, 7) << c.what << ", room " << room;
      // The largest stop strictly below room. With stops at 1030 and 1284, a room of 1284 expects
      // 1030 and a room of 1285 expects 1284.
      const size_t expected = room == full ? full - 1 : *std::prev(stops.lower_bound(room));
      ASSERT_EQ(e.bytes.size(), expected) << c.what << ", room " << room;
      ASSERT_TRUE(std::equal(e.bytes.begin(), e.bytes.end(), reference.begin())) << c.what << ", room " << room;
    }
    // Written again into a buffer large enough, the frame comes out whole.
    EXPECT_EQ(Encode(c.image, c.options, std::max<size_t>(full + 1, 1025)).bytes, reference) << c.what;
  }
}

}  // namespace
