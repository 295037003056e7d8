#include "frame_coder.h"

#include <utility>

#include "gif_pieces.h"

namespace kestrix::media::gif {

namespace {

// Masking unchanged pixels with the spare index pays where they form runs, and costs
// where they are scattered (pixels that kept their index by chance). On video (testsrc2,
// mandelbrot) the masked coding was shorter in every frame even with somewhat more index
// changes along its rows, so it is taken up to a quarter more. Past that, on a dithered
// pan over a photograph, it was shorter in few frames and by little: coding both and
// keeping the shorter saved a sliver of the file for much more CPU time, so only the
// plain one is coded.
constexpr double kMaskedShorterUpTo = 1.25;

// Inside area, the frame with the pixels that equal the frame before set to the spare
// index, and how often the index changes from one pixel to the next along the rows, as
// coded and as masked: LZW's output follows such changes closely, so the counts tell
// which coding is shorter without coding both.
struct Transitions {
  size_t plain = 0;
  size_t masked = 0;
};

// The changes in a row of indices, its first index counting as one.
size_t Changes(const uint8_t* row, size_t n) {
  size_t changes = 1;
  for (size_t x = 1; x < n; ++x) changes += row[x] != row[x - 1];
  return changes;
}

// Each row in passes the compiler can vectorise: the mask, then the two counts.
Transitions MaskUnchanged(const uint8_t* now, const uint8_t* before, int width, const Rect& area, uint8_t mask,
                          uint8_t* masked) {
  Transitions t;
  const size_t n = size_t(area.right - area.left);
  if (n == 0) return t;
  for (int y = area.top; y < area.bottom; ++y) {
    const size_t start = size_t(y) * size_t(width) + size_t(area.left);
    const uint8_t *plain = now + start, *previous = before + start;
    uint8_t* m = masked + start;
    for (size_t x = 0; x < n; ++x) m[x] = plain[x] == previous[x] ? mask : plain[x];
    t.plain += Changes(plain, n);
    t.masked += Changes(m, n);
  }
  return t;
}

}  // namespace

FrameCoder::FrameCoder(int width, int height, int depth, bool diff, bool alpha, int spareIndex,
                       std::vector<uint8_t> localTable, bool seeThrough)
    : width_(width),
      height_(height),
      depth_(depth),
      diff_(diff),
      alpha_(alpha),
      spare_index_(spareIndex),
      local_table_(std::move(localTable)),
      see_through_(seeThrough),
      scratch_([] { return new Scratch; }) {}

// Leaves the masked frame in scratch when the plan masks.
CodingPlan FrameCoder::PlanWith(const uint8_t* now, const uint8_t* before, Scratch& scratch) const {
  CodingPlan plan;
  Offscreen a{const_cast<uint8_t*>(before), width_, height_, width_};
  Offscreen b{const_cast<uint8_t*>(now), width_, height_, width_};
  plan.area = Rect{0, 0, width_, height_};
  // Frames with transparent pixels of their own are written whole, each clearing its
  // area afterwards: a rectangle drawn over the last frame would let it show through
  // where pixels became transparent.
  const bool diff = diff_ && !alpha_;
  if (before) {
    if (diff) {
      if (!SmallestDifferentRect(&a, &b, &plan.area)) plan.repeat = true;
    } else if (CompareOffscreens(&a, &b)) {
      plan.repeat = true;
    }
  }
  if (plan.repeat) return plan;
  if (before && diff && spare_index_ != kNoTransparency) {
    scratch.masked.resize(size_t(width_) * size_t(height_));
    const Transitions t =
        MaskUnchanged(now, before, width_, plan.area, uint8_t(spare_index_), scratch.masked.data());
    plan.masked = double(t.masked) <= double(t.plain) * kMaskedShorterUpTo;
  }
  plan.policy = FramePolicy(CodingFor(now, plan, scratch));
  return plan;
}

FrameCoding FrameCoder::CodingFor(const uint8_t* now, const CodingPlan& plan, const Scratch& scratch) const {
  FrameCoding coding;
  coding.indices = plan.masked ? scratch.masked.data() : now;
  coding.width = width_;
  coding.height = height_;
  coding.depth = depth_;
  coding.area = &plan.area;
  coding.disposal = alpha_ ? kDisposalRestoreBackground : kDisposalKeep;
  coding.transparentIndex = alpha_ || plan.masked || see_through_ ? spare_index_ : kNoTransparency;
  coding.codeSize = plan.policy.minimumCodeSize;
  return coding;
}

CodedFrame FrameCoder::CodeAs(const uint8_t* now, const CodingPlan& plan, Scratch& scratch) const {
  CodedFrame out;
  out.repeat = plan.repeat;
  if (out.repeat) return out;
  out.bytes = FrameBytes(CodingFor(now, plan, scratch), scratch.coder);
  if (!local_table_.empty()) AddLocalTable(out.bytes, local_table_, depth_);
  return out;
}

CodedFrame FrameCoder::Code(const uint8_t* now, const uint8_t* before) const {
  const BufferPool<Scratch>::Pointer scratch = scratch_.Take();
  return CodeAs(now, PlanWith(now, before, *scratch), *scratch);
}

CodingPlan FrameCoder::Plan(const uint8_t* now, const uint8_t* before) const {
  const BufferPool<Scratch>::Pointer scratch = scratch_.Take();
  return PlanWith(now, before, *scratch);
}

CodedFrame FrameCoder::Code(const uint8_t* now, const uint8_t* before, const CodingPlan& plan) const {
  const BufferPool<Scratch>::Pointer scratch = scratch_.Take();
  if (plan.masked) {
    scratch->masked.resize(size_t(width_) * size_t(height_));
    MaskUnchanged(now, before, width_, plan.area, uint8_t(spare_index_), scratch->masked.data());
  }
  return CodeAs(now, plan, *scratch);
}

}  // namespace kestrix::media::gif
