#include "kestrix.h"
#include "pixels/pixel_helpers.h"

namespace kx::pixels {
namespace {

// The square-pixel spellings: nothing, 1, and 1/1.
constexpr uint32_t kSquareOne = 1;
constexpr uint32_t kSquareRatio = 0x00010001;

struct Ratio {
  int64_t num;
  int64_t den;
};

// False for every spelling of a square pixel and for ratios with a zero part, which
// leave sizes as they are.
bool NonSquareRatio(uint32_t aspect, Ratio* ratio) noexcept {
  if (aspect <= kSquareOne || aspect == kSquareRatio) return false;
  ratio->num = aspect >> 16;
  ratio->den = aspect & 0xFFFF;
  return ratio->num != ratio->den && ratio->num != 0 && ratio->den != 0;
}

}  // namespace

int32_t BytesPerPixel(int16_t depth) noexcept {
  switch (depth) {
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 1;
  }
}

// The product is exact in 64 bits; the quotient truncates toward zero and only its low
// 32 bits are kept.
int32_t ScaleByAspect(uint32_t aspect, int32_t size) noexcept {
  Ratio r;
  if (!NonSquareRatio(aspect, &r)) return size;
  return int32_t(int64_t(size) * r.num / r.den);
}

int32_t UnscaleByAspect(uint32_t aspect, int32_t size) noexcept {
  Ratio r;
  if (!NonSquareRatio(aspect, &r)) return size;
  return int32_t(int64_t(size) * r.den / r.num);
}

}  // namespace kx::pixels

extern "C" {

int32_t KX_CALL DepthToPixBytes(int16_t depth) { return kx::pixels::BytesPerPixel(depth); }

int32_t KX_CALL KelPixelWidthScale(uint32_t aspect, int32_t size) {
  return kx::pixels::ScaleByAspect(aspect, size);
}

int32_t KX_CALL KelPixelWidthUnscale(uint32_t aspect, int32_t size) {
  return kx::pixels::UnscaleByAspect(aspect, size);
}

}  // extern "C"
