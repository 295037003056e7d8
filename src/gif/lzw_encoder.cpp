#include "gif/lzw_encoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gif/gif_format.h"
#include "gif/lzw_code_space.h"

namespace kx::gif {
namespace {

constexpr uint32_t kTableCodes = 1u << kMaxCodeWidth;
static_assert(kMaxCodes < kTableCodes);

void* DefaultAllocate(size_t bytes) { return std::malloc(bytes); }
void DefaultRelease(void* block) { std::free(block); }

void Store32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

// A mask from a value below 2^31, in arithmetic: compilers make a test of its own into
// a branch, which in dithered rows is guessed wrong as often as right.
uint32_t AllOnesIfZero(uint32_t value) { return uint32_t(int32_t(value - 1) >> 31); }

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
  static constexpr bool kTriesRepeats = false;

  DirectTable(void* memory, int) : children_(static_cast<uint16_t*>(memory)) {}

  void Reset(uint32_t) { std::memset(children_, 0, sizeof(uint16_t) * kRow * kRow); }

  static uint32_t Root(uint32_t pixel) { return pixel << kHandleShift; }
  static uint32_t Code(uint32_t handle) { return handle >> kHandleShift; }

  // Whether (string, pixel) has a code; found is its handle then.
  bool Find(uint32_t string, uint32_t pixel, uint32_t& found) const {
    found = children_[Index(string, pixel)];
    return found != 0;
  }

  void Enter(uint32_t, uint32_t string, uint32_t pixel, uint32_t code) const {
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

// Many colours: an open-addressed hash of codes, at most an eighth full, keeps a
// lookup to one probe nearly always. A slot holds a code, 0 when free (no string is
// entered under a root's code); each code's key (prefix and pixel) is kept beside the
// code, and code 0's key matches no string, so one compare tells a string found at
// its first probe. The processor goes on with the code it loaded while the key is
// checked, so only the slot's load lies between one string and the next. With 16-bit
// slots the whole table is 88 KiB, below the size from which the Windows heap maps
// fresh pages for every block (about 120 KiB under Wine, where slots of 4 bytes cost
// a frame much of its time).
// The slot mixes the prefix, shifted, with a scrambled pixel from a constant table: a
// shift and an exclusive or, where a multiplication would take longer.
//
// Each string also keeps its repeat child, the string that goes on with the string's
// own last pixel, for rows of runs (see MostlyRepeats): unlike the newest child, a
// sibling entered later (a run's end in a band of short runs) does not displace it,
// so a repeated pixel whose string is in the table always finds it there. A clear
// code frees only the slots of the codes assigned since the last one.
class HashTable {
  static constexpr int kSlotBits = 15;
  static constexpr uint32_t kSlotCount = 1u << kSlotBits;
  static constexpr uint32_t kSlotMask = kSlotCount - 1;
  // A root's key matches no string's (a prefix is at most 12 bits) and ends with the
  // root's pixel, as every string's key ends with its last pixel.
  static constexpr uint32_t kNoKey = 0xFFFFFF00u;
  static constexpr uint32_t kRootKeys = 256;
  // Where the entries of a pixel that ends no string go: a code never assigned.
  static constexpr uint32_t kSpare = kTableCodes - 1;
  static constexpr auto kPixelMix = [] {
    std::array<uint16_t, 256> mix{};
    for (uint32_t pixel = 0; pixel < 256; ++pixel) mix[pixel] = uint16_t((pixel * 0x9E3779B1u) >> (32 - kSlotBits));
    return mix;
  }();
  static_assert(kTableCodes << (kSlotBits - kMaxCodeWidth) == kSlotCount);
  static_assert(kSpare == kTableCodes - 1 && kSpare >= kMaxCodes);

  struct Layout {
    uint16_t slots[kSlotCount];
    uint32_t keyOf[kTableCodes];
    uint16_t repeatChild[kTableCodes];  // 0: none yet
  };

 public:
  static constexpr size_t kBytes = sizeof(Layout);
  static constexpr bool kTriesRepeats = true;

  // The slots are set free once here; after that, only the used ones at each reset.
  HashTable(void* memory, int rootBits) : t_(new (memory) Layout), roots_(1u << rootBits) {
    std::memset(t_->slots, 0, sizeof t_->slots);
    for (uint32_t root = 0; root < kRootKeys; ++root) t_->keyOf[root] = kNoKey | root;
  }

  static uint32_t Root(uint32_t pixel) { return pixel; }
  static uint32_t Code(uint32_t handle) { return handle; }

  // next: the first code not yet assigned. Each code is found again from its key.
  void Reset(uint32_t next) {
    for (uint32_t code = roots_ + 2; code < next; ++code) {
      const uint32_t key = t_->keyOf[code];
      uint32_t at = Home(key >> 8, key & 0xFF);
      while (t_->slots[at] != code) at = (at + 1) & kSlotMask;
      t_->slots[at] = 0;
    }
    std::fill_n(t_->repeatChild, roots_, 0);
  }

  // The code of the string that goes on with the prefix's own last pixel, 0 while it
  // has none.
  uint32_t RepeatChild(uint32_t prefix) const { return t_->repeatChild[prefix]; }

  uint32_t LastPixel(uint32_t string) const { return t_->keyOf[string] & 0xFF; }

  // The code of (prefix, pixel), 0 when it has none; at is its slot, or the free one
  // where it belongs. Another string in the slot is rare: its test is a branch the
  // processor guesses right, and the code loaded is used before the key is checked.
  uint32_t Lookup(uint32_t prefix, uint32_t pixel, uint32_t& at) const {
    const uint32_t key = prefix << 8 | pixel;
    at = Home(prefix, pixel);
    uint32_t code = t_->slots[at];
    while (std::min(code, t_->keyOf[code] ^ key) != 0) {
      at = (at + 1) & kSlotMask;
      code = t_->slots[at];
    }
    return code;
  }

  // Whether (prefix, pixel) has a code; found is the code then, else the slot where
  // it belongs.
  bool Find(uint32_t prefix, uint32_t pixel, uint32_t& found) const {
    const uint32_t key = prefix << 8 | pixel;
    uint32_t at = Home(prefix, pixel);
    for (;;) {
      const uint32_t code = t_->slots[at];
      if (code == 0) {
        found = at;
        return false;
      }
      if (t_->keyOf[code] == key) {
        found = code;
        return true;
      }
      at = (at + 1) & kSlotMask;
    }
  }

  void Enter(uint32_t slot, uint32_t prefix, uint32_t pixel, uint32_t code) const {
    t_->slots[slot] = uint16_t(code);
    t_->keyOf[code] = prefix << 8 | pixel;
    t_->repeatChild[code] = 0;
    // Chosen without a branch: whether a string ends with its own last pixel is
    // anyone's guess in dithered rows.
    const bool repeats = pixel == (t_->keyOf[prefix] & 0xFF);
    t_->repeatChild[repeats ? prefix : code] = uint16_t(repeats ? code : 0);
  }

  // After a Lookup of (prefix, pixel) that gave found and at: enters the string as
  // code unless it was found, with masks where a branch would be guessed wrong (the
  // compiler turns a choice of two stores into one); ends is all ones when it was not
  // found, last the prefix's last pixel. A found string's entries are stored again as
  // they are (a free slot holds 0; kSpare has every bit of a code set); code's key
  // and repeat child are stored either way, as code is not assigned until a string
  // ends.
  void EnterUnlessFound(uint32_t found, uint32_t ends, uint32_t at, uint32_t prefix, uint32_t pixel, uint32_t last,
                        uint32_t code) const {
    const uint16_t child = uint16_t(found | (code & ends));
    t_->slots[at] = child;
    t_->keyOf[code] = prefix << 8 | pixel;
    t_->repeatChild[code] = 0;
    t_->repeatChild[prefix | (kSpare & ~AllOnesIfZero(pixel ^ last))] = child;
  }

 private:
  // Both halves are below kSlotCount already: no mask on the first probe.
  static uint32_t Home(uint32_t prefix, uint32_t pixel) {
    return prefix << (kSlotBits - kMaxCodeWidth) ^ kPixelMix[pixel];
  }

  Layout* t_;
  uint32_t roots_;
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
  static constexpr size_t kPiece = kPiecePixels;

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

// Whether to try each string's repeat child before the hash. Where a string goes on
// with the pixel it ended with (runs, flat areas, bands) that child is the one wanted,
// and one load from a small array. In dithered or noisy rows the test
// (does the pixel repeat its left neighbour) is a branch the processor keeps guessing
// wrong, and costs more than the load saves. So a piece of a row is coded with the
// test only when at least three in four of its pixels repeat their left neighbour,
// judged from every fourth pixel: the 32-bit build targets processors without vector
// instructions, and counting every pixel one by one costs more than it decides. With
// half, the dithered frames of a pan over a photograph, whose unchanged pixels are
// masked (runs of the spare index between dithered specks), went down the test's path
// and took longer than the loop without it (bench/README.md has the figures).
bool MostlyRepeats(const uint8_t* pixels, size_t count) {
  constexpr size_t kSampleStep = 4;
  constexpr size_t kRepeatsOf = 3, kSamplesOf = 4;
  size_t samples = 0, repeats = 0;
  for (size_t i = 1; i < count; i += kSampleStep, ++samples) repeats += pixels[i] == pixels[i - 1];
  return repeats * kSamplesOf >= samples * kRepeatsOf;
}

// Rows whose strings end at two pixels in eight or more, but not at nearly every
// pixel as in noise (where "the string ends" is a guess the processor gets right),
// are coded without a branch on their ends (see CodeWithoutBranches), judged from
// the piece before. The bounds are in eighths of the piece's pixels. Below two in
// eight the branch is guessed right often enough to cost less than the loop that
// enters every pixel: a diagonal gradient of runs of two and three pixels, whose
// strings end at one pixel in six, is coded in 0.7 of the time.
constexpr uint32_t kFewestEnds = 2, kMostEnds = 6;

// The LZW coder over one image. The pixel loop keeps only the current string, the
// pixel pointer and the table in registers (the 32-bit build has seven); the rest of
// the state (the next code, the width, the bits not yet sent) is touched once a
// string, where it ends, and lives in the coder.
template <class Table, int kBits>
class LzwCoder {
 public:
  LzwCoder(const Table& table, SubBlockWriter& blocks, int root, FullTable fullTable, const PixelArea& area)
      : table_(table),
        blocks_(blocks),
        bytes_(blocks.Bytes()),
        rootBits_(uint32_t(root)),
        space_(rootBits_, fullTable, uint64_t(area.width) * uint64_t(area.height)) {}

  bool Encode(const PixelArea& area) {
    table_.Reset(space_.Next());
    if (!Emit(space_.Clear())) return false;
    if constexpr (kBits == 8) {
      if (area.alternative && area.width > 0 && area.height > 0) {
        if (!EncodeChoosing(area)) return false;
        return EndImage();
      }
    }
    if (area.width > 0 && area.height > 0) {
      PixelReader<kBits> reader((1u << std::min(uint32_t(area.depth), rootBits_)) - 1);
      const size_t end = size_t(area.start) + size_t(area.width);
      current_ = Table::Root(reader.At(area.data, size_t(area.start)));
      RowOrder rows(area.height, area.interlaced);
      int32_t r;
      // The first pixel of the first row is the starting string already.
      size_t column = size_t(area.start) + 1;
      while (rows.Next(r)) {
        const uint8_t* row = area.data + ptrdiff_t(r) * area.rowBytes;
        while (column < end) {
          const size_t count = std::min(end - column, PixelReader<kBits>::kPiece);
          if (!CodePiece(reader.Read(row, column, count), count)) return false;
          column += count;
        }
        column = size_t(area.start);
      }
      if (!Emit(Table::Code(current_))) return false;
    }
    return EndImage();
  }

 private:
  bool EndImage() {
    if (!Emit(space_.End())) return false;
    // The last sub-block ends with the partial byte, already stored.
    if (!blocks_.WriteBlock((bits_ + 7) >> 3)) return false;
    return blocks_.WriteTerminator();
  }

  // An image whose pixels may each be sent as either of two values, its own or its
  // alternative's: each string goes on with the pixel's own value where the dictionary
  // holds that, else with the alternative where it holds that; a string that ends is
  // extended by the pixel's own value, which starts the next. The pixels are counted
  // exactly, and a table kept for the tail is kept to the end: judged string by string,
  // as the pieces are, it cost a terminal recording 4 %.
  bool EncodeChoosing(const PixelArea& area) {
    const uint8_t last = uint8_t((1u << std::min(uint32_t(area.depth), rootBits_)) - 1);
    uint32_t current = Table::Root(std::min(area.data[0], last));
    for (int32_t r = 0; r < area.height; ++r) {
      const uint8_t* own = area.data + ptrdiff_t(r) * area.rowBytes;
      const uint8_t* alternative = area.alternative + ptrdiff_t(r) * area.rowBytes;
      for (int32_t c = r == 0 ? 1 : 0; c < area.width; ++c) {
        const uint32_t pixel = std::min(own[c], last), other = std::min(alternative[c], last);
        uint32_t found, otherFound;
        if (table_.Find(current, pixel, found)) {
          current = found;
          continue;
        }
        if (other != pixel && table_.Find(current, other, otherFound)) {
          current = otherFound;
          continue;
        }
        space_.CountedExactly(uint64_t(r) * uint64_t(area.width) + uint64_t(c));
        if (!EndString(current, found, pixel)) return false;
        current = Table::Root(pixel);
      }
    }
    return Emit(Table::Code(current));
  }

  // A piece of a row; under kKeepWhileItPays a clear may come before it, and its first
  // pixel then starts the first string of the fresh dictionary.
  bool CodePiece(const uint8_t* pixels, size_t count) {
    size_t first = 0;
    if (space_.ClearsBeforePiece(count, SentBits())) {
      if (!Emit(Table::Code(current_)) || !Clear()) return false;
      current_ = Table::Root(pixels[0]);
      first = 1;
    }
    if constexpr (Table::kTriesRepeats) {
      if (MostlyRepeats(pixels, count))
        return CodePixels<false>(pixels + first, pixels + 1) && CodePixels<true>(pixels + 1, pixels + count);
      // The codes assigned over the piece tell the strings' ends for the next one; a
      // piece with a clear is taken for noise.
      const uint32_t before = space_.Next();
      const bool complete = unguessable_ ? CodeUnguessable(pixels + first, pixels + count)
                                         : CodePixels<false>(pixels + first, pixels + count);
      const uint64_t ends = uint32_t(space_.Next() - before) * uint64_t(8);
      unguessable_ = ends >= kFewestEnds * count && ends <= kMostEnds * count;
      return complete;
    }
    return CodePixels<false>(pixels + first, pixels + count);
  }

  uint64_t SentBits() const { return flushedBits_ + bits_; }

  // A clear code and the dictionary as it starts.
  bool Clear() {
    if (!Emit(space_.Clear())) return false;
    table_.Reset(space_.Next());
    space_.Reset(SentBits());
    return true;
  }

  // Rows where a string's end cannot be foreseen: the loop below takes no branch on
  // it. It stops for what it leaves to the rest: a wider code, a full table (whose
  // clear waits for the string that ends next). Out of line: inlined beside the run
  // loops, it took their registers and slowed them.
  [[gnu::noinline]] bool CodeUnguessable(const uint8_t* at, const uint8_t* const stop) {
    while ((at = CodeWithoutBranches(at, stop)) != stop) {
      if (!SendCodes()) return false;
      // The table is full: one pixel at a time, up to the string's end and clear.
      for (; at != stop && space_.Full(); ++at)
        if (!CodePixels<false>(at, at + 1)) return false;
    }
    return SendCodes();
  }

  // Each pixel is looked up and, had the string no code, entered and the string's code
  // kept all the same: what a found string leaves undone is masked or stored again
  // unchanged, and the next string is the larger of the code found (0 for none) and
  // the pixel's root. Nothing waits on the test of a string's end but the codes
  // kept, sent afterwards, all at the width of the first: the loop stops before the
  // code that would be one bit wider. Returns where it stopped.
  const uint8_t* CodeWithoutBranches(const uint8_t* at, const uint8_t* const stop) {
    const Table table = table_;
    uint32_t current = current_, last = table.LastPixel(current);
    uint32_t next = space_.Next(), kept = 0;
    const uint32_t widen = space_.WidenAt();
    // Each pixel assigns at most one code.
    const uint8_t* const end = at + std::min(size_t(stop - at), size_t(widen - next));
    for (; at != end; ++at) {
      const uint32_t pixel = *at;
      uint32_t slot;
      const uint32_t word = table.Lookup(current, pixel, slot);
      const uint32_t ends = AllOnesIfZero(word);
      table.EnterUnlessFound(word, ends, slot, current, pixel, last, next);
      codes_[kept] = uint16_t(current);
      kept -= ends;
      next -= ends;
      current = std::max(word, pixel);  // a string's code is above every root's
      last = pixel;
    }
    current_ = current;
    run_next_ = next;
    kept_ = kept;
    return at;
  }

  // The codes kept by CodeWithoutBranches, then the width they leave. The bits not yet
  // stored whole stay in a register, so no code waits for the byte stored before it.
  bool SendCodes() {
    const uint32_t width = space_.Width(), kept = kept_;
    uint8_t* const bytes = bytes_;
    uint32_t bits = bits_;
    uint32_t partial = bytes[bits >> 3];
    for (uint32_t i = 0; i < kept; ++i) {
      if (bits > kFlushBits) {
        bits_ = bits;
        if (!SendBlock()) return false;
        bits = bits_;
      }
      partial |= uint32_t(codes_[i]) << (bits & 7);
      Store32(bytes + (bits >> 3), partial);
      partial >>= ((bits & 7) + width) & ~7u;
      bits += width;
    }
    bits_ = bits;
    kept_ = 0;
    space_.Assigned(run_next_);
    return true;
  }

  // With kTryRepeat, each pixel that repeats its left neighbour (the current string's
  // last pixel) tries the string's repeat child first; the first pixel of a piece,
  // whose neighbour is not at hand, is coded without (the table holds every string
  // the repeat children do).
  template <bool kTryRepeat>
  bool CodePixels(const uint8_t* pixels, const uint8_t* const stop) {
    const Table table = table_;
    uint32_t current = current_;
    for (const uint8_t* at = pixels; at != stop; ++at) {
      const uint32_t pixel = *at;
      if constexpr (kTryRepeat) {
        if (pixel == at[-1]) {
          if (const uint32_t child = table.RepeatChild(current)) {
            current = child;
            continue;
          }
        }
      }
      uint32_t found;  // the longer string's code, or the slot where it goes
      if (table.Find(current, pixel, found)) [[likely]] {
        current = found;
        continue;
      }
      if constexpr (kFewRegisters) {
        if (!EndStringOutOfLine(current, found, pixel)) return false;
      } else {
        if (!EndString(current, found, pixel)) return false;
      }
      current = Table::Root(pixel);
    }
    current_ = current;
    return true;
  }

  // Where pointers are 32 bits wide there are seven registers: inlined there, the end
  // of a string's state competes with the hash's pixel loop (which tests repeat
  // children too) and the current string ends up on the stack. Elsewhere, and with the
  // direct table's small loop, the call costs more than it saves.
  static constexpr bool kFewRegisters = sizeof(void*) < 8 && Table::kTriesRepeats;
  [[gnu::noinline]] bool EndStringOutOfLine(uint32_t current, uint32_t slot, uint32_t pixel) {
    return EndString(current, slot, pixel);
  }

  // The end of a string: send it, enter its extension by pixel (or, when the table is
  // full, clear under kClearWhenFull).
  bool EndString(uint32_t current, uint32_t slot, uint32_t pixel) {
    if (!Emit(Table::Code(current))) return false;
    if (space_.Full()) {
      if (!space_.KeepsFullTable(SentBits()) && !Clear()) return false;
    } else {
      table_.Enter(slot, current, pixel, space_.Next());
      space_.Assign();
    }
    return true;
  }

  // Emitting a code: out goes a block first if more than kFlushBits bits wait; the
  // code is or-ed in above the partial byte and the whole word stored. Only that byte
  // is read back, which the word stored last holds whole, so the load is served from
  // that store without waiting.
  bool Emit(uint32_t code) {
    if (bits_ > kFlushBits && !SendBlock()) return false;
    uint8_t* const at = bytes_ + (bits_ >> 3);
    Store32(at, uint32_t(*at) | code << (bits_ & 7));
    bits_ += space_.Width();
    return true;
  }

  // The whole bytes out as one block, the partial byte kept.
  bool SendBlock() {
    const size_t count = bits_ >> 3;
    if (!blocks_.WriteBlock(count)) return false;
    flushedBits_ += count * 8;
    bytes_[0] = bytes_[count];
    bits_ &= 7;
    return true;
  }

  Table table_;
  SubBlockWriter& blocks_;
  uint8_t* const bytes_;  // the partial byte is stored with zeros above its bits
  const uint32_t rootBits_;
  LzwCodeSpace space_;
  uint32_t bits_ = 0;  // bits waiting in bytes_
  uint64_t flushedBits_ = 0;  // bits sent in whole sub-blocks
  uint32_t current_ = 0;
  uint32_t kept_ = 0;
  uint32_t run_next_ = 0;  // the next code after the codes kept_
  bool unguessable_ = false;
  uint16_t codes_[Table::kTriesRepeats ? PixelReader<kBits>::kPiece : 1];  // kept_ codes not yet sent
};

// The table and the pixel reader for each depth: the table's shape follows the code
// size, the reader the storage width (1, 2, 4 or 8 bits).
template <class Table, int kBits>
int32_t EncodeWith(OutputCursor& out, const PixelArea& area, int root, FullTable fullTable) {
  CodeTableHeap& heap = CodeTableMemory();
  void* memory = heap.Allocate(Table::kBytes);
  if (!memory) return kFailed;
  out.Put(uint8_t(root));
  SubBlockWriter blocks(out);
  Table table(memory, root);
  const bool complete = LzwCoder<Table, kBits>(table, blocks, root, fullTable, area).Encode(area);
  heap.Release(memory);
  return complete ? kOk : kBufferFull;
}

// The table for a code size, among those a storage width can need: kBits bits hold
// pixels below 2^kBits, so no larger code size is asked of it.
template <int kBits>
int32_t EncodeAtRoot(OutputCursor& out, const PixelArea& area, int root, FullTable fullTable) {
  if constexpr (kBits >= 4) {
    if (root == 3) return EncodeWith<DirectTable<3>, kBits>(out, area, root, fullTable);
    if (root == 4 || (kBits == 4 && root > 4)) return EncodeWith<DirectTable<4>, kBits>(out, area, 4, fullTable);
  }
  if constexpr (kBits == 8) {
    if (root == 5) return EncodeWith<DirectTable<5>, kBits>(out, area, root, fullTable);
    if (root > 5) return EncodeWith<HashTable, kBits>(out, area, root, fullTable);
  }
  return EncodeWith<DirectTable<2>, kBits>(out, area, 2, fullTable);
}

}  // namespace

CodeTableHeap& CodeTableMemory() {
  static CodeTableHeap heap = {DefaultAllocate, DefaultRelease};
  return heap;
}

int32_t WriteImageData(OutputCursor& out, const PixelArea& area, const CoderPolicy& policy) {
  const int root = RootBits(area.depth, policy);
  switch (area.depth) {
    case 1:
      return EncodeAtRoot<1>(out, area, root, policy.fullTable);
    case 2:
      return EncodeAtRoot<2>(out, area, root, policy.fullTable);
    case 3:
    case 4:
      return EncodeAtRoot<4>(out, area, root, policy.fullTable);
    default:
      return EncodeAtRoot<8>(out, area, root, policy.fullTable);
  }
}

}  // namespace kx::gif
