#include "gif/lzw_encoder.h"

#include <algorithm>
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

// Up to this minimum code size the string table is a plain array of children, one row
// of 2^root codes per string: 256 KiB at most, and a lookup is one load.
constexpr int kMaxDirectRootBits = 5;

void* DefaultAllocate(size_t bytes) { return std::malloc(bytes); }
void DefaultRelease(void* block) { std::free(block); }

void Store32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

// Each (prefix, pixel) pair is entered at most once, so any exact map from it to the
// longer string's code gives the codes of walking a node's list of children.
//
// Few colours: a row of children per code, indexed by the pixel; 0 means none (no
// string's code is 0 but a root's, and roots are never children). A row is emptied
// when its code is assigned, and only the roots' rows at a clear code, so no clear
// touches more than the rows that were used.
class DirectTable {
 public:
  static size_t Bytes(int rootBits) { return sizeof(uint16_t) * (size_t(kTableCodes) << rootBits); }

  DirectTable(void* memory, int rootBits)
      : children_(static_cast<uint16_t*>(memory)), rootBits_(rootBits) {}

  void Reset() { std::memset(children_, 0, sizeof(uint16_t) << (2 * rootBits_)); }

  // The code of (prefix, pixel), or 0 when the string is new.
  uint32_t Find(uint32_t prefix, uint32_t pixel, uint32_t*) const {
    return children_[prefix << rootBits_ | pixel];
  }

  void Enter(uint32_t*, uint32_t prefix, uint32_t pixel, uint32_t code) {
    children_[prefix << rootBits_ | pixel] = uint16_t(code);
    std::memset(children_ + (size_t(code) << rootBits_), 0, sizeof(uint16_t) << rootBits_);
  }

 private:
  uint16_t* children_;
  const int rootBits_;
};

// Many colours: an open-addressed hash, at most a quarter full, keeps a lookup to a
// probe or two. A slot holds the 20-bit key above the 12-bit code; all ones (prefix
// 4095, never assigned) marks a free slot. The slot of (prefix, pixel) mixes the
// prefix with a scrambled pixel from a small table, so that the step from one string
// to the next costs a shift and an exclusive or before the load.
//
// The child entered last for each string is tried first: in runs and smooth areas it
// is usually the one wanted. Each code remembers its slot, and a clear code frees only
// the slots of the codes assigned since the last one.
class HashTable {
 public:
  static size_t Bytes(int) { return sizeof(Layout); }

  HashTable(void* memory, int rootBits)
      : t_(*new (memory) Layout), roots_(1u << rootBits), next_(roots_ + 2) {
    std::memset(t_.slots, 0xFF, sizeof t_.slots);
    for (uint32_t pixel = 0; pixel < 256; ++pixel)
      t_.pixelMix[pixel] = uint16_t((pixel * 0x9E3779B1u) >> (32 - kSlotBits));
  }

  void Reset() {
    for (uint32_t code = roots_ + 2; code < next_; ++code) t_.slots[t_.slotOf[code]] = kFreeSlot;
    std::memset(t_.newest, 0xFF, sizeof(uint32_t) * roots_);
    next_ = roots_ + 2;
  }

  uint32_t Find(uint32_t prefix, uint32_t pixel, uint32_t*& slot) {
    const uint32_t newest = t_.newest[prefix];
    if (newest >> kCodeBits == pixel) return newest & kCodeMask;
    const uint32_t key = prefix << 8 | pixel;
    uint32_t at = (prefix << (kSlotBits - kMaxCodeWidth) ^ t_.pixelMix[pixel]) & kSlotMask;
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
    t_.newest[prefix] = pixel << kCodeBits | code;
    t_.newest[code] = kFreeSlot;
    next_ = code + 1;
  }

 private:
  static constexpr int kSlotBits = 14;
  static constexpr uint32_t kSlotCount = 1u << kSlotBits;
  static constexpr uint32_t kSlotMask = kSlotCount - 1;
  static constexpr uint32_t kFreeSlot = 0xFFFFFFFFu;
  static constexpr int kCodeBits = 12;
  static constexpr uint32_t kCodeMask = (1u << kCodeBits) - 1;

  struct Layout {
    uint32_t slots[kSlotCount];
    uint32_t newest[kTableCodes];  // pixel above the code; all ones: none
    uint16_t slotOf[kTableCodes];
    uint16_t pixelMix[256];
  };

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

// How a row of packed pixels is read: kBits of storage a pixel, the first pixel of a
// byte in its most significant bits; values past the palette become its last entry.
template <int kBits>
uint32_t PixelAt(const uint8_t* row, int32_t column, uint32_t lastColour) {
  uint32_t value;
  if constexpr (kBits == 8) {
    value = row[column];
  } else {
    constexpr int kPerByte = 8 / kBits;
    const int shift = 8 - (column % kPerByte + 1) * kBits;
    value = (row[column / kPerByte] >> shift) & ((1u << kBits) - 1);
  }
  return std::min(value, lastColour);
}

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
      uint32_t current = PixelAt<kBits>(area_.data, area_.start, lastColour);
      const int32_t end = area_.start + area_.width;
      RowOrder rows(area_.height, area_.interlaced);
      int32_t r;
      // The first pixel of the first row is the starting string already.
      int32_t column = area_.start + 1;
      while (rows.Next(r)) {
        const uint8_t* row = area_.data + ptrdiff_t(r) * area_.rowBytes;
        for (; column < end; ++column) {
          const uint32_t pixel = PixelAt<kBits>(row, column, lastColour);
          uint32_t* slot = nullptr;
          const uint32_t code = table_.Find(current, pixel, slot);
          if (code != 0) {
            current = code;
            continue;
          }
          if (!emit(current)) return false;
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
          current = pixel;
        }
        column = area_.start;
      }
      if (!emit(current)) return false;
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

// Storage bits of one pixel at a colour depth.
int StorageBits(int depth) {
  if (depth <= 2) return depth;
  return depth <= 4 ? 4 : 8;
}

template <class Table>
bool EncodeWith(void* memory, SubBlockWriter& blocks, const PixelArea& area) {
  Table table(memory, std::max(area.depth, 2));
  switch (StorageBits(area.depth)) {
    case 1:
      return LzwCoder<Table, 1>(table, blocks, area).Encode();
    case 2:
      return LzwCoder<Table, 2>(table, blocks, area).Encode();
    case 4:
      return LzwCoder<Table, 4>(table, blocks, area).Encode();
    default:
      return LzwCoder<Table, 8>(table, blocks, area).Encode();
  }
}

}  // namespace

CodeTableHeap& CodeTableMemory() {
  static CodeTableHeap heap = {DefaultAllocate, DefaultRelease};
  return heap;
}

int32_t WriteImageData(OutputCursor& out, const PixelArea& area) {
  // The LZW minimum code size: the code of a pixel needs at least 2 bits in GIF.
  const int rootBits = std::max(area.depth, 2);
  const bool direct = rootBits <= kMaxDirectRootBits;
  CodeTableHeap& heap = CodeTableMemory();
  void* memory = heap.Allocate(direct ? DirectTable::Bytes(rootBits) : HashTable::Bytes(rootBits));
  if (!memory) return kFailed;

  out.Put(uint8_t(rootBits));
  SubBlockWriter blocks(out);
  const bool complete = direct ? EncodeWith<DirectTable>(memory, blocks, area)
                               : EncodeWith<HashTable>(memory, blocks, area);
  heap.Release(memory);
  return complete ? kOk : kBufferFull;
}

}  // namespace kx::gif
