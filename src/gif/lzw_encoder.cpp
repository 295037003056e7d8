#include "gif/lzw_encoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gif/gif_format.h"

namespace kx::gif {
namespace {

// Codes are at most 12 bits wide. No code of kMaxCodes or above is ever assigned: a
// clear code is sent in its place, which keeps the encoder's width growth in step with
// a standard decoder's.
constexpr int kMaxCodeWidth = 12;
constexpr uint32_t kTableCodes = 1u << kMaxCodeWidth;
constexpr uint32_t kMaxCodes = 4094;
static_assert(kMaxCodes < kTableCodes);

// A data sub-block holds at most 255 bytes. Whole bytes go out as one block once more
// than this many bits wait, so every block but the last is 253 or 254 bytes long.
constexpr unsigned kFlushBits = 2024;
constexpr size_t kMaxSubBlock = 255;

void* DefaultAllocate(size_t bytes) { return std::malloc(bytes); }
void DefaultRelease(void* block) { std::free(block); }

void Store32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

// Each (prefix, pixel) pair is entered at most once, so any exact map from it to the
// longer string's code gives the codes of walking a node's list of children. The coder
// holds its current string as the table's handle for it: Root gives a pixel's, Code the
// code a handle stands for.
//
// Few colours: a row of children per code, indexed by the pixel; 0 means none (no
// string's code is 0 but a root's, and roots are never children). A row is emptied
// when its code is assigned, and only the roots' rows at a clear code, so no clear
// touches more than the rows that were used. Up to 16 colours a handle is the code
// times the row length, still 16 bits: the child found is the next row's start as it
// stands, one load from one string to the next with nothing to shift in between.
template <int kRootBits>
class DirectTable {
  static constexpr int kHandleShift = kRootBits <= 4 ? kRootBits : 0;
  static constexpr size_t kRow = size_t(1) << kRootBits;

 public:
  static constexpr size_t kBytes = sizeof(uint16_t) * kTableCodes * kRow;
  static constexpr bool kNewestFirst = false;

  DirectTable(void* memory, int) : children_(static_cast<uint16_t*>(memory)) {}

  void Reset() { std::memset(children_, 0, sizeof(uint16_t) * kRow * kRow); }

  static uint32_t Root(uint32_t pixel) { return pixel << kHandleShift; }
  static uint32_t Code(uint32_t handle) { return handle >> kHandleShift; }

  // The handle of (string, pixel), or 0 when the string is new.
  uint32_t Find(uint32_t string, uint32_t pixel, uint32_t*) const { return children_[Index(string, pixel)]; }

  void Enter(uint32_t*, uint32_t string, uint32_t pixel, uint32_t code) {
    children_[Index(string, pixel)] = uint16_t(code << kHandleShift);
    std::memset(children_ + code * kRow, 0, sizeof(uint16_t) * kRow);
  }

 private:
  static size_t Index(uint32_t string, uint32_t pixel) {
    return (kHandleShift ? string : string << kRootBits) | pixel;
  }

  uint16_t* children_;
};
static_assert((kMaxCodes - 1) << 4 <= 0xFFFF, "handles of up to 16 colours fit 16 bits");

// Many colours: an open-addressed hash, at most an eighth full, keeps a lookup to
// one probe nearly always. A slot holds the 20-bit key above the 12-bit code; all ones
// (prefix 4095, never assigned) marks a free slot. The slot mixes the prefix, shifted,
// with a scrambled pixel from a constant table: a shift and an exclusive or on the
// way from one string to the next, where a multiplication would take longer.
//
// Each string also keeps its newest child, for rows of runs (see NewestFirst). Each
// code remembers its slot, and a clear code frees only the slots of the codes
// assigned since the last one.
class HashTable {
  static constexpr int kSlotBits = 15;
  static constexpr uint32_t kSlotCount = 1u << kSlotBits;
  static constexpr uint32_t kSlotMask = kSlotCount - 1;
  static constexpr uint32_t kFreeSlot = 0xFFFFFFFFu;
  static constexpr int kCodeBits = 12;
  static constexpr uint32_t kCodeMask = (1u << kCodeBits) - 1;
  static constexpr uint16_t kNone = 0xFFFF;
  static constexpr auto kPixelMix = [] {
    std::array<uint16_t, 256> mix{};
    for (uint32_t pixel = 0; pixel < 256; ++pixel) mix[pixel] = uint16_t((pixel * 0x9E3779B1u) >> (32 - kSlotBits));
    return mix;
  }();
  static_assert(kTableCodes << (kSlotBits - kMaxCodeWidth) == kSlotCount);

  struct Layout {
    uint32_t slots[kSlotCount];
    uint16_t newestPixel[kTableCodes];  // kNone: no child yet
    uint16_t newestCode[kTableCodes];
    uint16_t slotOf[kTableCodes];
  };

 public:
  static constexpr size_t kBytes = sizeof(Layout);
  static constexpr bool kNewestFirst = true;

  // The slots are set free once here; after that, only the used ones at each reset.
  HashTable(void* memory, int rootBits)
      : t_(*new (memory) Layout), roots_(1u << rootBits), next_(roots_ + 2) {
    std::memset(t_.slots, 0xFF, sizeof t_.slots);
  }

  static uint32_t Root(uint32_t pixel) { return pixel; }
  static uint32_t Code(uint32_t handle) { return handle; }

  void Reset() {
    for (uint32_t code = roots_ + 2; code < next_; ++code) t_.slots[t_.slotOf[code]] = kFreeSlot;
    std::fill_n(t_.newestPixel, roots_, kNone);
    next_ = roots_ + 2;
  }

  // The code of (prefix, pixel) when it is the prefix's newest child, else 0. Pixel
  // and code sit in two arrays, so the code loaded is the next prefix as it stands,
  // with nothing to mask off on the way.
  uint32_t Newest(uint32_t prefix, uint32_t pixel) const {
    return t_.newestPixel[prefix] == pixel ? t_.newestCode[prefix] : 0;
  }

  // The code of (prefix, pixel), or 0 with *slot set to where it belongs.
  uint32_t Find(uint32_t prefix, uint32_t pixel, uint32_t*& slot) {
    const uint32_t key = prefix << 8 | pixel;
    // Both halves are below kSlotCount already: no mask on the first probe.
    uint32_t at = prefix << (kSlotBits - kMaxCodeWidth) ^ kPixelMix[pixel];
    for (;;) {
      const uint32_t entry = t_.slots[at];
      if (entry == kFreeSlot) {
        slot = &t_.slots[at];
        return 0;
      }
      if (entry >> kCodeBits == key) return entry & kCodeMask;
      at = (at + 1) & kSlotMask;
    }
  }

  void Enter(uint32_t* slot, uint32_t prefix, uint32_t pixel, uint32_t code) {
    *slot = (prefix << 8 | pixel) << kCodeBits | code;
    t_.slotOf[code] = uint16_t(slot - t_.slots);
    t_.newestPixel[prefix] = uint16_t(pixel);
    t_.newestCode[prefix] = uint16_t(code);
    t_.newestPixel[code] = kNone;
    next_ = code + 1;
  }

 private:
  Layout& t_;
  const uint32_t roots_;
  uint32_t next_;
};

// The sub-block buffer and the cursor it goes out to. Codes are packed into it by the
// coder below, which keeps the bit state in registers; only whole blocks come here.
class SubBlockWriter {
 public:
  explicit SubBlockWriter(OutputCursor& out) : out_(out) {}

  uint8_t* Bytes() { return bytes_; }

  // A block and its length byte go out only with a byte to spare behind them.
  bool WriteBlock(size_t count) {
    if (out_.Room() <= count + 1) return false;
    out_.Put(uint8_t(count));
    out_.PutBytes(bytes_, count);
    return true;
  }

  bool WriteTerminator() {
    if (out_.Room() <= 1) return false;
    out_.Put(kBlockTerminator);
    return true;
  }

 private:
  OutputCursor& out_;
  // A code is stored as a 32-bit word at the first byte it touches: up to three bytes
  // of slack past the longest block.
  uint8_t bytes_[kMaxSubBlock + 4] = {};
};

// How rows of packed pixels are read: kBits of storage a pixel, the first pixel of a
// byte in its most significant bits; values past the palette become its last entry.
// Packed rows are spread out a piece at a time through a table of what each byte
// holds, so the coder's loop reads one byte a pixel at every depth.
template <int kBits>
class PixelReader {
  static constexpr size_t kPerByte = 8 / kBits;
  static constexpr uint32_t kMask = (1u << kBits) - 1;

 public:
  static constexpr size_t kPiece = 512;

  explicit PixelReader(uint32_t lastColour) : lastColour_(uint8_t(lastColour)) {
    if constexpr (kBits < 8) {
      for (uint32_t byte = 0; byte < 256; ++byte)
        for (size_t i = 0; i < kPerByte; ++i)
          spread_[byte][i] = uint8_t(std::min((byte >> (8 - (i + 1) * kBits)) & kMask, lastColour));
    }
  }

  uint32_t At(const uint8_t* row, size_t column) const {
    if constexpr (kBits == 8) return std::min(row[column], lastColour_);
    return spread_[row[column / kPerByte]][column % kPerByte];
  }

  // count (at most kPiece) pixels from column on, one byte each.
  const uint8_t* Read(const uint8_t* row, size_t column, size_t count) {
    if constexpr (kBits == 8) {
      if (lastColour_ == 0xFF) return row + column;
      for (size_t i = 0; i < count; ++i) line_[i] = std::min(row[column + i], lastColour_);
      return line_;
    } else {
      const uint8_t* from = row + column / kPerByte;
      const size_t bytes = (column % kPerByte + count + kPerByte - 1) / kPerByte;
      for (size_t i = 0; i < bytes; ++i) std::memcpy(line_ + i * kPerByte, spread_[from[i]], kPerByte);
      return line_ + column % kPerByte;
    }
  }

 private:
  const uint8_t lastColour_;
  uint8_t spread_[kBits < 8 ? 256 : 1][kPerByte];
  uint8_t line_[kPiece + 8];  // a piece and the whole bytes it starts and ends within
};

// The rows of the image in the order they are sent: top to bottom, or the four
// interlace passes of GIF89a (every 8th row from 0, every 8th from 4, every 4th from 2,
// every 2nd from 1).
class RowOrder {
 public:
  RowOrder(int32_t height, bool interlaced) : height_(height), interlaced_(interlaced) {}

  bool Next(int32_t& row) {
    if (!interlaced_) {
      row = row_++;
      return row < height_;
    }
    static constexpr int32_t kPassStart[] = {0, 4, 2, 1};
    static constexpr int32_t kPassStep[] = {8, 8, 4, 2};
    while (pass_ < 4 && row_ >= height_) {
      if (++pass_ < 4) row_ = kPassStart[pass_];
    }
    if (pass_ >= 4) return false;
    row = row_;
    row_ += kPassStep[pass_];
    return true;
  }

 private:
  const int32_t height_;
  const bool interlaced_;
  int pass_ = 0;
  int32_t row_ = 0;
};

// Whether to try each string's newest child before the hash. Where a string goes on
// with the pixel it ended with (runs, flat areas, bands) that child is nearly always
// the one wanted, and one load from a small array. In dithered or noisy rows the test
// (does the pixel repeat its left neighbour) is a branch the processor keeps guessing
// wrong, and costs more than the load saves. So a row makes the test only when at
// least half the pixels of the row before repeated their left neighbour.
class NewestFirst {
 public:
  bool On() const { return on_; }

  void See(bool repeat) { repeats_ += repeat; }

  void EndRow(size_t pixels) {
    on_ = repeats_ * 2 >= pixels;
    repeats_ = 0;
  }

 private:
  bool on_ = true;
  size_t repeats_ = 0;
};

// The LZW coder over one image. All of its running state (the current string, the
// next code, the width and the bits not yet stored as a whole byte) lives in locals of
// Encode, where the compiler can keep it in registers across the pixel loop.
template <class Table, int kBits>
class LzwCoder {
 public:
  LzwCoder(Table& table, SubBlockWriter& blocks, const PixelArea& area)
      : table_(table), blocks_(blocks), area_(area), rootBits_(std::max(area.depth, 2)) {}

  bool Encode() {
    const uint32_t clear = 1u << rootBits_;
    const uint32_t lastColour = (1u << area_.depth) - 1;
    uint8_t* const bytes = blocks_.Bytes();
    uint32_t width = rootBits_ + 1;
    uint32_t next = clear + 2;
    uint32_t pending = 0;  // fewer than 8 bits, already stored at bytes[fill]
    uint32_t pendingBits = 0;
    size_t fill = 0;

    // Emitting a code: out goes a block first if more than kFlushBits bits wait; the
    // code is or-ed in above the pending bits and the whole word stored, the whole
    // bytes stay behind.
    auto emit = [&](uint32_t code) {
      if (fill * 8 + pendingBits > kFlushBits) {
        if (!blocks_.WriteBlock(fill)) return false;
        fill = 0;
      }
      pending |= code << pendingBits;
      pendingBits += width;
      Store32(bytes + fill, pending);
      fill += pendingBits >> 3;
      pending >>= pendingBits & ~7u;
      pendingBits &= 7;
      return true;
    };

    table_.Reset();
    if (!emit(clear)) return false;
    if (area_.width > 0 && area_.height > 0) {
      PixelReader<kBits> reader(lastColour);
      const size_t end = size_t(area_.start) + size_t(area_.width);
      uint32_t previous = reader.At(area_.data, size_t(area_.start));
      uint32_t current = Table::Root(previous);
      NewestFirst newestFirst;
      RowOrder rows(area_.height, area_.interlaced);
      int32_t r;
      // The first pixel of the first row is the starting string already.
      size_t column = size_t(area_.start) + 1;
      while (rows.Next(r)) {
        const uint8_t* row = area_.data + ptrdiff_t(r) * area_.rowBytes;
        const bool tryNewest = newestFirst.On();
        const size_t pixelsInRow = end - column;
        for (; column < end;) {
          const size_t count = std::min(end - column, PixelReader<kBits>::kPiece);
          const uint8_t* pixels = reader.Read(row, column, count);
          column += count;
          for (const uint8_t* const stop = pixels + count; pixels != stop; ++pixels) {
            const uint32_t pixel = *pixels;
            if constexpr (Table::kNewestFirst) {
              const bool repeat = pixel == previous;
              newestFirst.See(repeat);
              previous = pixel;
              if (tryNewest && repeat) {
                if (const uint32_t code = table_.Newest(current, pixel)) {
                  current = code;
                  continue;
                }
              }
            }
            uint32_t* slot = nullptr;
            const uint32_t code = table_.Find(current, pixel, slot);
            if (code != 0) {
              current = code;
              continue;
            }
            if (!emit(Table::Code(current))) return false;
            if (next == kMaxCodes) {
              if (!emit(clear)) return false;
              table_.Reset();
              width = rootBits_ + 1;
              next = clear + 2;
            } else {
              table_.Enter(slot, current, pixel, next);
              if (next >= 1u << width) ++width;
              ++next;
            }
            current = Table::Root(pixel);
          }
        }
        column = size_t(area_.start);
        newestFirst.EndRow(pixelsInRow);
      }
      if (!emit(Table::Code(current))) return false;
    }
    if (!emit(clear + 1)) return false;
    // The last sub-block ends with the partial byte, already stored.
    if (!blocks_.WriteBlock(fill + (pendingBits > 0 ? 1 : 0))) return false;
    return blocks_.WriteTerminator();
  }

 private:
  Table& table_;
  SubBlockWriter& blocks_;
  const PixelArea& area_;
  const int rootBits_;
};

// The table and the pixel reader for each depth: the table's shape follows the code
// size, the reader the storage width (1, 2, 4 or 8 bits).
template <class Table, int kBits>
int32_t EncodeWith(OutputCursor& out, const PixelArea& area) {
  CodeTableHeap& heap = CodeTableMemory();
  void* memory = heap.Allocate(Table::kBytes);
  if (!memory) return kFailed;
  // The LZW minimum code size: the code of a pixel needs at least 2 bits in GIF.
  out.Put(uint8_t(std::max(area.depth, 2)));
  SubBlockWriter blocks(out);
  Table table(memory, std::max(area.depth, 2));
  const bool complete = LzwCoder<Table, kBits>(table, blocks, area).Encode();
  heap.Release(memory);
  return complete ? kOk : kBufferFull;
}

}  // namespace

CodeTableHeap& CodeTableMemory() {
  static CodeTableHeap heap = {DefaultAllocate, DefaultRelease};
  return heap;
}

int32_t WriteImageData(OutputCursor& out, const PixelArea& area) {
  switch (area.depth) {
    case 1:
      return EncodeWith<DirectTable<2>, 1>(out, area);
    case 2:
      return EncodeWith<DirectTable<2>, 2>(out, area);
    case 3:
      return EncodeWith<DirectTable<3>, 4>(out, area);
    case 4:
      return EncodeWith<DirectTable<4>, 4>(out, area);
    case 5:
      return EncodeWith<DirectTable<5>, 8>(out, area);
    default:
      return EncodeWith<HashTable, 8>(out, area);
  }
}

}  // namespace kx::gif
