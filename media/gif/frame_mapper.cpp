#include "frame_mapper.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bayer_matrix.h"
#include "gif/gif_format.h"
#include "kestrix/media/error.h"
#include "lanes.h"

namespace kestrix::media::gif {

namespace {

using kx::gif::kMaxSide;
constexpr size_t kMaxIdleWorkspaces = 16;  // one for each thread that may map at once
// A band is diffused as strands of kStrandRows rows side by side (the last may be
// shorter), on one thread.
constexpr int kStrandRows = FrameMapper::kStrandRows;
constexpr int kBandRows = FrameMapper::kBandRows;
constexpr int kStrandsAtOnce = kBandRows / kStrandRows;
constexpr int kPairLanes = 2 * kLanes;
constexpr int kErrorBits = 4;  // errors are kept in sixteenths of a level
constexpr int kErrorScale = 1 << kErrorBits;
constexpr int kMaxLevel = 255 * kErrorScale;
// Floyd-Steinberg's shares, in sixteenths: ahead, then below behind, below, below ahead.
constexpr int kAhead = 7, kBelowBehind = 3, kBelow = 5;
// How much error a pixel may take, in typical gaps between entries: on the test clips 2
// leaves (almost) no pixel 40 luma too dark and the blurred error as it was.
constexpr int kReach = 2;
// Where the chosen entry has another within kDenseSpread levels, the palette's steps
// there are hardly seen, and spreading the last level or two of error only adds noise
// that changes from frame to frame and makes the file much larger: an error below
// kDeadZone (sixteenths) is not passed on. Where the entries are further apart, every
// error is spread, so areas average to their level.
constexpr int kDenseSpread = 16;
constexpr int kDeadZone = 2 * kErrorScale;
// A channel of a pixel that differs from both its neighbours in the row by more than
// kBusyLevels lies in noise or fine detail, which hides dithering: an error below
// kBusyDeadZone (sixteenths) is not passed on there. In testsrc2's squares of noise,
// spreading every error chose among more entries than FFmpeg's diffusion does there and
// made the file larger than FFmpeg's; passing on no error in such pixels made the
// blurred error of a long mandelbrot zoom worse than FFmpeg's. This lies between.
constexpr int kBusyLevels = 8;
constexpr int kBusyDeadZone = 8 * kErrorScale;

int SquaredDistance(const Rgb& a, const Rgb& b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

// GIF sizes are 16-bit fields, and a frame's bytes must be countable in a size_t (32 bits
// on the DLL).
void CheckSize(int width, int height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
      uint64_t(width) * uint64_t(height) * 4 > std::numeric_limits<size_t>::max())
    throw Error(ErrorKind::kArgument,
                "a frame of " + std::to_string(width) + " x " + std::to_string(height) + " pixels cannot be mapped");
}

int ClampLevel(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// v * share / 16 rounded to nearest (halves up), for negative v as for positive. The
// errors are kept in 16-bit lanes, which hold every sum they meet: a level and an error
// of at most all levels, seven times a share of it.
Lanes Share(Lanes v, int16_t share) { return ShiftDownRounded<kErrorBits>(Times(v, share)); }

Lanes LevelLanes(int blue, int green, int red) { return LanesOf(int16_t(blue), int16_t(green), int16_t(red), 0); }
Lanes LevelLanes(int level) { return LevelLanes(level, level, level); }

uint32_t PixelAt(const uint8_t* bgra, int x) {
  uint32_t v;
  std::memcpy(&v, bgra + size_t(x) * 4, 4);
  return v;
}

// Which pixels are unchanged is anyone's guess from one to the next, so neither path
// branches on it: sixteen pixels at a time in SSE2 registers, the rest one by one.
void KeepUnchangedRow(const uint8_t* bgra, const uint8_t* previousSource, const uint8_t* previousIndices,
                      uint8_t* indices, size_t pixels) {
  size_t i = 0;
#if defined(__SSE2__)
  constexpr size_t kAtOnce = 16;
  for (; i + kAtOnce <= pixels; i += kAtOnce) {
    __m128i same[4];
    for (size_t q = 0; q < 4; ++q) {
      const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + (i + 4 * q) * 4));
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previousSource + (i + 4 * q) * 4));
      same[q] = _mm_cmpeq_epi32(now, before);
    }
    // All ones or zeros a pixel, narrowed to a byte a pixel.
    const __m128i keep = _mm_packs_epi16(_mm_packs_epi32(same[0], same[1]), _mm_packs_epi32(same[2], same[3]));
    if (_mm_movemask_epi8(keep) == 0) continue;
    __m128i* out = reinterpret_cast<__m128i*>(indices + i);
    const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previousIndices + i));
    _mm_storeu_si128(out, _mm_or_si128(_mm_and_si128(keep, kept), _mm_andnot_si128(keep, _mm_loadu_si128(out))));
  }
#endif
  for (; i < pixels; ++i) {
    uint32_t now, before;
    std::memcpy(&now, bgra + i * 4, 4);
    std::memcpy(&before, previousSource + i * 4, 4);
    const uint8_t keep = uint8_t(0 - uint8_t(now == before));
    indices[i] = uint8_t((previousIndices[i] & keep) | (indices[i] & ~keep));
  }
}

// What the row loops read of the mapper.
struct Context {
  const Rgb* palette;
  const int* spread;     // per entry, its distance to the nearest other: how far dithering reaches
  const DiffusionEntry* entries;
  int16_t cap;           // the most error, in sixteenths, one channel of a pixel may take
  int16_t error_share;   // of the error, in sixteenths, passed on
  int width;
  AlphaRule alpha;
  uint8_t transparent;
};

// One row of the frame, the frame before and both frames' indices, each from x = 0.
struct Row {
  const uint8_t* bgra;
  const uint8_t* previous;
  const uint8_t* previous_indices;
  uint8_t* indices;
  uint8_t* left;  // set on meeting a pixel the source left as it was
  int y;
};

bool Opaque(const AlphaRule& rule, uint8_t alpha, int x, int y) {
  switch (rule.mode) {
    case AlphaMode::kOpaque: return true;
    case AlphaMode::kThreshold: return alpha >= rule.threshold;
    case AlphaMode::kDithered: return DitheredOpaque(alpha, x, y);
  }
  return true;
}

// Sets the index of a pixel that needs no colour look-up, one the source left as it was
// or one the alpha rule makes transparent, and says whether it did.
template <bool kPrevious, bool kAlpha>
bool Settled(const Context& c, const Row& row, int x) {
  if (kPrevious && PixelAt(row.bgra, x) == PixelAt(row.previous, x)) {
    row.indices[x] = row.previous_indices[x];
    *row.left = 1;
    return true;
  }
  if (kAlpha && !Opaque(c.alpha, row.bgra[size_t(x) * 4 + 3], x, row.y)) {
    row.indices[x] = c.transparent;
    return true;
  }
  return false;
}

template <bool kPrevious, bool kAlpha>
void NearestRow(const Context& context, const Row& row, NearestCache& nearest) {
  // Copies no byte store can reach, for the compiler to keep in registers.
  const Context c = context;
  const NearestCache::Probe cache(nearest);
  for (int x = 0; x < c.width; ++x) {
    if (Settled<kPrevious, kAlpha>(c, row, x)) continue;
    const uint8_t* px = row.bgra + size_t(x) * 4;
    row.indices[x] = cache.Nearest(uint32_t(px[2]) << 16 | uint32_t(px[1]) << 8 | px[0]);
  }
}

// A colour that is itself in the palette is kept; any other is moved by the matrix's
// offset, (level + 1/2) / 64 - 1/2 of the spread of the entry nearest to it, before the
// look-up. A spread as wide as the gap between entries, where the colour lies, dithers
// between them in proportion however dense the palette is there.
template <bool kPrevious, bool kAlpha>
void OrderedRow(const Context& c, const Row& row, NearestCache& cache) {
  for (int x = 0; x < c.width; ++x) {
    if (Settled<kPrevious, kAlpha>(c, row, x)) continue;
    const uint8_t* px = row.bgra + size_t(x) * 4;
    const int r = px[2], g = px[1], b = px[0];
    const uint8_t exact = cache.Nearest(r, g, b);
    if (c.palette[exact] == Rgb{px[2], px[1], px[0]}) {
      row.indices[x] = exact;
      continue;
    }
    const int offset = (2 * BayerAt(x, row.y) + 1 - kBayerLevels) * c.spread[exact] / (2 * kBayerLevels);
    row.indices[x] = cache.Nearest(ClampLevel(r + offset), ClampLevel(g + offset), ClampLevel(b + offset));
  }
}

// A run of kStrandRows rows the diffusion works down, its errors its own: its current
// row, the errors that reached that row (here) and those it passes to the next (below),
// each one pixel wider each side than the row; and, while in a row, the shares in flight.
// Strands are paired, and a pair's errors interleaved, kLanes of each strand's a pixel
// (kPairLanes), so that one register loads or stores both.
struct Strand {
  Row row;
  int16_t* here;
  int16_t* below;
  Lanes ahead, behind, under;  // the shares for the next pixel, and for below behind and below it
  int16_t* slot;               // the slot below this pixel
};

// What the diffusion holds fixed over a row, in every lane it works in. Its levels are
// kept half a level up (kHalfLevel), the entries' too, so that a level is rounded to
// whole levels by a shift alone.
struct Bounds {
  Lanes zero, half, cap, top, busy_dead_zone;
};

constexpr int kHalfLevel = kErrorScale / 2;

// The diffusion's rule for one pixel, the same in each lane: run on a strand's four
// lanes (DiffusePixel) or on two strands' eight (DiffusePair), with its bounds set in as
// many. Its shares of the error are Floyd-Steinberg's, each rounded, the last taking what
// the others left.
struct Shares {
  Lanes ahead, below_behind, below, rest;
};

// The pixel's level with the error that reached it (here, and ahead from the pixel
// before), half a level up: the error held within the cap, the sum within the levels.
// Both clamps are taken as one, whose bounds are known before the pixel before is done.
[[gnu::always_inline]] inline Lanes ReachedLevel(Lanes pixel, Lanes here, Lanes ahead, const Bounds& k) {
  const Lanes low = Add(Max(Sub(pixel, k.cap), k.zero), k.half);
  const Lanes high = Add(Min(Add(pixel, k.cap), k.top), k.half);
  return Min(Max(Add(Add(Add(pixel, k.half), here), ahead), low), high);
}

// Floyd-Steinberg's shares of the error the chosen entry leaves (its level and dead zone
// given), of the share of it passed on; none where the error is too small to pass on:
// within the entry's dead zone, or the wider one of busy channels.
[[gnu::always_inline]] inline Shares SharesPassedOn(Lanes value, Lanes level, Lanes kept, Lanes busy,
                                                    const Bounds& k, int16_t share) {
  // The dead zone's lanes are known before the error is.
  const Lanes dead_zone = Max(kept, And(busy, k.busy_dead_zone));
  Lanes error = Sub(value, level);
  const Lanes passes = Greater(Abs(error), dead_zone);
  // A share above half is taken as the whole less the rest, whose product the lanes hold.
  if (share != kWholeError)
    error = share <= kWholeError / 2 ? Share(error, share) : Sub(error, Share(error, int16_t(kWholeError - share)));
  // A share of no error is none, so the share ahead, which the next pixel waits for, is
  // taken while the dead zone is tested.
  Shares s;
  s.ahead = And(Share(error, kAhead), passes);
  error = And(error, passes);
  s.below_behind = Share(error, kBelowBehind);
  s.below = Share(error, kBelow);
  s.rest = Sub(Sub(Sub(error, s.ahead), s.below_behind), s.below);
  return s;
}

// The pixels either side of pixel x in a row. With kEdge, x may be the first or last
// pixel, which has itself for the missing one; the pixels between take no test for it.
template <bool kEdge>
int Before(int x) {
  return kEdge && x == 0 ? x : x - 1;
}
template <bool kEdge>
int After(int x, int width) {
  return kEdge && x + 1 == width ? x : x + 1;
}

// All ones in each channel of pixel x that differs from both its neighbours in the row
// by more than kBusyLevels.
template <bool kEdge>
Lanes BusyChannels(const uint8_t* row, int x, int width) {
  return FarFromBoth(PixelAt(row, x), PixelAt(row, Before<kEdge>(x)), PixelAt(row, After<kEdge>(x, width)),
                     kBusyLevels);
}

#if defined(__SSE2__)
// Two strands in one register's eight lanes, the first's in the low four: the
// diffusion's arithmetic is the same lane by lane, done once for both, and only the
// look-ups and the loads and stores of rows are each strand's own.
struct Pair {
  __m128i ahead, behind, under;  // as a Strand's, for both
  // Both rows' pixels at x, and by how much each of their bytes differs from the pixel's
  // before it in the scan (0 at the first): each difference serves two pixels' tests of
  // busy channels.
  __m128i pixels, change_before;
};

__m128i Both(Lanes low, Lanes high) { return _mm_unpacklo_epi64(low, high); }
__m128i BothPixels(uint32_t low, uint32_t high) {
  return _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(low)), _mm_cvtsi32_si128(int(high)));
}

// The diffusion's bounds in both strands' lanes (Broadcast fills a strand's four).
Bounds PairBounds(int16_t cap) {
  return Bounds{_mm_setzero_si128(), _mm_set1_epi16(kHalfLevel), _mm_set1_epi16(cap),
                Both(LevelLanes(kMaxLevel), LevelLanes(kMaxLevel)), _mm_set1_epi16(kBusyDeadZone)};
}

// The pixels of both strands' rows at x.
__m128i PixelPair(const Strand& a, const Strand& b, int x) {
  return BothPixels(PixelAt(a.row.bgra, x), PixelAt(b.row.bgra, x));
}

// An entry whose dead zone is wider than any error, so that it passes none on: a pixel
// settled without a look-up reads it, and its strand's half of the error is then 0, as
// DiffusePixel passes on for it.
constexpr DiffusionEntry kPassesNothing = {{0, 0, 0, 0}, {INT16_MAX, INT16_MAX, INT16_MAX, INT16_MAX}};

// An entry's level and dead zone, as one register.
__m128i EntryLanes(const DiffusionEntry* entry) {
  static_assert(sizeof(DiffusionEntry) == sizeof(__m128i));
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry));
}

// DiffusePixel for strands a and b at once. The busy channels are BusyChannels': a
// byte's distances to the pixels either side are the changes before and after it in the
// scan, and the last pixel has itself after it. Without kBoth, b is a's stand-in, its half of the register unused: a pixel of it is
// settled, and neither its indices nor its errors (the pair's high lanes) are kept.
template <int kStep, bool kPrevious, bool kAlpha, bool kLast, bool kBoth>
[[gnu::always_inline]] inline void DiffusePair(const Context& c, const Bounds& k, Strand& a, Strand& b, Pair& p, int x,
                                               const NearestCache::Probe& cache) {
  const __m128i next = kLast ? p.pixels : PixelPair(a, b, x + kStep);
  const __m128i change_after = ByteDistances(p.pixels, next);
  Shares shares{k.zero, k.zero, k.zero, k.zero};
  const bool settled_a = Settled<kPrevious, kAlpha>(c, a.row, x);
  const bool settled_b = !kBoth || Settled<kPrevious, kAlpha>(c, b.row, x);
  if (!settled_a || !settled_b) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.here + size_t(x + 1) * kPairLanes));
    const __m128i pixels = ShiftUp<kErrorBits>(_mm_unpacklo_epi8(p.pixels, k.zero));
    const __m128i v = ReachedLevel(pixels, here, p.ahead, k);
    const __m128i rounded = ShiftDown<kErrorBits>(v);
    const __m128i bytes = _mm_packus_epi16(rounded, rounded);
    const DiffusionEntry* entry_a = &kPassesNothing;
    const DiffusionEntry* entry_b = &kPassesNothing;
    if (!settled_a) {
      const uint8_t index = cache.Nearest(uint32_t(_mm_cvtsi128_si32(bytes)));
      a.row.indices[x] = index;
      entry_a = &c.entries[index];
    }
    if (!settled_b) {
      const uint8_t index = cache.Nearest(uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4))));
      b.row.indices[x] = index;
      entry_b = &c.entries[index];
    }
    const __m128i lanes_a = EntryLanes(entry_a), lanes_b = EntryLanes(entry_b);
    const __m128i busy = BothDistancesOver(p.change_before, change_after, kBusyLevels);
    shares = SharesPassedOn(v, _mm_unpacklo_epi64(lanes_a, lanes_b), _mm_unpackhi_epi64(lanes_a, lanes_b), busy, k,
                            c.error_share);
  }
  p.pixels = next;
  p.change_before = change_after;
  p.ahead = shares.ahead;
  const __m128i behind = Add(p.behind, shares.below_behind);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(a.slot - kStep * kPairLanes), behind);
  p.behind = Add(p.under, shares.below);
  p.under = shares.rest;
  a.slot += kStep * kPairLanes;
}

// A row of kStrands strands (1 to 4) as one or two pairs, as DiffusedRows below makes
// one strand's; a strand without a partner has a stand-in. Each pair is written out, not
// looped over: in a loop the pairs' registers went through memory.
template <int kStep, bool kPrevious, bool kAlpha, int kStrands>
void DiffusedPairs(const Context& context, Strand* from, NearestCache& nearest) {
  constexpr bool kTwoPairs = kStrands > 2;
  constexpr bool kFirstBoth = kStrands > 1, kSecondBoth = kStrands == 4;
  // Copies no byte store can reach, for the compiler to keep in registers.
  const Context c = context;
  const NearestCache::Probe cache(nearest);
  const Bounds k = PairBounds(c.cap);
  Strand s0 = from[0], s1 = from[kFirstBoth ? 1 : 0];
  Strand s2 = from[kTwoPairs ? 2 : 0], s3 = from[kSecondBoth ? 3 : kTwoPairs ? 2 : 0];
  const int first = kStep > 0 ? 0 : c.width - 1;
  s0.slot = s0.below + size_t(first + 1) * kPairLanes;
  s2.slot = s2.below + size_t(first + 1) * kPairLanes;
  const __m128i zero = _mm_setzero_si128();
  Pair p01{zero, zero, zero, PixelPair(s0, s1, first), zero}, p23{zero, zero, zero, PixelPair(s2, s3, first), zero};
  int x = first;
  for (int i = 1; i < c.width; ++i, x += kStep) {
    DiffusePair<kStep, kPrevious, kAlpha, false, kFirstBoth>(c, k, s0, s1, p01, x, cache);
    if constexpr (kTwoPairs) DiffusePair<kStep, kPrevious, kAlpha, false, kSecondBoth>(c, k, s2, s3, p23, x, cache);
  }
  DiffusePair<kStep, kPrevious, kAlpha, true, kFirstBoth>(c, k, s0, s1, p01, x, cache);
  if constexpr (kTwoPairs) DiffusePair<kStep, kPrevious, kAlpha, true, kSecondBoth>(c, k, s2, s3, p23, x, cache);
  auto finish = [](const Strand& low, const Pair& p) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low.slot - kStep * kPairLanes), p.behind);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low.slot), p.under);
  };
  finish(s0, p01);
  if constexpr (kTwoPairs) finish(s2, p23);
}
#else
// A pixel's channels in sixteenths, in the lanes blue, green, red; its alpha is left in
// the fourth for the clamp to clear.
Lanes PixelLanes(uint32_t bgra) { return ShiftUp<kErrorBits>(BytesToLanes(bgra)); }

// One pixel of Floyd-Steinberg in the direction kStep.
//
// Where a pixel's colours lie outside the entries around them, no mix of those entries
// pays the error off, and it builds up until it reaches an entry far away, of another
// hue: a speck. So the error a pixel takes is held, channel by channel, within kReach
// typical gaps of the palette: dithering between neighbouring entries, whose errors stay
// within a gap, is left as it was.
//
// The share ahead goes to the next pixel in a register; those below are summed as they
// come, and each slot below is written once, when its last share (from the pixel after
// it) is in, so below needs no clearing. Always inlined: as a call it would pass the
// strand through memory.
template <int kStep, bool kPrevious, bool kAlpha, bool kEdge>
[[gnu::always_inline]] inline void DiffusePixel(const Context& c, const Bounds& k, Strand& s, int x,
                                                NearestCache& cache) {
  Shares shares{k.zero, k.zero, k.zero, k.zero};  // the error that reached a settled pixel is dropped
  if (!Settled<kPrevious, kAlpha>(c, s.row, x)) {
    const Lanes v =
        ReachedLevel(PixelLanes(PixelAt(s.row.bgra, x)), LoadLanes(s.here + size_t(x + 1) * kPairLanes), s.ahead, k);
    // Whole levels in the lanes blue, green, red and 0 are the bytes of 0xRRGGBB.
    const uint8_t index = cache.Nearest(LanesToBytes(ShiftDown<kErrorBits>(v)));
    s.row.indices[x] = index;
    const DiffusionEntry& entry = c.entries[index];
    shares = SharesPassedOn(v, LoadLanes(entry.level), LoadLanes(entry.kept),
                            BusyChannels<kEdge>(s.row.bgra, x, c.width), k, c.error_share);
  }
  s.ahead = shares.ahead;
  StoreLanes(s.slot - kStep * kPairLanes, Add(s.behind, shares.below_behind));
  s.behind = Add(s.under, shares.below);
  s.under = shares.rest;
  s.slot += kStep * kPairLanes;
}

// One row of each of kStrands strands, pixel by pixel in step: each pixel waits on the one
// before it, and meanwhile the processor works on the other strands' pixels.
template <int kStep, bool kPrevious, bool kAlpha, int kStrands>
void DiffusedRows(const Context& c, Strand* from, NearestCache& cache) {
  const Bounds k{Broadcast(0), Broadcast(kHalfLevel), Broadcast(c.cap), LevelLanes(kMaxLevel),
                 Broadcast(kBusyDeadZone)};
  // A copy no pointer reaches, which the compiler can keep in registers: the indices
  // written through a byte pointer could otherwise be any strand's fields.
  Strand strands[kStrands];
  std::copy(from, from + kStrands, strands);
  const int first = kStep > 0 ? 0 : c.width - 1;
  for (int n = 0; n < kStrands; ++n) {
    Strand& s = strands[n];
    s.ahead = s.behind = s.under = k.zero;
    s.slot = s.below + size_t(first + 1) * kPairLanes;
  }
  const int last = first + (c.width - 1) * kStep;
  for (int n = 0; n < kStrands; ++n) DiffusePixel<kStep, kPrevious, kAlpha, true>(c, k, strands[n], first, cache);
  for (int i = 1, x = first + kStep; i < c.width - 1; ++i, x += kStep) {
    // Unrolled, so that each strand's shares stay in registers of their own.
#pragma GCC unroll 4
    for (int n = 0; n < kStrands; ++n) DiffusePixel<kStep, kPrevious, kAlpha, false>(c, k, strands[n], x, cache);
  }
  if (last != first)
    for (int n = 0; n < kStrands; ++n) DiffusePixel<kStep, kPrevious, kAlpha, true>(c, k, strands[n], last, cache);
  for (int n = 0; n < kStrands; ++n) {
    Strand& s = strands[n];
    StoreLanes(s.slot - kStep * kPairLanes, s.behind);
    StoreLanes(s.slot, s.under);
  }
}
#endif

// Each entry's distance to its nearest other entry, rounded: 0 for a palette of one.
std::vector<int> Spreads(const std::vector<Rgb>& palette) {
  std::vector<int> spread(palette.size(), 0);
  for (size_t i = 0; i < palette.size(); ++i) {
    int nearest = std::numeric_limits<int>::max();
    for (size_t j = 0; j < palette.size(); ++j) {
      const int d = SquaredDistance(palette[i], palette[j]);
      if (d > 0) nearest = std::min(nearest, d);
    }
    if (nearest != std::numeric_limits<int>::max()) spread[i] = int(std::lround(std::sqrt(double(nearest))));
  }
  return spread;
}

// kReach typical gaps between entries (the median of each entry's gap to its nearest
// other), in sixteenths of a level; at least one level.
int DiffusionCap(const std::vector<int>& spreads) {
  std::vector<int> sorted = spreads;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  return std::max(1, kReach * sorted[sorted.size() / 2]) * kErrorScale;
}

// Each entry as the diffusion reads it.
std::vector<DiffusionEntry> DiffusionEntries(const std::vector<Rgb>& palette, const std::vector<int>& spreads) {
  static_assert(sizeof(DiffusionEntry::level) == kLanes * sizeof(int16_t));
  std::vector<DiffusionEntry> entries(palette.size());
  for (size_t i = 0; i < palette.size(); ++i) {
    const Rgb& p = palette[i];
    StoreLanes(entries[i].level,
               Add(LevelLanes(p.b * kErrorScale, p.g * kErrorScale, p.r * kErrorScale), Broadcast(kHalfLevel)));
    StoreLanes(entries[i].kept, LevelLanes((spreads[i] <= kDenseSpread ? kDeadZone : 0) - 1));
  }
  return entries;
}

// Maps one row of each of count strands (1 to kStrandsAtOnce), all rows of one parity.
using RowMapper = void (*)(const Context&, Strand* strands, int count, NearestCache&);

template <int kStep, bool kPrevious, bool kAlpha>
void DiffusedRows(const Context& c, Strand* strands, int count, NearestCache& cache) {
  static_assert(kStrandsAtOnce == 4);
#if defined(__SSE2__)
  switch (count) {
    case 4: return DiffusedPairs<kStep, kPrevious, kAlpha, 4>(c, strands, cache);
    case 3: return DiffusedPairs<kStep, kPrevious, kAlpha, 3>(c, strands, cache);
    case 2: return DiffusedPairs<kStep, kPrevious, kAlpha, 2>(c, strands, cache);
    default: return DiffusedPairs<kStep, kPrevious, kAlpha, 1>(c, strands, cache);
  }
#else
  switch (count) {
    case 4: return DiffusedRows<kStep, kPrevious, kAlpha, 4>(c, strands, cache);
    case 3: return DiffusedRows<kStep, kPrevious, kAlpha, 3>(c, strands, cache);
    case 2: return DiffusedRows<kStep, kPrevious, kAlpha, 2>(c, strands, cache);
    default: return DiffusedRows<kStep, kPrevious, kAlpha, 1>(c, strands, cache);
  }
#endif
}

template <Dither kDither, bool kPrevious, bool kAlpha>
void MapRows(const Context& c, Strand* strands, int count, NearestCache& cache) {
  if constexpr (kDither == Dither::kDiffusion) {
    if (strands[0].row.y % 2 == 0)  // serpentine: even rows rightwards, odd ones back
      return DiffusedRows<1, kPrevious, kAlpha>(c, strands, count, cache);
    return DiffusedRows<-1, kPrevious, kAlpha>(c, strands, count, cache);
  }
  for (int n = 0; n < count; ++n) {
    if constexpr (kDither == Dither::kNone) NearestRow<kPrevious, kAlpha>(c, strands[n].row, cache);
    if constexpr (kDither == Dither::kOrdered) OrderedRow<kPrevious, kAlpha>(c, strands[n].row, cache);
  }
}

// The row loop for this mapping, chosen once a frame so the loops carry no tests of it.
template <Dither kDither>
RowMapper RowMapperFor(bool previous, bool alpha) {
  if (previous) return alpha ? MapRows<kDither, true, true> : MapRows<kDither, true, false>;
  return alpha ? MapRows<kDither, false, true> : MapRows<kDither, false, false>;
}

RowMapper RowMapperFor(Dither dither, bool previous, bool alpha) {
  switch (dither) {
    case Dither::kNone: return RowMapperFor<Dither::kNone>(previous, alpha);
    case Dither::kOrdered: return RowMapperFor<Dither::kOrdered>(previous, alpha);
    case Dither::kDiffusion: break;
  }
  return RowMapperFor<Dither::kDiffusion>(previous, alpha);
}

}  // namespace

struct FrameMapper::Frame {
  const uint8_t* bgra;
  const uint8_t* previous;
  uint8_t* indices;
  uint8_t* rows_left;
  RowMapper map_rows;
};

// What a thread maps bands with: two rows of errors for each strand, with a spare pixel
// each side that takes the edges' shares, its own look-up cache and the stand-in row;
// and the thread that mapped with it last.
struct FrameMapper::Workspace {
  std::vector<int16_t> errors;
  NearestCache cache;
  std::thread::id caller;
  std::vector<uint8_t> stand_in;  // a row of indices for pixels KeepUnchanged sets
  Workspace(int width, const PaletteSearch& search)
      : errors(size_t(width + 2) * kPairLanes * 2 * (kStrandsAtOnce / 2)),
        cache(search, size_t(width) * kBandRows),
        stand_in(size_t(width), 0) {}
};

// Idle workspaces, lent to one MapTogether call at a time each; calls at once on one
// mapper each get their own.
struct FrameMapper::IdleWorkspaces {
  std::mutex mutex;
  std::vector<std::unique_ptr<Workspace>> idle;
};

FrameMapper::FrameMapper(std::vector<Rgb> palette, int width, int height, Dither dither, AlphaRule alpha,
                         int transparentIndex, int errorShare)
    : palette_(std::move(palette)),
      search_(std::make_shared<const PaletteSearch>(palette_)),
      error_share_(errorShare),
      width_(width),
      height_(height),
      dither_(dither),
      alpha_(alpha),
      transparent_(0) {
  CheckSize(width, height);
  const bool unused = transparentIndex == -1 && alpha.mode == AlphaMode::kOpaque;
  if (!unused && (transparentIndex < int(palette_.size()) || transparentIndex > 255))
    throw Error(ErrorKind::kArgument, "the transparent index must follow the palette's " +
                                          std::to_string(palette_.size()) + " colours, not be " +
                                          std::to_string(transparentIndex));
  if (!unused) transparent_ = uint8_t(transparentIndex);
  if (errorShare < 1 || errorShare > kWholeError)
    throw Error(ErrorKind::kArgument, "a diffusion passes on 1 to " + std::to_string(kWholeError) +
                                          " sixteenths of each error, not " + std::to_string(errorShare));
  if (dither_ != Dither::kNone) spread_ = Spreads(palette_);
  if (dither_ == Dither::kDiffusion) {
    cap_ = DiffusionCap(spread_);
    entries_ = DiffusionEntries(palette_, spread_);
  }
  idle_ = std::make_shared<IdleWorkspaces>();
}

FrameMapper::FrameMapper(const FrameMapper& like, int height)
    : palette_(like.palette_),
      search_(like.search_),
      spread_(like.spread_),
      cap_(like.cap_),
      error_share_(like.error_share_),
      entries_(like.entries_),
      width_(like.width_),
      height_(height),
      dither_(like.dither_),
      alpha_(like.alpha_),
      transparent_(like.transparent_),
      idle_(like.idle_) {
  CheckSize(width_, height);
}

FrameMapper::FrameMapper(FrameMapper&&) noexcept = default;
FrameMapper& FrameMapper::operator=(FrameMapper&&) noexcept = default;
FrameMapper::~FrameMapper() = default;

// The runs of a band of each frame, each its own run of errors, have their rows mapped
// in step, run by run and frame by frame within a run, so that when the last runs are
// shorter the others go on without them. Each pixel the source left as it was is given a
// stand-in index, 0, until KeepUnchanged gives it its own: read from the frame's own
// indices, a buffer not yet written would be mapped to the system's page of zeros, and
// moved to a page of its own on the write, a fault that stops every thread of the process.
void FrameMapper::MapBand(const Frame* frames, int count, int top, int bottom, Workspace& workspace) const {
  const Context context{palette_.data(), spread_.data(), entries_.data(), int16_t(cap_),
                        int16_t(error_share_), width_, alpha_, transparent_};
  const size_t row_words = size_t(width_ + 2) * kPairLanes;
  const int runs = (bottom - top + kStrandRows - 1) / kStrandRows;
  Strand strands[kStrandsAtOnce];
  for (int n = 0; n < runs * count; ++n) {
    int16_t* pair = workspace.errors.data() + row_words * 2 * size_t(n / 2);
    strands[n].here = pair + (n % 2) * kLanes;
    strands[n].below = strands[n].here + row_words;
    if (n % 2 == 0) std::fill(pair, pair + row_words, 0);
  }
  int active = runs;
  for (int i = 0; i < std::min(kStrandRows, bottom - top); ++i) {
    while (top + (active - 1) * kStrandRows + i >= bottom) --active;
    for (int run = 0; run < active; ++run) {
      const int y = top + run * kStrandRows + i;
      const size_t at = size_t(y) * size_t(width_);
      for (int k = 0; k < count; ++k) {
        const Frame& f = frames[k];
        strands[run * count + k].row = Row{f.bgra + at * 4, f.previous ? f.previous + at * 4 : nullptr,
                                           workspace.stand_in.data(), f.indices + at, f.rows_left + y, y};
      }
    }
    frames[0].map_rows(context, strands, active * count, workspace.cache);
    for (int n = 0; n < active * count; ++n) std::swap(strands[n].here, strands[n].below);
  }
}

// A caller that maps band after band (one of a pipeline's threads) gets the workspace it
// had last: its cache is still in this processor's own cache, not another's.
std::unique_ptr<FrameMapper::Workspace> FrameMapper::LendWorkspace() const {
  std::unique_ptr<Workspace> workspace;
  const std::thread::id caller = std::this_thread::get_id();
  {
    const std::lock_guard<std::mutex> lock(idle_->mutex);
    std::vector<std::unique_ptr<Workspace>>& idle = idle_->idle;
    const auto own = std::find_if(idle.begin(), idle.end(), [&](const auto& w) { return w->caller == caller; });
    if (own != idle.end()) std::iter_swap(own, idle.end() - 1);
    if (!idle.empty()) {
      workspace = std::move(idle.back());
      idle.pop_back();
    }
  }
  if (!workspace) workspace = std::make_unique<Workspace>(width_, *search_);
  workspace->caller = caller;
  return workspace;
}

void FrameMapper::ReturnWorkspace(std::unique_ptr<Workspace> workspace) const {
  const std::lock_guard<std::mutex> lock(idle_->mutex);
  if (idle_->idle.size() < kMaxIdleWorkspaces) idle_->idle.push_back(std::move(workspace));
}

int FrameMapper::FramesAtOnce() const {
  const int runs = (std::min(height_, kBandRows) + kStrandRows - 1) / kStrandRows;
  return height_ > kBandRows ? 1 : kStrandsAtOnce / runs;
}

void FrameMapper::MapTogether(const Job* jobs, int count) const {
  if (count < 1 || count > FramesAtOnce())
    throw Error(ErrorKind::kArgument, "frames mapped together must be 1 to " + std::to_string(FramesAtOnce()) +
                                          ", not " + std::to_string(count));
  const bool previous = jobs[0].previousSource != nullptr;
  const RowMapper map_rows = RowMapperFor(dither_, previous, alpha_.mode != AlphaMode::kOpaque);
  Frame frames[kStrandsAtOnce];
  for (int k = 0; k < count; ++k) {
    if ((jobs[k].previousSource != nullptr) != previous)
      throw Error(ErrorKind::kArgument, "frames mapped together must all have a frame before, or none");
    frames[k] = Frame{jobs[k].bgra, jobs[k].previousSource, jobs[k].indices, jobs[k].rowsLeft, map_rows};
  }
  std::unique_ptr<Workspace> workspace = LendWorkspace();
  for (int top = 0; top < height_; top += kBandRows)
    MapBand(frames, count, top, std::min(height_, top + kBandRows), *workspace);
  ReturnWorkspace(std::move(workspace));
}

void FrameMapper::KeepUnchanged(const uint8_t* bgra, const uint8_t* previousSource, const uint8_t* previousIndices,
                                uint8_t* indices, int width, int height, const uint8_t* rowsLeft) {
  for (int y = 0; y < height; ++y)
    if (rowsLeft[y]) {
      const size_t at = size_t(y) * size_t(width);
      KeepUnchangedRow(bgra + at * 4, previousSource + at * 4, previousIndices + at, indices + at, size_t(width));
    }
}

}  // namespace kestrix::media::gif
