// Maps BGRA frames to palette indices, with or without dithering, so that what the source
// leaves unchanged stays unchanged in the indices.
//
// kDiffusion is Floyd-Steinberg error diffusion on a serpentine scan. The error is kept in
// sixteenths of a level and every share is rounded to nearest, negative ones too, with the
// last share taking what the others left, so no error passed on is lost or made up and
// smooth areas average to their true level. Where the palette is dense (entries within 16
// levels of each other) an error below two levels is not passed on: the steps there are
// not seen, and the area stays flat (and compresses) rather than carry noise that changes
// from frame to frame; nor is an error below eight levels in a channel that differs from
// both its neighbours in the row by more than eight (noise or fine detail, which hide
// dithering, and where it costs the most bytes). The error a pixel takes is held within
// two typical gaps of the palette, so it cannot build up to a far entry of another hue (a
// speck). A mapper may pass on only a share of each error (see kWholeError): less noise
// for less smoothness. Only pixels the source changed take part: a pixel equal to the one
// before keeps its previous index, and the error that reaches it is dropped.
// kOrdered adds an 8 x 8 Bayer offset, as wide as the gap between palette entries where the
// colour lies, before the nearest look-up; a colour that is itself in the palette is left
// as it is.
//
// A frame is cut into bands of fixed height, each mapped on its own (the error does not
// cross bands), so the indices are the same whatever the number of threads.
#ifndef KESTRIX_MEDIA_GIF_FRAME_MAPPER_H
#define KESTRIX_MEDIA_GIF_FRAME_MAPPER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "palette.h"
#include "palette_search.h"

namespace kestrix::media::gif {

enum class Dither { kNone, kOrdered, kDiffusion };

// The share of its error a pixel passes on under kDiffusion, in sixteenths: all of it
// is Floyd-Steinberg's own.
inline constexpr int kWholeError = 16;

// What the error diffusion reads of a palette entry, in the lanes blue, green, red and a
// spare: its colour in sixteenths of a level, half a level up as the diffusion keeps its
// levels, and the largest error it does not pass on. Plain arrays, which need no
// alignment (the 32-bit Windows heap gives less than a vector register's), read as one
// register.
struct DiffusionEntry {
  int16_t level[4];
  int16_t kept[4];
};

class FrameMapper {
 public:
  // The error of the diffusion does not cross a boundary between runs of this many rows,
  // counted from the top of the frame a call maps, and a thread maps a band of four runs
  // side by side. So a frame mapped a band at a time, by mappers of the bands' heights,
  // each a multiple of kStrandRows, gives the indices one call for the whole frame would.
  static constexpr int kStrandRows = 64;
  static constexpr int kBandRows = 4 * kStrandRows;

  // transparentIndex: the index given to transparent pixels, -1 when the rule keeps every
  // pixel opaque; otherwise past the palette's colours (palette.size() .. 255).
  // errorShare: under kDiffusion, 1 .. kWholeError.
  FrameMapper(std::vector<Rgb> palette, int width, int height, Dither dither, AlphaRule alpha, int transparentIndex,
              int errorShare = kWholeError);
  // A mapper like `like` for frames of another height, sharing its nearest-colour search
  // (which costs more to build than a small frame to map) and its threads' caches.
  FrameMapper(const FrameMapper& like, int height);
  FrameMapper(FrameMapper&&) noexcept;
  FrameMapper& operator=(FrameMapper&&) noexcept;
  ~FrameMapper();

  // A frame for MapTogether: its BGRA pixels, the frame before or null, where its
  // indices go, and a flag a row (height of them, cleared) that MapTogether sets on the
  // rows where it leaves a pixel to KeepUnchanged.
  struct Job {
    const uint8_t* bgra;
    const uint8_t* previousSource;
    uint8_t* indices;
    uint8_t* rowsLeft;
  };

  // How many frames MapTogether takes at once: as many as fill the runs one thread
  // diffuses side by side (a frame shorter than a band leaves room for others).
  int FramesAtOnce() const;

  // Maps 1 to FramesAtOnce() frames of width x height BGRA pixels to as many indices, all
  // with a frame before or all without, on the calling thread, their runs side by side.
  // A pixel the source left as it was in the frame before is given a stand-in, for
  // KeepUnchanged to give it the frame before's index once that is known: unchanged areas
  // stay unchanged, and frame differencing keeps working. The diffusion drops the error
  // that reaches such a pixel whatever its index, so frames need not wait for each other.
  // Safe to call from several threads.
  void MapTogether(const Job* jobs, int count) const;

  // Gives each pixel of the rows flagged that equals the frame before's its previous
  // index; frames of width x height pixels, a flag a row.
  static void KeepUnchanged(const uint8_t* bgra, const uint8_t* previousSource, const uint8_t* previousIndices,
                            uint8_t* indices, int width, int height, const uint8_t* rowsLeft);

 private:
  struct Frame;
  struct Workspace;
  struct IdleWorkspaces;
  std::unique_ptr<Workspace> LendWorkspace() const;
  void ReturnWorkspace(std::unique_ptr<Workspace> workspace) const;
  void MapBand(const Frame* frames, int count, int top, int bottom, Workspace& workspace) const;

  std::vector<Rgb> palette_;
  // Shared by mappers made alike; where the pooled workers' caches find it after a move.
  std::shared_ptr<const PaletteSearch> search_;
  std::vector<int> spread_;                // each entry's distance to its nearest other: dithering's reach
  int cap_ = 0;                            // kDiffusion's most error a channel takes, in sixteenths
  int error_share_;                        // kDiffusion's share of the error passed on
  std::vector<DiffusionEntry> entries_;    // kDiffusion's view of each entry
  int width_, height_;
  Dither dither_;
  AlphaRule alpha_;
  uint8_t transparent_;
  // Workspaces kept from one frame to the next, so their caches stay warm; shared by
  // mappers made alike, so that a thread mapping with several has one cache, warmed once.
  std::shared_ptr<IdleWorkspaces> idle_;
};

}  // namespace kestrix::media::gif

#endif
