#include "kestrix.h"
#include "pixels/pixel_helpers.h"

namespace kx::pixels {
namespace {

constexpr int kAlphaByte = 3;
constexpr ptrdiff_t kPixelBytes = 4;

void SetRowAlpha(uint8_t* row, int32_t width, uint8_t edge, uint8_t inside) noexcept {
  row[kAlphaByte] = edge;
  for (int32_t x = 1; x < width - 1; ++x) row[kPixelBytes * x + kAlphaByte] = inside;
  if (width > 1) row[kPixelBytes * (width - 1) + kAlphaByte] = edge;
}

}  // namespace

// Only alpha bytes are written, and only inside the frame: the first and last rows and
// columns are the ring, so a frame one pixel high or wide is all ring.
void SmoothAlphaEdge(uint8_t* pixels, ptrdiff_t row_bytes, int32_t width, int32_t height) noexcept {
  if (width <= 0 || height <= 0) return;
  for (int32_t y = 0; y < height; ++y) {
    const bool ring_row = y == 0 || y == height - 1;
    SetRowAlpha(pixels + y * row_bytes, width, kEdgeAlpha, ring_row ? kEdgeAlpha : kOpaqueAlpha);
  }
}

}  // namespace kx::pixels

extern "C" void KX_CALL SmoothAlpha(uint8_t* pixels, int32_t rowBytes, int32_t width, int32_t height) {
  if (!pixels) return;
  kx::pixels::SmoothAlphaEdge(pixels, rowBytes, width, height);
}
