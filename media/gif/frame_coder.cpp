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

// Rectangles of up to this many pixels are coded every way and the shortest kept; larger
// ones the way the transitions foretell and, in palettes of up to 2^kFewColoursDepth
// colours (screen recordings, where the few colours keep the coder fast), choosing
// within spans too. Of more colours that saved 1.5-3 % on video for half as much CPU
// time again.
constexpr size_t kTrialInFullPixels = 1 << 16;
constexpr int kFewColoursDepth = 5;

// The area's pixels in the order they are sent, row by row.
class AreaWalk {
 public:
  AreaWalk(int width, const Rect& area) : width_(size_t(width)), area_(area), y_(area.top), x_(area.left) {}
  bool Done() const { return y_ >= area_.bottom; }
  size_t At() const { return size_t(y_) * width_ + size_t(x_); }
  void Next() {
    if (++x_ == area_.right) x_ = area_.left, ++y_;
  }

 private:
  const size_t width_;
  const Rect area_;
  int y_, x_;
};

// In planes of the area's own size (rows as wide as the area): spans, the runs of pixels
// equal to the frame before (the rows read as one line) set to mask where they hold more
// than one colour, a run of one colour left as it is, so that it runs on into the
// changed pixels beside it; choices, what the coder may send instead for each pixel of
// spans (its own index where spans masked it, mask where it left it; the same pixel
// where it changed).
void MaskSpans(const uint8_t* now, const uint8_t* before, int width, const Rect& area, uint8_t mask, uint8_t* spans,
               uint8_t* choices) {
  size_t at = 0;  // the place in the planes
  for (AreaWalk walk(width, area); !walk.Done();) {
    const size_t start = walk.At();
    if (now[start] != before[start]) {
      spans[at] = choices[at] = now[start];
      walk.Next(), ++at;
      continue;
    }
    AreaWalk run = walk;
    size_t length = 0;
    bool colours = false;
    for (; !walk.Done() && now[walk.At()] == before[walk.At()]; walk.Next(), ++length)
      colours |= now[walk.At()] != now[start];
    for (; length > 0; run.Next(), --length, ++at) {
      const size_t i = run.At();
      spans[at] = colours ? mask : now[i];
      choices[at] = colours ? now[i] : mask;
    }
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
  return out;
}

// The scene's own colour table goes in once the coding is chosen, so that the ways of
// coding are held against each other by their image data alone.
CodedFrame FrameCoder::WithTable(CodedFrame frame) const {
  if (!frame.repeat && !local_table_.empty()) AddLocalTable(frame.bytes, local_table_, depth_);
  return frame;
}

// The unchanged pixels can be sent in several ways, none shortest on every frame: plain;
// masked, best where whole areas stay; spans of several colours masked and spans of one
// colour kept, best for a terminal's scrolled text (its background unchanged in
// scattered places); and that with the coder's choice of either where it goes on with a
// string. The shortest of those tried is kept (bench/README.md has the figures).
// The planned coding is one of them, so a lossy stage that follows the plan's strings
// gets the shortest too. scratch holds the masked frame.
CodedFrame FrameCoder::CodeShortest(const uint8_t* now, const uint8_t* before, const CodingPlan& plan,
                                    Scratch& s) const {
  CodedFrame out = CodeAs(now, plan, s);
  if (plan.repeat || !before || !diff_ || alpha_ || spare_index_ == kNoTransparency) return out;
  const int columns = plan.area.right - plan.area.left, rows = plan.area.bottom - plan.area.top;
  const size_t pixels = size_t(columns) * size_t(rows);
  const bool everyWay = pixels <= kTrialInFullPixels;
  if (!everyWay && depth_ > kFewColoursDepth) return out;
  auto keepShorter = [&](const FrameCoding& coding) {
    std::vector<uint8_t> bytes = FrameBytes(coding, s.coder);
    if (bytes.size() < out.bytes.size()) out.bytes.swap(bytes);
  };
  if (everyWay) {
    CodingPlan other = plan;
    other.masked = !plan.masked;
    other.policy = {};
    keepShorter(CodingFor(now, other, s));
  }
  s.spans.resize(pixels);
  s.choices.resize(pixels);
  MaskSpans(now, before, width_, plan.area, uint8_t(spare_index_), s.spans.data(), s.choices.data());
  const Rect area{0, 0, columns, rows};
  FrameCoding spans = CodingFor(now, plan, s);
  spans.indices = s.spans.data();
  spans.width = columns, spans.height = rows;
  spans.area = &area;
  spans.left = plan.area.left, spans.top = plan.area.top;
  spans.transparentIndex = spare_index_;
  spans.codeSize = 0;
  if (everyWay) keepShorter(spans);
  spans.alternative = s.choices.data();
  keepShorter(spans);
  return out;
}

CodedFrame FrameCoder::Code(const uint8_t* now, const uint8_t* before) const {
  const BufferPool<Scratch>::Pointer scratch = scratch_.Take();
  return WithTable(CodeShortest(now, before, PlanWith(now, before, *scratch), *scratch));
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
  return WithTable(CodeShortest(now, before, plan, *scratch));
}

}  // namespace kestrix::media::gif
