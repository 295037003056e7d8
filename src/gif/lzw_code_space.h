// The rules of GIF's LZW code space under a coder policy (gif/lzw_encoder.h): the clear
// and end codes of a code size, the width a code is sent at, when that width grows, and
// what happens once the table is full. The coder follows them, and so does any model of
// its output (the writer's lossy mapping predicts the strings the coder will build), so
// the two cannot disagree on where a string's code lands, how wide it is or when the
// dictionary starts again.
#ifndef KX_GIF_LZW_CODE_SPACE_H
#define KX_GIF_LZW_CODE_SPACE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "gif/gif_format.h"
#include "gif/lzw_encoder.h"

namespace kx::gif {

// Rows are coded in pieces of this many pixels (the rest of a row last); under
// kKeepWhileItPays a kept table is judged before each piece.
inline constexpr size_t kPiecePixels = 512;

// Counted by pieces, a full table is kept for a tail of fewer pixels than this share of
// those it took to fill.
inline constexpr uint64_t kPiecesTailShare = 8;

// Codes are packed least significant bit first; once more than kFlushBits bits wait, the
// whole bytes go out as one data sub-block, so every block but the last is 253 or 254
// bytes long.
inline constexpr unsigned kFlushBits = 2024;

// The LZW minimum code size of an image at depth under policy: the code of a pixel
// needs at least 2 bits in GIF.
constexpr int RootBits(int depth, const CoderPolicy& policy) {
  return std::clamp(policy.minimumCodeSize == 0 ? depth : policy.minimumCodeSize, 2, kMaxDepth);
}

class LzwCodeSpace {
 public:
  // root: the minimum code size; pixels: the image's, which kKeepWhileItPays weighs a
  // kept table's remaining use by.
  LzwCodeSpace(uint32_t root, FullTable fullTable, uint64_t pixels)
      : rootBits_(root),
        clear_(1u << root),
        keeps_(fullTable == FullTable::kKeepWhileItPays),
        total_(pixels),
        width_(root + 1),
        next_(clear_ + 2) {}

  uint32_t Clear() const { return clear_; }
  uint32_t End() const { return clear_ + 1; }
  uint32_t Width() const { return width_; }
  uint32_t Next() const { return next_; }

  // Whether the string that just ended adds no code: none of kMaxCodes or above is
  // assigned.
  bool Full() const { return next_ == kMaxCodes; }

  // The next code is taken; the width grows once a code of 2^width has been assigned,
  // as a standard decoder's does.
  void Assign() {
    if (next_ >= 1u << width_) ++width_;
    ++next_;
  }

  // The coder's fast path assigns codes in runs without testing each for a wider code:
  // the first code past the current width (or the full table) bounds a run.
  uint32_t WidenAt() const { return std::min((1u << width_) + 1, kMaxCodes); }
  // After such a run up to next: the width it leaves.
  void Assigned(uint32_t next) {
    next_ = next;
    if (next_ > 1u << width_) ++width_;
  }

  // A string ended with the table full, sent bits sent so far: whether the table is kept
  // (no clear code). kKeepWhileItPays keeps it only for the image's tail, fewer pixels
  // than the table took to fill (a fresh one would not fill again); counted by pieces,
  // fewer than an eighth of them: a longer tail was kept past a change of scene in
  // video (testsrc2), where the span's check came too late.
  bool KeepsFullTable(uint64_t sent) {
    if (!keeps_) return false;
    if (full_) return true;
    fillPixels_ = pixels_ - clearPixels_;
    fillBits_ = sent - clearBits_;
    spanPixels_ = pixels_;
    spanBits_ = sent;
    const uint64_t left = total_ - std::min(total_, pixels_);
    full_ = left * (exact_ ? 1 : kPiecesTailShare) < fillPixels_;
    return full_;
  }

  // Before a piece of count pixels, sent bits sent so far: whether the string at hand
  // is sent and a clear code follows, the piece's first pixel then starting a string in
  // a fresh dictionary. It does where a kept table has cost more bits a pixel over the
  // last span than the dictionary did while it filled.
  bool ClearsBeforePiece(size_t count, uint64_t sent) {
    if (!keeps_) return false;
    const bool clears = KeptTableCostsMore(sent);
    pixels_ += count;
    return clears;
  }

  // Where pixels are counted one by one (the coding with alternatives, whose strings
  // cross the pieces): those before the pixel at hand. No span is judged there.
  void CountedExactly(uint64_t pixels) {
    pixels_ = pixels;
    exact_ = true;
  }

  // After a clear code, sent bits sent with it: the dictionary as it starts.
  void Reset(uint64_t sent) {
    width_ = rootBits_ + 1;
    next_ = clear_ + 2;
    full_ = false;
    clearPixels_ = pixels_;
    clearBits_ = sent;
  }

 private:
  bool KeptTableCostsMore(uint64_t sent) {
    if (!full_) return false;
    const uint64_t pixels = pixels_ - spanPixels_;
    if (pixels < kFullTableSpan) return false;
    const uint64_t bits = sent - spanBits_;
    spanPixels_ = pixels_;
    spanBits_ = sent;
    return bits * fillPixels_ > fillBits_ * pixels;
  }

  uint32_t rootBits_;
  uint32_t clear_;
  bool keeps_;
  uint64_t total_;
  uint32_t width_;
  uint32_t next_;
  // kKeepWhileItPays: pixels of the pieces begun; those and the bits sent at the last
  // clear, over the dictionary's filling, and where the span judged began.
  uint64_t pixels_ = 0;
  uint64_t clearPixels_ = 0, clearBits_ = 0, fillPixels_ = 0, fillBits_ = 0, spanPixels_ = 0, spanBits_ = 0;
  bool full_ = false;
  bool exact_ = false;
};

// The bytes of the image data the coder writes for its codes: the minimum code size, the
// sub-blocks with their length bytes and the block terminator, counted code by code.
class SubBlockCount {
 public:
  void Code(uint32_t width) {
    if (bits_ > kFlushBits) {
      bytes_ += 1 + (bits_ >> 3);
      bits_ &= 7;
    }
    bits_ += width;
    sent_ += width;
  }
  // Every code's bits so far.
  uint64_t Sent() const { return sent_; }
  // With the last block and the terminator.
  uint64_t Bytes() const { return 1 + bytes_ + 1 + ((bits_ + 7) >> 3) + 1; }

 private:
  uint64_t bytes_ = 0;
  uint32_t bits_ = 0;
  uint64_t sent_ = 0;
};

}  // namespace kx::gif

#endif
