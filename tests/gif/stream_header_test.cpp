/*
 * Checks byte for byte what AddGIFHeader and AddGIF89aTrailer put into a caller's buffer. Write
 * runs the header call on a fresh, filled buffer and reports the result code, the bytes the moved
 * pointer covers and whether the area past the limit kept its filler. The header tests start from
 * the defaults in Header and change the fields they are about, so those defaults and kHeader10x20
 * must stay in step.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kestrix.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Four bytes per entry, red first. The 9s are fourth bytes and must not turn up in the three-byte
// colour table.
const uint8_t kRedGreen[] = {255, 0, 0, 9, 0, 255, 0, 9};
// Signature, width 10 and height 20 low byte first, flags, background index, a zero, then two
// colours of three bytes: 6 + 7 + 6 = 19.
const Bytes kHeader10x20 = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x0A, 0x00, 0x14, 0x00,
                            0xF0, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00};
const Bytes kLoopForever = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
                            0x03, 0x01, 0x00, 0x00, 0x00};

struct Header {
  int32_t width = 10, height = 20, depth = 1;
  uint8_t background = 0;
  const uint8_t* comment = nullptr;
  // 1 leaves the loop block out, while 0 writes one with count 0.
  int32_t loops = 1;
  const uint8_t* palette = kRedGreen;
  int32_t count = 2;
};

// Writes the header with room bytes before the limit and a guard region after it.
struct Written {
  int32_t result;
  Bytes bytes;        // what the write pointer moved over
  bool guardIntact;
};

constexpr size_t kGuard = 64;

Written Write(const Header& h, size_t room) {
  // The guard lies in the same allocation, so a write up to 64 bytes past the limit is caught by
  // the check below instead of corrupting the heap.
  Bytes buffer(room + kGuard, 0xA7);
  uint8_t* at = buffer.data();
  Written w;
  w.result = AddGIFHeader(&at, buffer.data() + room, h.width, h.height, h.depth, h.background, h.comment,
                          h.loops, h.palette, h.count);
  // A call that leaves the pointer alone gives an empty vector, which the refusal tests rely on.
  w.bytes.assign(buffer.data(), at);
  w.guardIntact = true;
  for (size_t i = room; i < buffer.size(); ++i) w.guardIntact &= buffer[i] == 0xA7;
  return w;
}

TEST(AddGIFHeader, WritesEachPieceExactly) {
  const uint8_t comment[] = {3, 'a', 'b', 'c'};
  struct Case {
    const char* what;
    Header h;
    Bytes expected;
  };
  Header loops0;
  loops0.loops = 0;
  Header looped7;
  looped7.loops = 0x10007;  // the low 16 bits are written
  Header commented;
  commented.comment = comment;
  Header background;
  background.background = 0x80;
  background.width = 0x12345;
  Bytes withBackground = kHeader10x20;
  // 0x12345 loses its top digit and is stored as 0x45, 0x23.
  withBackground[6] = 0x45, withBackground[7] = 0x23, withBackground[11] = 0x80;
  const Case cases[] = {
      {"play once, no comment", Header(), kHeader10x20},
      {"loop forever", loops0, Concat({kHeader10x20, kLoopForever})},
      {"loop count", looped7, Concat({kHeader10x20, {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.',
                                                     '0', 0x03, 0x01, 0x07, 0x00, 0x00}})},
      {"comment: bytes 1 and 2", commented, Concat({kHeader10x20, {0x21, 0xFE, 0x02, 0x61, 0x62, 0x00}})},
      {"background, width low 16 bits", background, withBackground},
  };
  for (const Case& c : cases) {
    const Written w = Write(c.h, 2000);
    EXPECT_EQ(w.result, 0) << c.what;
    EXPECT_EQ(w.bytes, c.expected) << c.what;
  }
}

TEST(AddGIFHeader, ColourTableHasTwoToTheDepthEntries) {
  // 300 entries, so that the count of 300 below stays inside the array.
  std::vector<uint8_t> palette(300 * 4);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 7 + 1);
  struct Case {
    int depth, count;
  };
  for (const Case c : {Case{8, 2}, Case{8, 256}, Case{2, 300}, Case{3, 0}, Case{5, 31}}) {
    Header h;
    h.depth = c.depth;
    h.palette = palette.data();
    h.count = c.count;
    const Written w = Write(h, 2000);
    const int entries = 1 << c.depth;
    // Fatal, because the loop below indexes up to this size. Depth 5 gives 13 + 3 * 32 = 109
    // bytes.
    ASSERT_EQ(w.bytes.size(), 13u + 3 * entries) << c.depth;
    EXPECT_EQ(w.bytes[10], 0xF0 | (c.depth - 1));
    for (int i = 0; i < entries; ++i)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(w.bytes[13 + 3 * i + k], i < c.count ? palette[size_t(i) * 4 + k] : 0)
            << "depth " << c.depth << " entry " << i;
  }
  Header none;
  none.palette = nullptr;  // no palette: a black table
  EXPECT_EQ(Write(none, 2000).bytes, Concat({Bytes(kHeader10x20.begin(), kHeader10x20.begin() + 13), Bytes(6, 0)}));
}

TEST(AddGIFHeader, NeedsTenTwentyFourBytesOfRoom) {
  const uint8_t comment[] = {3, 'a', 'b', 'c'};
  Header h;
  h.depth = 8;
  h.loops = 0;
  h.comment = comment;
  const Written full = Write(h, 1024);
  EXPECT_EQ(full.result, 0);
  // 13 header bytes, 768 of colours, 19 of loop block and 6 of comment block make 806, yet the
  // call asks for 1024 before it writes anything.
  EXPECT_EQ(full.bytes.size(), 806u);
  EXPECT_TRUE(full.guardIntact);
  for (size_t room = 0; room < 1024; ++room) {
    const Written w = Write(h, room);
    ASSERT_EQ(w.result, 7) << room;
    ASSERT_TRUE(w.bytes.empty()) << room;
    ASSERT_TRUE(w.guardIntact) << room;
  }
}

TEST(AddGIFHeader, RefusesWhatItCannotWrite) {
  for (int depth : {0, 9, -1, 31}) {
    Header h;
    h.depth = depth;
    // 4096 bytes are room enough, so the -1 comes from the depth and not from the limit.
    const Written w = Write(h, 4096);
    EXPECT_EQ(w.result, -1) << depth;
    EXPECT_TRUE(w.bytes.empty());
  }
  uint8_t buffer[2000];
  EXPECT_EQ(AddGIFHeader(nullptr, buffer + 2000, 1, 1, 1, 0, nullptr, 1, kRedGreen, 2), -1);
  // Here the address passed is valid but the pointer stored there is null.
  uint8_t* null = nullptr;
  EXPECT_EQ(AddGIFHeader(&null, buffer + 2000, 1, 1, 1, 0, nullptr, 1, kRedGreen, 2), -1);
}

TEST(AddGIF89aTrailer, StoresOneByteAtThePosition) {
  uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The second argument is an offset from the buffer. A null buffer also returns 0.
  EXPECT_EQ(AddGIF89aTrailer(buffer, 5), 0);
  EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{1, 2, 3, 4, 5, 0x3B, 7, 8}));
  EXPECT_EQ(AddGIF89aTrailer(nullptr, 5), 0);
}

}  // namespace
