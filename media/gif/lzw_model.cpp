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
      strings_(kCodes),
      table_(size_t(1) << kSlotBits, kFree),
      width_(width),
      height_(height) {
  used_.reserve(kx::gif::kMaxCodes);
  Send();  // the clear code every image starts with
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
  if (table_[at] != kFree) {
    current_ = table_[at] & kCodeMask;
    Advance();
    return;
  }
  Send();  // the string that ended
  if (space_.Full()) {
    if (!space_.KeepsFullTable(count_.Sent())) Clear();
  } else {
    const uint32_t code = space_.Next();
    String& prefix = strings_[current_];
    strings_[code] = String{kNone, prefix.first_child, 0, uint8_t(pixel)};
    prefix.first_child = uint16_t(code);
    ++prefix.children;
    table_[at] = key << kCodeBits | code;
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
  std::fill_n(strings_.begin(), space_.Clear(), String{});
  for (uint32_t slot : used_) table_[slot] = kFree;
  used_.clear();
  space_.Reset(count_.Sent());
}

// Rows are read in pieces from the first column (from the second in the first row, whose
// first pixel starts the first string); a piece may begin with the string at hand sent
// and a clear code.
void LzwModel::StartPiece() {
  const size_t count = std::min(size_t(width_ - x_), kx::gif::kPiecePixels);
  piece_x_ = x_ + int(kx::gif::kPiecePixels);
  if (space_.ClearsBeforePiece(count, count_.Sent())) {
    Send();  // the string at hand
    Clear();
    open_ = false;
  }
}

void LzwModel::Send() { count_.Code(space_.Width()); }

uint64_t LzwModel::Bytes() const {
  kx::gif::SubBlockCount count = count_;
  if (open_) count.Code(space_.Width());  // the last string
  count.Code(space_.Width());               // the end code
  return count.Bytes();
}

}  // namespace kestrix::media::gif
