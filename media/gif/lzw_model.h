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

  // Whether the current string followed by pixel has a code: coding it then ends no
  // string. False where the pixel starts a string whatever it is.
  bool Continues(uint32_t pixel) const {
    return open_ && keys_[Slot(Key(current_, Limit(pixel)))] != kFree;
  }

  // Adds pixel where it continues the current string, and says whether it did.
  bool Extend(uint32_t pixel);

  // How many pixels continue the current string.
  uint32_t Continuations() const { return open_ ? children_[current_] : 0; }

  // Calls each(pixel) for every pixel that continues the current string.
  template <typename F>
  void ForEachContinuation(F each) const {
    if (!open_) return;
    for (uint16_t c = first_child_[current_]; c != kNone; c = next_sibling_[c]) each(uint32_t(pixel_[c]));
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
  static constexpr uint32_t kFree = 0;

  uint32_t Limit(uint32_t pixel) const { return pixel < last_colour_ ? pixel : last_colour_; }
  static uint32_t Key(uint32_t prefix, uint32_t pixel) { return (prefix << 8 | pixel) + 1; }
  uint32_t Slot(uint32_t key) const;
  void Send();  // one code, at the current width
  void Clear();
  void Advance();

  kx::gif::LzwCodeSpace space_;
  kx::gif::SubBlockCount count_;
  const uint32_t last_colour_;
  std::vector<uint16_t> first_child_;   // by code: its first longer string, or kNone
  std::vector<uint16_t> next_sibling_;  // by code: the next string of the same prefix
  std::vector<uint8_t> pixel_;          // by code: the string's last pixel
  std::vector<uint16_t> children_;      // by code: how many longer strings it has
  std::vector<uint32_t> keys_;          // by slot: a string's prefix and last pixel, kFree for none
  std::vector<uint16_t> codes_;         // by slot: the string's code, beside its key
  std::vector<uint32_t> used_;          // slots taken since the last clear
  const int width_, height_;
  int x_ = 0, y_ = 0;  // of the next pixel
  uint32_t current_ = 0;
  bool open_ = false;  // a string is at hand
};

}  // namespace kestrix::media::gif

#endif
