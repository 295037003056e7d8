#include "frame_coder.h"

#include <algorithm>
#include <cstdint>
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

// Rectangles of up to this many pixels are coded every way and the shortest kept; larger
// ones the way the transitions foretell and, in palettes of up to 2^kFewColoursDepth
// colours (screen recordings, where the few colours keep the coder fast), choosing
// within spans too. Of more colours, coding every way in full saved 1.5-3 % on video for
// half as much CPU time again. There, where the transitions foretell masking but leave
// it open (the masked frame has 2-25 % more of them: mandelbrot, whose masked coding was
// 3-9 % longer than the plain one at 1920 x 1080 and 1-12 % shorter at 640 x 360), each
// way is coded over a band of rows across the middle of the area (1/kTrialBandShare of
// them) and the whole area the way that was shortest there. Up to 2 % more, masked won
// on every frame measured (with up to 1 % more the band chose worse on testsrc2); past a
// quarter more (the pan), the band saved 2.7 % of the file for 5-9 % more CPU time, over
// half of FFmpeg's. The middle: the first rows of a frame are often unlike the rest
// (testsrc2's top, mandelbrot's edge); two or three bands chose worse on the pan and
// mandelbrot at 640 x 360, bands of 8 rows here and there worse than the transitions.
constexpr size_t kTrialInFullPixels = 1 << 16;
constexpr int kFewColoursDepth = 5;
constexpr int kTrialBandShare = 32;
constexpr double kMaskedAsFlatUpTo = 1.02;

// Eight pixels to a word, a byte each (the first pixel in the lowest), every lane 0 or
// 1: runs are followed eight pixels at a time.
constexpr uint64_t kLanes = 0x0101010101010101u;
constexpr unsigned kLaneBits = 8, kWordPixels = 8;

// count pixels (up to eight) as a word, and back: a whole word in one loop of constant
// length, which compilers make one load or store.
uint64_t Word(const uint8_t* bytes, size_t count) {
  uint64_t word = 0;
  if (count == kWordPixels) {
    for (size_t i = 0; i < kWordPixels; ++i) word |= uint64_t(bytes[i]) << (kLaneBits * i);
  } else {
    for (size_t i = 0; i < count; ++i) word |= uint64_t(bytes[i]) << (kLaneBits * i);
  }
  return word;
}

void StoreWord(uint8_t* bytes, size_t count, uint64_t word) {
  if (count == kWordPixels) {
    for (size_t i = 0; i < kWordPixels; ++i) bytes[i] = uint8_t(word >> (kLaneBits * i));
  } else {
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(word >> (kLaneBits * i));
  }
}

// Each lane of marks or-ed with the marks of the lanes before it in the word that it is
// joined to (joined: a lane is joined to the one before it), then with carry (the mark
// of the lane before the word, 0 or 1) where every lane up to it is joined.
uint64_t SpreadUp(uint64_t marks, uint64_t joined, uint64_t carry) {
  uint64_t reach = joined, prefix = joined;
  for (unsigned shift = kLaneBits; shift < 64; shift *= 2) {
    marks |= (marks << shift) & reach;
    reach &= reach << shift;
    prefix &= (prefix << shift) | ((uint64_t(1) << shift) - 1);
  }
  return marks | (prefix & (carry * kLanes));
}

// The same towards the first lane: joined tells a lane joined to the one after it, carry
// is the mark of the lane after the word.
uint64_t SpreadDown(uint64_t marks, uint64_t joined, uint64_t carry) {
  uint64_t reach = joined, suffix = joined;
  for (unsigned shift = kLaneBits; shift < 64; shift *= 2) {
    marks |= (marks >> shift) & reach;
    reach &= reach >> shift;
    suffix &= (suffix >> shift) | ~(~uint64_t(0) >> shift);
  }
  return marks | (suffix & (carry * kLanes));
}

// In planes of the area's own size (rows as wide as the area): spans, the runs of pixels
// equal to the frame before (the rows read as one line) set to mask where they hold more
// than one colour, a run of one colour left as it is, so that it runs on into the
// changed pixels beside it; choices, what the coder may send instead for each pixel of
// spans (its own index where spans masked it, mask where it left it; the same pixel
// where it changed). Runs in dithered frames are short and their ends anyone's guess,
// so no loop branches on them: choices first holds a byte of marks a pixel (unchanged;
// differs from the pixel before it), and a run's change of colour is spread over the run
// eight pixels a word, up, then down, setting the planes.
void MaskSpans(const uint8_t* now, const uint8_t* before, int width, const Rect& area, uint8_t mask, uint8_t* spans,
               uint8_t* choices) {
  // The bits of the marks: unchanged; differs from the pixel before; the run has changed
  // colour up to here.
  constexpr unsigned kDiffersBit = 1, kUpBit = 2;
  const size_t n = size_t(area.right - area.left);
  size_t pixels = 0;
  uint8_t left = 0;
  for (int y = area.top; y < area.bottom && n > 0; ++y, pixels += n) {
    const size_t start = size_t(y) * size_t(width) + size_t(area.left);
    const uint8_t *own = now + start, *previous = before + start;
    uint8_t *spansRow = spans + pixels, *marks = choices + pixels;
    spansRow[0] = own[0];
    marks[0] = uint8_t((own[0] == previous[0]) | (own[0] != left) << kDiffersBit);
    for (size_t x = 1; x < n; ++x) {
      spansRow[x] = own[x];
      marks[x] = uint8_t((own[x] == previous[x]) | (own[x] != own[x - 1]) << kDiffersBit);
    }
    left = own[n - 1];
  }
  if (pixels == 0) return;
  uint64_t lastUnchanged = 0, carry = 0;
  for (size_t at = 0; at < pixels; at += kWordPixels) {
    const size_t count = std::min<size_t>(kWordPixels, pixels - at);
    const uint64_t word = Word(choices + at, count), unchanged = word & kLanes;
    const uint64_t joined = unchanged & ((unchanged << kLaneBits) | lastUnchanged);
    const uint64_t up = SpreadUp(joined & (word >> kDiffersBit), joined, carry);
    StoreWord(choices + at, count, word | up << kUpBit);
    lastUnchanged = unchanged >> (kLaneBits * (count - 1));
    carry = up >> (kLaneBits * (count - 1));
  }
  uint64_t nextUnchanged = 0;
  carry = 0;
  for (size_t at = (pixels - 1) / kWordPixels * kWordPixels;; at -= kWordPixels) {
    const size_t count = std::min<size_t>(kWordPixels, pixels - at);
    const uint64_t word = Word(choices + at, count), unchanged = word & kLanes;
    const uint64_t joined = unchanged & ((unchanged >> kLaneBits) | nextUnchanged << (kLaneBits * (count - 1)));
    const uint64_t colours = SpreadDown((word >> kUpBit) & kLanes, joined, carry);
    // Lanes of all ones where spans masks, and where choices does.
    const uint64_t maskSpans = colours * 0xFF, maskChoices = (unchanged & ~colours) * 0xFF;
    const uint64_t own = Word(spans + at, count), masks = mask * kLanes;
    StoreWord(spans + at, count, (own & ~maskSpans) | (masks & maskSpans));
    StoreWord(choices + at, count, (own & ~maskChoices) | (masks & maskChoices));
    nextUnchanged = unchanged & 1;
    carry = colours & 1;
    if (at == 0) break;
  }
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
  scratch.masked_as_flat = false;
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
    scratch.masked_as_flat = double(t.masked) <= double(t.plain) * kMaskedAsFlatUpTo;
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
  return out;
}

// The scene's own colour table goes in once the coding is chosen, so that the ways of
// coding are held against each other by their image data alone.
CodedFrame FrameCoder::WithTable(CodedFrame frame) const {
  if (!frame.repeat && !local_table_.empty()) AddLocalTable(frame.bytes, local_table_, depth_);
  return frame;
}

// The rows first to last of the plan's area (counted from its top) coded the given way;
// the spans ways read the planes MakeSpans made, the masked one the masked frame.
std::vector<uint8_t> FrameCoder::WayBytes(const uint8_t* now, const CodingPlan& plan, Way way, int first, int last,
                                          Scratch& s) const {
  CodingPlan part = plan;
  part.area.top = plan.area.top + first;
  part.area.bottom = plan.area.top + last;
  part.masked = way == Way::kMasked;
  if (part.masked != plan.masked || first != 0 || last != plan.area.bottom - plan.area.top) part.policy = {};
  FrameCoding coding = CodingFor(now, part, s);
  if (way == Way::kPlain || way == Way::kMasked) return FrameBytes(coding, s.coder);
  const int columns = plan.area.right - plan.area.left;
  const size_t skip = size_t(first) * size_t(columns);
  const Rect area{0, 0, columns, last - first};
  coding.indices = s.spans.data() + skip;
  coding.width = columns, coding.height = last - first;
  coding.area = &area;
  coding.left = plan.area.left, coding.top = part.area.top;
  coding.transparentIndex = spare_index_;
  coding.codeSize = 0;
  if (way == Way::kSpansChoosing) coding.alternative = s.choices.data() + skip;
  return FrameBytes(coding, s.coder);
}

// The planes of the spans ways for the rows first to last of the plan's area, in their
// place in planes of the whole area; the runs are taken to start at first.
void FrameCoder::MakeSpans(const uint8_t* now, const uint8_t* before, const CodingPlan& plan, int first, int last,
                           Scratch& s) const {
  const size_t columns = size_t(plan.area.right - plan.area.left);
  s.spans.resize(columns * size_t(plan.area.bottom - plan.area.top));
  s.choices.resize(s.spans.size());
  Rect rows = plan.area;
  rows.top = plan.area.top + first;
  rows.bottom = plan.area.top + last;
  const size_t skip = columns * size_t(first);
  MaskSpans(now, before, width_, rows, uint8_t(spare_index_), s.spans.data() + skip, s.choices.data() + skip);
}

// The unchanged pixels can be sent in several ways, none shortest on every frame: plain;
// masked, best where whole areas stay; spans of several colours masked and spans of one
// colour kept, best for a terminal's scrolled text (its background unchanged in
// scattered places); and that with the coder's choice of either where it goes on with a
// string. The shortest of those tried is kept (bench/README.md has the figures).
// The planned coding is one of them, so a lossy stage that follows the plan's strings
// gets the shortest too; only a plan of this coder's own (planGiven false) is judged on
// a band of rows. scratch holds the masked frame.
CodedFrame FrameCoder::CodeShortest(const uint8_t* now, const uint8_t* before, const CodingPlan& plan, Scratch& s,
                                    bool planGiven) const {
  const bool ways = !plan.repeat && before && diff_ && !alpha_ && spare_index_ != kNoTransparency;
  const int columns = plan.area.right - plan.area.left, rows = plan.area.bottom - plan.area.top;
  const size_t pixels = size_t(columns) * size_t(rows);
  const bool everyWay = pixels <= kTrialInFullPixels;
  const bool manyColours = depth_ > kFewColoursDepth;
  if (ways && !everyWay && manyColours && !planGiven && plan.masked && !s.masked_as_flat)
    return CodeBandShortest(now, before, plan, s);
  CodedFrame out = CodeAs(now, plan, s);
  if (!ways || (!everyWay && manyColours)) return out;
  auto keepShorter = [&](Way way) {
    std::vector<uint8_t> bytes = WayBytes(now, plan, way, 0, rows, s);
    if (bytes.size() < out.bytes.size()) out.bytes.swap(bytes);
  };
  if (everyWay) keepShorter(plan.masked ? Way::kPlain : Way::kMasked);
  MakeSpans(now, before, plan, 0, rows, s);
  if (everyWay) keepShorter(Way::kSpans);
  keepShorter(Way::kSpansChoosing);
  return out;
}

CodedFrame FrameCoder::CodeBandShortest(const uint8_t* now, const uint8_t* before, const CodingPlan& plan,
                                        Scratch& s) const {
  const int rows = plan.area.bottom - plan.area.top;
  const int band = std::max(1, rows / kTrialBandShare), first = (rows - band) / 2;
  MakeSpans(now, before, plan, first, first + band, s);
  Way best = Way::kPlain;
  size_t shortest = SIZE_MAX;
  for (Way way : {Way::kPlain, Way::kMasked, Way::kSpans, Way::kSpansChoosing}) {
    const size_t bytes = WayBytes(now, plan, way, first, first + band, s).size();
    if (bytes < shortest) shortest = bytes, best = way;
  }
  if (best == Way::kSpans || best == Way::kSpansChoosing) MakeSpans(now, before, plan, 0, rows, s);
  CodedFrame out;
  out.bytes = WayBytes(now, plan, best, 0, rows, s);
  return out;
}

CodedFrame FrameCoder::Code(const uint8_t* now, const uint8_t* before) const {
  const BufferPool<Scratch>::Pointer scratch = scratch_.Take();
  return WithTable(CodeShortest(now, before, PlanWith(now, before, *scratch), *scratch, false));
}

CodingPlan FrameCoder::Plan(const uint8_t* now, const uint8_t* before) const {
  const BufferPool<Scratch>::Pointer scratch = scratch_.Take();
  return PlanWith(now, before, *scratch);
}

CodedFrame FrameCoder::CodePlanned(const uint8_t* now, const uint8_t* before, const CodingPlan& plan) const {
  const BufferPool<Scratch>::Pointer scratch = scratch_.Take();
  if (plan.masked) {
    scratch->masked.resize(size_t(width_) * size_t(height_));
    MaskUnchanged(now, before, width_, plan.area, uint8_t(spare_index_), scratch->masked.data());
  }
  return WithTable(CodeAs(now, plan, *scratch));
}

CodedFrame FrameCoder::Code(const uint8_t* now, const uint8_t* before, const CodingPlan& plan) const {
  const BufferPool<Scratch>::Pointer scratch = scratch_.Take();
  if (!plan.repeat && before && diff_ && !alpha_ && spare_index_ != kNoTransparency) {
    scratch->masked.resize(size_t(width_) * size_t(height_));
    MaskUnchanged(now, before, width_, plan.area, uint8_t(spare_index_), scratch->masked.data());
  }
  return WithTable(CodeShortest(now, before, plan, *scratch, true));
}

}  // namespace kestrix::media::gif
