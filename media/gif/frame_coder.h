// The writer's frame coder: a frame of indices, given the frame before, as the bytes of
// one GIF frame (or as a repeat of the frame before), coded on any thread.
//
// Only the rectangle that changed is coded, where the options ask for it. Inside it,
// pixels equal to the frame before can be sent as the spare index, transparent, or as
// their own: a few ways of choosing them are coded and the shortest kept.
#ifndef KESTRIX_MEDIA_GIF_FRAME_CODER_H
#define KESTRIX_MEDIA_GIF_FRAME_CODER_H

#include <cstdint>
#include <vector>

#include "buffer_pool.h"
#include "gif/lzw_encoder.h"
#include "gif_pieces.h"
#include "kestrix.h"

namespace kestrix::media::gif {

// A frame as the ordered sink takes it: its coded bytes, or nothing for a repeat of the
// frame before.
struct CodedFrame {
  bool repeat = false;
  std::vector<uint8_t> bytes;
};

// How a frame is coded: not at all (a repeat), or the area as its indices stand or with
// the pixels equal to the frame before's masked as the spare index.
struct CodingPlan {
  bool repeat = false;
  Rect area{};
  bool masked = false;
  kx::gif::CoderPolicy policy;  // the coder's, for the area as planned
};

class FrameCoder {
 public:
  // depth: the header's; diff: code the changed rectangle only; alpha: the frames have
  // transparent pixels of their own (spareIndex is theirs); spareIndex: the index kept
  // back, or kNoTransparency; localTable: the entries (4 bytes each, as the header's)
  // of a colour table of depth's size that each frame carries, or empty for the header's;
  // seeThrough: the indices hold the spare index where the screen before shows through
  // (pixels kept across a change of palette), so every frame marks it transparent.
  FrameCoder(int width, int height, int depth, bool diff, bool alpha, int spareIndex,
             std::vector<uint8_t> localTable = {}, bool seeThrough = false);

  // now's indices; before: the frame before's, or null for the first. Safe to call from
  // several threads.
  CodedFrame Code(const uint8_t* now, const uint8_t* before) const;

  // How Code would code now: for a stage that changes indices inside the plan's area
  // (only where they differ from before's) and has them coded as planned. Code with a
  // plan keeps the shortest of the planned coding and the other ways Code tries;
  // CodePlanned codes as planned only, the bytes a model of the plan's strings predicts.
  CodingPlan Plan(const uint8_t* now, const uint8_t* before) const;
  CodedFrame Code(const uint8_t* now, const uint8_t* before, const CodingPlan& plan) const;
  CodedFrame CodePlanned(const uint8_t* now, const uint8_t* before, const CodingPlan& plan) const;

  // The index the masked pixels are coded as.
  int SpareIndex() const { return spare_index_; }

 private:
  // The coder's buffer, sized for its worst case, room for a masked frame and the planes
  // of the other ways of sending a frame's area: made once for each thread that codes at
  // the same time, then handed from frame to frame.
  struct Scratch {
    std::vector<uint8_t> coder;
    std::vector<uint8_t> masked;
    std::vector<uint8_t> spans, choices;
    bool masked_as_flat = false;  // the masked frame has about as few transitions as the plain one, or fewer
  };
  // The ways of sending the unchanged pixels of an area (see CodeShortest).
  enum class Way { kPlain, kMasked, kSpans, kSpansChoosing };

  CodingPlan PlanWith(const uint8_t* now, const uint8_t* before, Scratch& scratch) const;
  FrameCoding CodingFor(const uint8_t* now, const CodingPlan& plan, const Scratch& scratch) const;
  CodedFrame CodeAs(const uint8_t* now, const CodingPlan& plan, Scratch& scratch) const;
  CodedFrame WithTable(CodedFrame frame) const;
  CodedFrame CodeShortest(const uint8_t* now, const uint8_t* before, const CodingPlan& plan, Scratch& scratch,
                          bool planGiven) const;
  CodedFrame CodeBandShortest(const uint8_t* now, const uint8_t* before, const CodingPlan& plan,
                              Scratch& scratch) const;
  void MakeSpans(const uint8_t* now, const uint8_t* before, const CodingPlan& plan, int first, int last,
                 Scratch& scratch) const;
  std::vector<uint8_t> WayBytes(const uint8_t* now, const CodingPlan& plan, Way way, int first, int last,
                                Scratch& scratch) const;

  const int width_, height_, depth_;
  const bool diff_, alpha_;
  const int spare_index_;
  const std::vector<uint8_t> local_table_;
  const bool see_through_;
  mutable BufferPool<Scratch> scratch_;
};

}  // namespace kestrix::media::gif

#endif
