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

// Floyd-Steinberg weights, in sixteenths.
constexpr int kRightWeight = 7, kBelowLeftWeight = 3, kBelowWeight = 5, kBelowRightWeight = 1;

struct Frame {
  uint8_t* source;
  ptrdiff_t sourceRowBytes;
  Offscreen& destination;

  int32_t Width() const { return destination.width; }
  int32_t Height() const { return destination.height; }
  uint8_t* SourceRow(int32_t row) const { return source + row * sourceRowBytes; }
  // The frame is turned upside down on the way.
  uint8_t* DestinationRow(int32_t row) const {
    return destination.bits + ptrdiff_t(destination.height - 1 - row) * destination.rowBytes;
  }
};

uint8_t Clamped(int value) { return uint8_t(std::clamp(value, 0, kMaxChannel)); }

uint8_t LookUp(const uint8_t* inverseTable, const uint8_t* pixel) {
  return inverseTable[InverseTableIndex(pixel[kRed], pixel[kGreen], pixel[kBlue])];
}

void MapRowPlain(const uint8_t* pixels, uint8_t* out, int32_t width, const uint8_t* inverseTable) {
  for (int32_t c = 0; c < width; ++c) out[c] = LookUp(inverseTable, pixels + c * kPixelBytes);
}

// The colour error of one pixel against the palette entry it was given.
struct ColourError {
  int blue, green, red;
  bool IsZero() const { return (blue | green | red) == 0; }
};

// Adds weight/16 of the error to one work pixel; the shift rounds a negative share
// toward minus infinity, and each channel is clamped after its own addition. Alpha
// takes no share.
void Spread(uint8_t* pixel, const ColourError& e, int weight) {
  pixel[kBlue] = Clamped(pixel[kBlue] + ((weight * e.blue) >> 4));
  pixel[kGreen] = Clamped(pixel[kGreen] + ((weight * e.green) >> 4));
  pixel[kRed] = Clamped(pixel[kRed] + ((weight * e.red) >> 4));
}

// One row with error diffusion: current holds this row's work pixels (already carrying
// the errors of the row before), below the next row's, or null on the last row.
void MapRowDithered(uint8_t* current, uint8_t* below, uint8_t* out, int32_t width,
                    const PaletteMapping& mapping) {
  for (int32_t c = 0; c < width; ++c) {
    uint8_t* pixel = current + c * kPixelBytes;
    const uint8_t index = LookUp(mapping.inverseTable, pixel);
    out[c] = index;
    const uint8_t* entry = mapping.palette + index * kEntryBytes;
    const ColourError e = {pixel[kBlue] - entry[kEntryBlue], pixel[kGreen] - entry[kEntryGreen],
                           pixel[kRed] - entry[kEntryRed]};
    if (e.IsZero()) continue;
    const bool hasRight = c < width - 1;
    if (below) Spread(below + c * kPixelBytes, e, kBelowWeight);
    if (hasRight) Spread(pixel + kPixelBytes, e, kRightWeight);
    if (below && hasRight) Spread(below + (c + 1) * kPixelBytes, e, kBelowRightWeight);
    if (below && c > 0) Spread(below + (c - 1) * kPixelBytes, e, kBelowLeftWeight);
  }
}

// The colour pass without diffusion reads the caller's pixels directly: nothing
// changes them, so no working copy is needed.
void MapColoursPlain(const Frame& frame, const PaletteMapping& mapping) {
  for (int32_t r = 0; r < frame.Height(); ++r)
    MapRowPlain(frame.SourceRow(r), frame.DestinationRow(r), frame.Width(), mapping.inverseTable);
}

// With diffusion an error only ever reaches the current and the next row, so two work
// rows stand in for a copy of the whole frame: the next row is copied from the source
// before the current one hands it any error, and the two trade places after each row.
void MapColoursDithered(const Frame& frame, const PaletteMapping& mapping, uint8_t* workRows) {
  const size_t rowBytes = size_t(frame.Width()) * kPixelBytes;
  uint8_t* current = workRows;
  uint8_t* below = workRows + rowBytes;
  std::memcpy(current, frame.SourceRow(0), rowBytes);
  for (int32_t r = 0; r < frame.Height(); ++r) {
    const bool last = r == frame.Height() - 1;
    if (!last) std::memcpy(below, frame.SourceRow(r + 1), rowBytes);
    MapRowDithered(current, last ? nullptr : below, frame.DestinationRow(r), frame.Width(), mapping);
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
      const int a = pixels[c * kPixelBytes + kAlpha];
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
      const int a = pixels[c * kPixelBytes + kAlpha];
      if (a != 0) anyAlpha = true;
      int error = a - kMaxChannel;
      if (a < kOpaqueAlpha) {
        MarkTransparent(frame, r, c, transparentIndex);
        error = a;
      }
      if (c < width - 1) SpreadAlpha(pixels + (c + 1) * kPixelBytes, error, kRightWeight);
      if (!below) continue;
      if (c > 0) SpreadAlpha(below + (c - 1) * kPixelBytes, error, kBelowLeftWeight);
      SpreadAlpha(below + c * kPixelBytes, error, kBelowWeight);
      if (c < width - 1) SpreadAlpha(below + (c + 1) * kPixelBytes, error, kBelowRightWeight);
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
    if (size_t(frame.Width()) > SIZE_MAX / (2 * kPixelBytes)) return false;
    const size_t rowBytes = size_t(frame.Width()) * kPixelBytes;
    std::unique_ptr<uint8_t[]> workRows(new (std::nothrow) uint8_t[2 * rowBytes]);
    if (!workRows) return false;
    MapColoursDithered(frame, mapping, workRows.get());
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
