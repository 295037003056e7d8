#include "gif/palette_mapping.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace kx::gif {
namespace {

// True-colour pixels in memory order.
constexpr int kBlue = 0, kGreen = 1, kRed = 2, kAlpha = 3;
constexpr int kPixelBytes = 4;
// Palette entries, laid out as the stream header writes them.
constexpr int kEntryRed = 0, kEntryGreen = 1, kEntryBlue = 2;
constexpr int kEntryBytes = 4;

// Alpha below this is transparent in both threshold modes.
constexpr int kOpaqueAlpha = 128;
constexpr int kMaxChannel = 255;

// Byte offsets are ptrdiff_t throughout: a row of 600,000,000 pixels (which the frame
// store accepts) is 2.4 GB of true colour, past any 32-bit count.
constexpr ptrdiff_t PixelOffset(int32_t column) { return ptrdiff_t(column) * kPixelBytes; }

// Floyd-Steinberg weights, in sixteenths.
constexpr int kRightWeight = 7, kBelowLeftWeight = 3, kBelowWeight = 5, kBelowRightWeight = 1;

struct Frame {
  uint8_t* source;
  ptrdiff_t sourceRowBytes;
  Offscreen& destination;

  int32_t Width() const { return destination.width; }
  int32_t Height() const { return destination.height; }
  uint8_t* SourceRow(int32_t row) const { return source + ptrdiff_t(row) * sourceRowBytes; }
  // The frame is turned upside down on the way.
  uint8_t* DestinationRow(int32_t row) const {
    return destination.bits + ptrdiff_t(destination.height - 1 - row) * destination.rowBytes;
  }
};

uint8_t Clamped(int value) { return uint8_t(std::clamp(value, 0, kMaxChannel)); }

// A compare-and-select pair, not a table load: the clamp lies on the chain that runs
// from one pixel's error to the next pixel's colour, and a load is the slower of the two.
int ClampedSum(int channel, int share) { return std::clamp(channel + share, 0, kMaxChannel); }

void MapRowPlain(const uint8_t* pixels, uint8_t* out, int32_t width, const uint8_t* inverseTable) {
  for (int32_t c = 0; c < width; ++c) {
    const uint8_t* pixel = pixels + PixelOffset(c);
    out[c] = inverseTable[InverseTableIndex(pixel[kRed], pixel[kGreen], pixel[kBlue])];
  }
}

// The colour error of one pixel against the palette entry it was given.
struct ColourError {
  int blue, green, red;
};

// weight/16 of an error; the shift rounds a negative share toward minus infinity.
constexpr int Share(int error, int weight) { return (weight * error) >> 4; }

struct Shares {
  int blue = 0, green = 0, red = 0;
  Shares() = default;
  Shares(const ColourError& e, int weight)
      : blue(Share(e.blue, weight)), green(Share(e.green, weight)), red(Share(e.red, weight)) {}
};

// A work pixel while it takes its last share.
struct Pending {
  int blue = 0, green = 0, red = 0;

  static Pending Load(const uint8_t* pixel) { return {pixel[kBlue], pixel[kGreen], pixel[kRed]}; }
  // Each channel is clamped after its own addition; alpha takes no share.
  void Add(const Shares& s) {
    blue = ClampedSum(blue, s.blue);
    green = ClampedSum(green, s.green);
    red = ClampedSum(red, s.red);
  }
};

// A row's colour errors, laid out like its pixels (the alpha lane stays zero), with one
// pixel of zeros on either side: a share of zero leaves a channel as it is, so the
// row's ends need no tests when the errors are spread.
class RowErrors {
 public:
  explicit RowErrors(int16_t* lanes) : lanes_(lanes) {}
  static size_t LaneCount(int32_t width) { return (size_t(width) + 2) * kPixelBytes; }

  void Set(int32_t column, const ColourError& e) {
    int16_t* at = Column(column);
    at[kBlue] = int16_t(e.blue);
    at[kGreen] = int16_t(e.green);
    at[kRed] = int16_t(e.red);
  }
  const int16_t* Column(int32_t column) const { return lanes_ + PixelOffset(column) + kPixelBytes; }

 private:
  int16_t* Column(int32_t column) { return lanes_ + PixelOffset(column) + kPixelBytes; }
  int16_t* lanes_;
};

// The serial half of diffusion: each pixel takes the right-hand share of the one
// before it, the last a pixel gets, before it is looked up. current holds this row's
// work pixels, already carrying the errors of the row before. An exact match gives
// shares of zero, which change nothing, so no test is needed for it.
void MapRowDithered(const uint8_t* current, uint8_t* out, int32_t width, const PaletteMapping& mapping,
                    RowErrors& errors) {
  // Byte stores may alias anything: the tables are kept in locals, not re-read.
  const uint8_t* const inverseTable = mapping.inverseTable;
  const uint8_t* const palette = mapping.palette;
  Shares carry;
  for (int32_t c = 0; c < width; ++c) {
    Pending pixel = Pending::Load(current + PixelOffset(c));
    pixel.Add(carry);
    const uint8_t index = inverseTable[InverseTableIndex(pixel.red, pixel.green, pixel.blue)];
    out[c] = index;
    const uint8_t* entry = palette + index * kEntryBytes;
    const ColourError e = {pixel.blue - entry[kEntryBlue], pixel.green - entry[kEntryGreen],
                           pixel.red - entry[kEntryRed]};
    errors.Set(c, e);
    carry = Shares(e, kRightWeight);
  }
}

// The other half: a pixel of the next row takes its shares from the pixels above-left,
// above and above-right, in that order, each clamped on its own. No channel depends
// on another, so the loop runs over the row's bytes and vectorises; it reads the next
// row from the source and writes its work pixels in the same pass.
void SpreadToRowBelow(const uint8_t* source, uint8_t* below, const RowErrors& errors, int32_t width) {
  const int16_t* e = errors.Column(0);
  const ptrdiff_t count = PixelOffset(width);
  for (ptrdiff_t i = 0; i < count; ++i) {
    int value = source[i];
    value = ClampedSum(value, Share(e[i - kPixelBytes], kBelowRightWeight));
    value = ClampedSum(value, Share(e[i], kBelowWeight));
    value = ClampedSum(value, Share(e[i + kPixelBytes], kBelowLeftWeight));
    below[i] = uint8_t(value);
  }
}

// The colour pass without diffusion reads the caller's pixels directly: nothing
// changes them, so no working copy is needed.
void MapColoursPlain(const Frame& frame, const PaletteMapping& mapping) {
  for (int32_t r = 0; r < frame.Height(); ++r)
    MapRowPlain(frame.SourceRow(r), frame.DestinationRow(r), frame.Width(), mapping.inverseTable);
}

// With diffusion an error only ever reaches the current and the next row, so two work
// rows stand in for a copy of the whole frame: the next row is built from the source
// as the current one hands it its errors, and the two trade places after each row.
void MapColoursDithered(const Frame& frame, const PaletteMapping& mapping, uint8_t* workRows,
                        RowErrors& errors) {
  const size_t rowBytes = size_t(frame.Width()) * kPixelBytes;
  uint8_t* current = workRows;
  uint8_t* below = workRows + rowBytes;
  std::memcpy(current, frame.SourceRow(0), rowBytes);
  for (int32_t r = 0; r < frame.Height(); ++r) {
    MapRowDithered(current, frame.DestinationRow(r), frame.Width(), mapping, errors);
    if (r + 1 < frame.Height()) SpreadToRowBelow(frame.SourceRow(r + 1), below, errors, frame.Width());
    std::swap(current, below);
  }
}

void MarkTransparent(const Frame& frame, int32_t r, int32_t c, uint8_t index) {
  frame.DestinationRow(r)[c] = index;
}

// Returns whether any alpha was non-zero.
bool ThresholdAlpha(const Frame& frame, uint8_t transparentIndex) {
  bool anyAlpha = false;
  for (int32_t r = 0; r < frame.Height(); ++r) {
    const uint8_t* pixels = frame.SourceRow(r);
    for (int32_t c = 0; c < frame.Width(); ++c) {
      const int a = pixels[PixelOffset(c) + kAlpha];
      if (a != 0) anyAlpha = true;
      if (a < kOpaqueAlpha) MarkTransparent(frame, r, c, transparentIndex);
    }
  }
  return anyAlpha;
}

// Adds weight/16 of the alpha error to one source alpha; the division truncates
// toward zero.
void SpreadAlpha(uint8_t* pixel, int error, int weight) {
  pixel[kAlpha] = Clamped(pixel[kAlpha] + error * weight / 16);
}

// Thresholds the alpha while diffusing its error, in place in the caller's source.
// Returns whether any alpha was non-zero.
bool DitherAlpha(const Frame& frame, uint8_t transparentIndex) {
  bool anyAlpha = false;
  const int32_t width = frame.Width();
  for (int32_t r = 0; r < frame.Height(); ++r) {
    uint8_t* pixels = frame.SourceRow(r);
    uint8_t* below = r < frame.Height() - 1 ? frame.SourceRow(r + 1) : nullptr;
    for (int32_t c = 0; c < width; ++c) {
      const int a = pixels[PixelOffset(c) + kAlpha];
      if (a != 0) anyAlpha = true;
      int error = a - kMaxChannel;
      if (a < kOpaqueAlpha) {
        MarkTransparent(frame, r, c, transparentIndex);
        error = a;
      }
      if (c < width - 1) SpreadAlpha(pixels + PixelOffset(c + 1), error, kRightWeight);
      if (!below) continue;
      if (c > 0) SpreadAlpha(below + PixelOffset(c - 1), error, kBelowLeftWeight);
      SpreadAlpha(below + PixelOffset(c), error, kBelowWeight);
      if (c < width - 1) SpreadAlpha(below + PixelOffset(c + 1), error, kBelowRightWeight);
    }
  }
  return anyAlpha;
}

}  // namespace

Transparency TransparencyFromMode(int32_t mode) {
  if (mode == 1) return Transparency::kThreshold;
  if (mode == 2) return Transparency::kDitheredThreshold;
  return Transparency::kNone;
}

bool MapToPalette(uint8_t* source, int32_t sourceRowBytes, Offscreen& destination,
                  const PaletteMapping& mapping) {
  const Frame frame = {source, sourceRowBytes, destination};
  if (frame.Width() <= 0 || frame.Height() <= 0) return true;

  if (mapping.dither) {
    if (size_t(frame.Width()) > SIZE_MAX / (2 * kPixelBytes * sizeof(int16_t)) - 2) return false;
    const size_t rowBytes = size_t(frame.Width()) * kPixelBytes;
    std::unique_ptr<uint8_t[]> workRows(new (std::nothrow) uint8_t[2 * rowBytes]);
    const size_t laneCount = RowErrors::LaneCount(frame.Width());
    std::unique_ptr<int16_t[]> errorLanes(new (std::nothrow) int16_t[laneCount]());
    if (!workRows || !errorLanes) return false;
    RowErrors errors(errorLanes.get());
    MapColoursDithered(frame, mapping, workRows.get(), errors);
  } else {
    MapColoursPlain(frame, mapping);
  }

  bool anyAlpha = false;
  switch (mapping.transparency) {
    case Transparency::kNone:
      return true;
    case Transparency::kThreshold:
      anyAlpha = ThresholdAlpha(frame, mapping.transparentIndex);
      break;
    case Transparency::kDitheredThreshold:
      anyAlpha = DitherAlpha(frame, mapping.transparentIndex);
      break;
  }
  if (mapping.alphaFlag) *mapping.alphaFlag = anyAlpha ? 1 : 0;
  return true;
}

}  // namespace kx::gif
