// The strings the library's LZW coder builds, followed pixel by pixel without coding
// them: which pixels continue the current string, and how many bytes the image data
// comes to. The code space's rules under the coder's policy (clear and end codes,
// widths, what a full table does, judged piece by piece of a row) are the coder's own
// (gif/lzw_code_space.h), so the model lands every code where the coder does.
//
// A string's longer strings are found by a hash of (string, pixel), as the coder finds
// them, and are also kept as a list under the string, for a caller that wants every
// pixel that continues it when they are fewer than the pixels it would ask about.
#ifndef KESTRIX_MEDIA_GIF_LZW_MODEL_H
#define KESTRIX_MEDIA_GIF_LZW_MODEL_H

#include <cstdint>
#include <vector>

#include "gif/lzw_code_space.h"

namespace kestrix::media::gif {

class LzwModel {
 public:
  // An image of width x height indices, a byte each, in rows top to bottom, coded under
  // policy; values of Roots() or more are coded as Roots() - 1, as the coder reads them.
  LzwModel(const kx::gif::CoderPolicy& policy, int width, int height);

  // The pixel values coded as they are: 2^root.
  uint32_t Roots() const { return space_.Clear(); }

  static constexpr uint32_t kNoString = 0xFFFF;

  // The code of the current string followed by pixel, or kNoString where that has none
  // (coding the pixel then ends the string) or where the pixel starts a string whatever
  // it is.
  uint32_t Continuation(uint32_t pixel) const {
    if (!open_) return kNoString;
    const uint32_t entry = table_[Slot(Key(current_, Limit(pixel)))];
    return entry != kFree ? entry & kCodeMask : kNoString;
  }

  // Adds pixel where it continues the current string, and says whether it did.
  bool Extend(uint32_t pixel) {
    const uint32_t code = Continuation(pixel);
    if (code == kNoString) return false;
    Follow(code);
    return true;
  }

  // Adds the pixel that makes the current string code, a Continuation() of it: the
  // dictionary is not asked again.
  void Follow(uint32_t code) {
    current_ = code;
    Advance();
  }

  // How many pixels continue the current string.
  uint32_t Continuations() const { return open_ ? strings_[current_].children : 0; }

  // Calls each(pixel, code) for every pixel that continues the current string, with the
  // code of the string it makes.
  template <typename F>
  void ForEachContinuation(F each) const {
    if (!open_) return;
    for (uint16_t c = strings_[current_].first_child; c != kNone; c = strings_[c].next_sibling)
      each(uint32_t(strings_[c].pixel), uint32_t(c));
  }

  // The next pixel of the image, in the coder's order.
  void Add(uint32_t pixel);

  // The bytes of the whole image data: the minimum code size, the sub-blocks and the
  // terminator, as the coder writes them for the pixels added.
  uint64_t Bytes() const;

 private:
  static constexpr uint16_t kNone = 0xFFFF;
  static constexpr int kSlotBits = 13;  // at most half full: kMaxCodes strings
  static constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
  // A slot holds a string's prefix and last pixel above its code; no string has code 0
  // (a root's is its pixel, and roots are not in the table), so 0 is a free slot.
  static constexpr uint32_t kFree = 0;
  static constexpr int kCodeBits = kx::gif::kMaxCodeWidth;
  static constexpr uint32_t kCodeMask = (1u << kCodeBits) - 1;

  struct String {
    uint16_t first_child = kNone;   // its first longer string
    uint16_t next_sibling = kNone;  // the next string of the same prefix
    uint16_t children = 0;          // how many longer strings it has
    uint8_t pixel = 0;              // its last pixel
  };

  uint32_t Limit(uint32_t pixel) const { return pixel < last_colour_ ? pixel : last_colour_; }
  static uint32_t Key(uint32_t prefix, uint32_t pixel) { return prefix << 8 | pixel; }
  // Multiplicative hashing spreads the keys of one prefix, whose pixels differ in the
  // low bits only, over the table.
  uint32_t Slot(uint32_t key) const {
    uint32_t at = ((key + 1) * 0x9E3779B1u) >> (32 - kSlotBits);
    while (table_[at] != kFree && table_[at] >> kCodeBits != key) at = (at + 1) & kSlotMask;
    return at;
  }
  void Send();  // one code, at the current width
  void Clear();
  // To the next pixel in the coder's order; a piece of a row may begin there.
  void Advance() {
    if (++x_ == width_) {
      x_ = 0;
      if (++y_ < height_) StartPiece();
    } else if (x_ == piece_x_) {
      StartPiece();
    }
  }
  void StartPiece();

  kx::gif::LzwCodeSpace space_;
  kx::gif::SubBlockCount count_;
  const uint32_t last_colour_;
  std::vector<String> strings_;  // by code
  std::vector<uint32_t> table_;  // by slot: a string's key and code, kFree for none
  std::vector<uint32_t> used_;   // slots taken since the last clear
  const int width_, height_;
  int x_ = 0, y_ = 0;  // of the next pixel
  int piece_x_ = 1;    // where the next piece of the row begins; the first row's, after its first pixel
  uint32_t current_ = 0;
  bool open_ = false;  // a string is at hand
};

}  // namespace kestrix::media::gif

#endif
