// The small single-pass helpers for the host's frames, palettes and samples.
#ifndef KX_PIXELS_PIXEL_HELPERS_H
#define KX_PIXELS_PIXEL_HELPERS_H

#include <cstddef>
#include <cstdint>

namespace kx::pixels {

// alpha_edge.cpp
constexpr uint8_t kEdgeAlpha = 127;
constexpr uint8_t kOpaqueAlpha = 255;
void SmoothAlphaEdge(uint8_t* pixels, ptrdiff_t row_bytes, int32_t width, int32_t height) noexcept;

// palette.cpp
void SwapRedBlue(const uint8_t* source, uint8_t* destination, int32_t count) noexcept;

// samples.cpp
void FlipSampleSigns(uint8_t* samples, uint32_t count) noexcept;
void FlipSampleSigns(uint16_t* samples, uint32_t count) noexcept;

// pixel_format.cpp
int32_t BytesPerPixel(int16_t depth) noexcept;
int32_t ScaleByAspect(uint32_t aspect, int32_t size) noexcept;
int32_t UnscaleByAspect(uint32_t aspect, int32_t size) noexcept;

}  // namespace kx::pixels

#endif
