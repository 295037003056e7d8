#include "gif/lzw_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gif/gif_format.h"

namespace kx::gif {
namespace {

// Codes are at most 12 bits wide. No code of kMaxCodes or above is ever assigned: a
// clear code is sent in its place, which keeps the encoder's width growth in step with
// a standard decoder's.
constexpr int kMaxCodeWidth = 12;
constexpr int kMaxCodes = 4094;

// A data sub-block holds at most 255 bytes. Whole bytes go out as one block once more
// than this many bits wait, so every block but the last is 253 or 254 bytes long.
constexpr int kFlushBits = 2024;
constexpr size_t kMaxSubBlock = 255;

// The string table maps (prefix code, pixel) to the code of the longer string. Each
// pair is entered at most once, so any exact map gives the same codes as walking a
// node's list of children. An open-addressed hash, at most a quarter full, keeps a
// lookup to a probe or two. A slot holds the 20-bit key above the 12-bit code; all
// ones (prefix 4095, never assigned) marks a free slot.
constexpr int kSlotBits = 14;
constexpr uint32_t kSlotCount = 1u << kSlotBits;
constexpr uint32_t kSlotMask = kSlotCount - 1;
constexpr uint32_t kFreeSlot = 0xFFFFFFFFu;
constexpr int kCodeBits = 12;
constexpr uint32_t kCodeMask = (1u << kCodeBits) - 1;

void* DefaultAllocate(size_t bytes) { return std::malloc(bytes); }
void DefaultRelease(void* block) { std::free(block); }

class StringTable {
 public:
  void Clear() {
    std::memset(slots_, 0xFF, sizeof slots_);
    std::memset(lastChild_, 0xFF, sizeof lastChild_);
  }

  // The code of (prefix, pixel), or -1 with *slot set to where it belongs. The child
  // entered last for each string is tried first: in runs and smooth areas it is
  // usually the one wanted, and it costs one load instead of a hash probe.
  int Find(uint32_t prefix, uint32_t pixel, uint32_t*& slot) {
    const uint32_t last = lastChild_[prefix];
    if (last >> kCodeBits == pixel) return int(last & kCodeMask);
    const uint32_t key = prefix << 8 | pixel;
    uint32_t at = Hash(key);
    for (;;) {
      const uint32_t entry = slots_[at];
      if (entry == kFreeSlot) {
        slot = &slots_[at];
        return -1;
      }
      if (entry >> kCodeBits == key) return int(entry & kCodeMask);
      at = (at + 1) & kSlotMask;
    }
  }

  void Enter(uint32_t* slot, uint32_t prefix, uint32_t pixel, uint32_t code) {
    *slot = (prefix << 8 | pixel) << kCodeBits | code;
    lastChild_[prefix] = pixel << kCodeBits | code;
  }

 private:
  static uint32_t Hash(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - kSlotBits); }

  uint32_t slots_[kSlotCount];
  uint32_t lastChild_[1 << kMaxCodeWidth];  // pixel above the code; all ones: none
};

// Packs codes least significant bit first and sends them out in data sub-blocks.
class SubBlockWriter {
 public:
  explicit SubBlockWriter(OutputCursor& out) : out_(out) {}

  bool Emit(uint32_t code, int width) {
    if (int(length_) * 8 + pendingBits_ > kFlushBits && !WriteBlock(length_)) return false;
    pending_ |= code << pendingBits_;
    pendingBits_ += width;
    // Fewer than 20 bits wait now: store two bytes and keep the whole ones, without a
    // loop whose count the processor cannot guess.
    const int whole = pendingBits_ >> 3;
    bytes_[length_] = uint8_t(pending_);
    bytes_[length_ + 1] = uint8_t(pending_ >> 8);
    length_ += size_t(whole);
    pending_ >>= whole * 8;
    pendingBits_ &= 7;
    return true;
  }

  // The last sub-block, with the partial byte, then the block terminator.
  bool Finish() {
    if (pendingBits_ > 0) {
      bytes_[length_++] = uint8_t(pending_);
      pending_ = 0;
      pendingBits_ = 0;
    }
    if (!WriteBlock(length_)) return false;
    if (out_.Room() <= 1) return false;
    out_.Put(kBlockTerminator);
    return true;
  }

 private:
  // A block and its length byte go out only with a byte to spare behind them.
  bool WriteBlock(size_t count) {
    if (out_.Room() <= count + 1) return false;
    out_.Put(uint8_t(count));
    out_.PutBytes(bytes_, count);
    length_ = 0;
    return true;
  }

  OutputCursor& out_;
  uint8_t bytes_[kMaxSubBlock + 1];  // one byte of slack for the two-byte store
  size_t length_ = 0;
  uint32_t pending_ = 0;  // fewer than 8 bits between codes
  int pendingBits_ = 0;
};

class LzwCoder {
 public:
  LzwCoder(StringTable& table, SubBlockWriter& writer, int rootBits)
      : table_(table),
        writer_(writer),
        rootBits_(rootBits),
        clear_(1u << rootBits),
        end_(clear_ + 1) {
    Reset();
  }

  bool Start(uint32_t firstPixel) {
    current_ = firstPixel;
    return writer_.Emit(clear_, width_);
  }

  bool Add(uint32_t pixel) {
    uint32_t* slot;
    const int code = table_.Find(current_, pixel, slot);
    if (code >= 0) {
      current_ = uint32_t(code);
      return true;
    }
    if (!writer_.Emit(current_, width_)) return false;
    if (next_ == kMaxCodes) {
      if (!writer_.Emit(clear_, width_)) return false;
      Reset();
    } else {
      table_.Enter(slot, current_, pixel, next_);
      if (next_ >= 1u << width_) ++width_;
      ++next_;
    }
    current_ = pixel;
    return true;
  }

  bool Finish() { return writer_.Emit(current_, width_) && writer_.Emit(end_, width_); }

  // An image without pixels: only the clear and end codes.
  bool Empty() { return writer_.Emit(clear_, width_) && writer_.Emit(end_, width_); }

 private:
  void Reset() {
    table_.Clear();
    width_ = rootBits_ + 1;
    next_ = clear_ + 2;
  }

  StringTable& table_;
  SubBlockWriter& writer_;
  const int rootBits_;
  const uint32_t clear_;
  const uint32_t end_;
  uint32_t current_ = 0;
  uint32_t next_ = 0;
  int width_ = 0;
};
static_assert(kMaxCodes < (1 << kMaxCodeWidth));

// How a row of packed pixels is read: kBits of storage a pixel, the first pixel of a
// byte in its most significant bits; values past the palette become its last entry.
template <int kBits>
struct PackedRow {
  static uint32_t At(const uint8_t* row, int32_t column, uint32_t lastColour) {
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
};

// Calls visit(row) for each of the image's rows in the order they are sent: top to
// bottom, or the four interlace passes of GIF89a (every 8th row from 0, every 8th
// from 4, every 4th from 2, every 2nd from 1).
template <class Visit>
bool ForEachRow(int32_t height, bool interlaced, Visit visit) {
  if (!interlaced) {
    for (int32_t row = 0; row < height; ++row)
      if (!visit(row)) return false;
    return true;
  }
  static constexpr int32_t kPassStart[] = {0, 4, 2, 1};
  static constexpr int32_t kPassStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int32_t row = kPassStart[pass]; row < height; row += kPassStep[pass])
      if (!visit(row)) return false;
  return true;
}

template <int kBits>
bool EncodePixels(LzwCoder& coder, const PixelArea& area) {
  using Row = PackedRow<kBits>;
  const uint32_t lastColour = (1u << area.depth) - 1;
  const int32_t begin = area.start;
  const int32_t end = area.start + area.width;
  if (!coder.Start(Row::At(area.data, begin, lastColour))) return false;
  bool first = true;
  const bool done = ForEachRow(area.height, area.interlaced, [&](int32_t r) {
    const uint8_t* row = area.data + r * area.rowBytes;
    // The first pixel of the first row is the coder's starting string already.
    int32_t column = first ? begin + 1 : begin;
    first = false;
    for (; column < end; ++column)
      if (!coder.Add(Row::At(row, column, lastColour))) return false;
    return true;
  });
  return done && coder.Finish();
}

// Storage bits of one pixel at a colour depth.
int StorageBits(int depth) {
  if (depth <= 2) return depth;
  return depth <= 4 ? 4 : 8;
}

bool EncodeArea(LzwCoder& coder, const PixelArea& area) {
  if (area.width <= 0 || area.height <= 0) return coder.Empty();
  switch (StorageBits(area.depth)) {
    case 1:
      return EncodePixels<1>(coder, area);
    case 2:
      return EncodePixels<2>(coder, area);
    case 4:
      return EncodePixels<4>(coder, area);
    default:
      return EncodePixels<8>(coder, area);
  }
}

}  // namespace

CodeTableHeap& CodeTableMemory() {
  static CodeTableHeap heap = {DefaultAllocate, DefaultRelease};
  return heap;
}

int32_t WriteImageData(OutputCursor& out, const PixelArea& area) {
  CodeTableHeap& heap = CodeTableMemory();
  auto* table = static_cast<StringTable*>(heap.Allocate(sizeof(StringTable)));
  if (!table) return kFailed;

  // The LZW minimum code size: the code of a pixel needs at least 2 bits in GIF.
  const int rootBits = std::max(area.depth, 2);
  out.Put(uint8_t(rootBits));
  SubBlockWriter writer(out);
  LzwCoder coder(*table, writer, rootBits);
  const bool complete = EncodeArea(coder, area) && writer.Finish();
  heap.Release(table);
  return complete ? kOk : kBufferFull;
}

}  // namespace kx::gif
