#include "lzw_model.h"

#include <algorithm>

namespace kestrix::media::gif {

namespace {

constexpr size_t kCodes = size_t(1) << kx::gif::kMaxCodeWidth;

}  // namespace

// The frames hold a byte a pixel: the coder reads them at storage depth 8.
LzwModel::LzwModel(const kx::gif::CoderPolicy& policy, int width, int height)
    : space_(uint32_t(kx::gif::RootBits(kx::gif::kMaxDepth, policy)), policy.fullTable,
             uint64_t(width) * uint64_t(height)),
      last_colour_(space_.Clear() - 1),
      first_child_(kCodes, kNone),
      next_sibling_(kCodes, kNone),
      pixel_(kCodes, 0),
      children_(kCodes, 0),
      keys_(size_t(1) << kSlotBits, kFree),
      codes_(size_t(1) << kSlotBits, 0),
      width_(width),
      height_(height) {
  used_.reserve(kx::gif::kMaxCodes);
  Send();  // the clear code every image starts with
}

// Multiplicative hashing spreads the keys of one prefix, whose pixels differ in the low
// bits only, over the table.
uint32_t LzwModel::Slot(uint32_t key) const {
  uint32_t at = (key * 0x9E3779B1u) >> (32 - kSlotBits);
  while (keys_[at] != kFree && keys_[at] != key) at = (at + 1) & kSlotMask;
  return at;
}

void LzwModel::Add(uint32_t pixel) {
  pixel = Limit(pixel);
  if (!open_) {
    open_ = true;
    current_ = pixel;
    Advance();
    return;
  }
  const uint32_t key = Key(current_, pixel);
  const uint32_t at = Slot(key);
  if (keys_[at] != kFree) {
    current_ = codes_[at];
    Advance();
    return;
  }
  Send();  // the string that ended
  if (space_.Full()) {
    if (!space_.KeepsFullTable(count_.Sent())) Clear();
  } else {
    const uint32_t code = space_.Next();
    pixel_[code] = uint8_t(pixel);
    first_child_[code] = kNone;
    children_[code] = 0;
    next_sibling_[code] = first_child_[current_];
    first_child_[current_] = uint16_t(code);
    ++children_[current_];
    keys_[at] = key;
    codes_[at] = uint16_t(code);
    used_.push_back(at);
    space_.Assign();
  }
  current_ = pixel;
  Advance();
}

// A clear code and the dictionary as it starts: only the roots' lists are emptied, every
// longer string's is set as its code is assigned.
void LzwModel::Clear() {
  Send();
  std::fill_n(first_child_.begin(), space_.Clear(), kNone);
  std::fill_n(children_.begin(), space_.Clear(), 0);
  for (uint32_t slot : used_) keys_[slot] = kFree;
  used_.clear();
  space_.Reset(count_.Sent());
}

// To the next pixel in the coder's order. Rows are read in pieces from the first column
// (from the second in the first row, whose first pixel starts the first string); a piece
// may begin with the string at hand sent and a clear code.
void LzwModel::Advance() {
  if (++x_ == width_) x_ = 0, ++y_;
  if (y_ >= height_) return;
  const int from = y_ == 0 ? 1 : 0;
  if (x_ < from || (x_ - from) % int(kx::gif::kPiecePixels) != 0) return;
  const size_t count = std::min(size_t(width_ - x_), kx::gif::kPiecePixels);
  if (space_.ClearsBeforePiece(count, count_.Sent())) {
    Send();  // the string at hand
    Clear();
    open_ = false;
  }
}

bool LzwModel::Extend(uint32_t pixel) {
  if (!open_) return false;
  const uint32_t at = Slot(Key(current_, Limit(pixel)));
  if (keys_[at] == kFree) return false;
  current_ = codes_[at];
  Advance();
  return true;
}

void LzwModel::Send() { count_.Code(space_.Width()); }

uint64_t LzwModel::Bytes() const {
  kx::gif::SubBlockCount count = count_;
  if (open_) count.Code(space_.Width());  // the last string
  count.Code(space_.Width());               // the end code
  return count.Bytes();
}

}  // namespace kestrix::media::gif
