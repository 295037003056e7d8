// The GIF exports: each checks what it can see of its arguments, keeps every
// exception inside, and calls the writers.
#include "frame/export_guard.h"
#include "gif/frame_writer.h"
#include "gif/gif_format.h"
#include "gif/offscreen.h"
#include "gif/output_cursor.h"
#include "gif/palette_mapping.h"
#include "gif/stream_writer.h"
#include "kestrix/gif.h"

using namespace kx::gif;

namespace {

// Depths 1 to 8 pass. 0 or 9 is turned away before a depth reaches the writers, where it picks the
// pixels a byte and sizes the code space.
bool IsDepth(int32_t depth) { return depth >= kMinDepth && depth <= kMaxDepth; }

// Both the caller's variable and the position it holds must be non-null, since the exports
// dereference writePointer to build the cursor.
bool IsCursor(uint8_t** writePointer) { return writePointer && *writePointer; }

}  // namespace

extern "C" {

KX_API int32_t KX_CALL newOffscreen(Offscreen* o, const Rect* r) {
  if (!o) return 1;
  // With no rectangle the offscreen is still reset, so its null bits make the exports below skip
  // it instead of reading stale fields.
  if (!r) {
    *o = {nullptr, 0, 0, 0};
    return 1;
  }
  return NewOffscreen(*o, *r);
}

KX_API void KX_CALL compZeroPixels(Offscreen* o) {
  if (o && o->bits) ZeroPixels(*o);
}

KX_API void KX_CALL CopyOffscreens(const Offscreen* from, Offscreen* to) {
  if (from && to && from->bits && to->bits) CopyPixels(*from, *to);
}

KX_API KelBool KX_CALL CompareOffscreens(const Offscreen* a, const Offscreen* b) {
  if (!a || !b) return a == b;
  // Without bits on both sides there is nothing to compare: they match if neither has bits, or if
  // a spans no bytes by its own rowBytes or height. b's size is not consulted.
  if (!a->bits || !b->bits) return a->bits == b->bits || a->rowBytes <= 0 || a->height <= 0;
  return SamePixels(*a, *b);
}

KX_API int32_t KX_CALL SmallestDrawnRect(const Offscreen* o, int16_t background, Rect* out) {
  // Set before the scan, so out receives a defined rectangle even when a null argument or null
  // bits skip the scan.
  Rect found = kNothingFound;
  const bool any = o && o->bits && SmallestDrawnRect(*o, background, found);
  if (out) *out = found;
  return any ? 1 : 0;
}

KX_API int32_t KX_CALL SmallestDifferentRect(const Offscreen* a, const Offscreen* b, Rect* out) {
  Rect found = kNothingFound;
  const bool any = a && b && a->bits && b->bits && SmallestDifferentRect(*a, *b, found);
  if (out) *out = found;
  return any ? 1 : 0;
}

KX_API void KX_CALL gifCopy(uint8_t* source, int32_t sourceRowBytes, Offscreen* destination,
                            const uint8_t* palette, int32_t, int32_t* alphaFlag,
                            int32_t transparencyMode, int16_t transparentIndex,
                            const uint8_t* inverseTable, int32_t dither) {
  if (!source || !destination || !destination->bits || !inverseTable) return;
  // The palette is required only for dithering; without it a null one is passed on in the mapping.
  if (dither && !palette) return;
  kx::frame::Guarded([&] {
    // The index keeps only its low byte: -1 becomes 255 and 256 becomes 0. The unnamed argument
    // after palette is ignored.
    const PaletteMapping mapping = {palette,
                                    inverseTable,
                                    dither != 0,
                                    TransparencyFromMode(transparencyMode),
                                    uint8_t(transparentIndex),
                                    alphaFlag};
    MapToPalette(source, sourceRowBytes, *destination, mapping);
  });
}

KX_API int32_t KX_CALL EncodeGIF(uint8_t** writePointer, uint8_t* limit, int32_t width,
                                 int32_t height, int32_t depth, int32_t interlaced,
                                 int32_t transparentIndex, int32_t disposal, int32_t delay,
                                 int32_t left, int32_t top, const Rect* area,
                                 const uint8_t* pixels, int32_t rowBytes) {
  if (!IsCursor(writePointer) || !IsDepth(depth)) return kFailed;
  // The closing nullptr is the alternative pixels, so PixelsOf leaves the coder none.
  const FrameParams frame = {width, height,   depth, interlaced != 0, transparentIndex, disposal,
                             delay, left,     top,   area,            pixels,           rowBytes, nullptr};
  // Null pixels are accepted when the area clips to nothing: with width 10, an area from 10 to 20
  // leaves 0 columns, and PixelsOf then never forms an address.
  if (!pixels && FrameHasPixels(frame)) return kFailed;
  return kx::frame::Guarded<int32_t>(kFailed, [&] {
    OutputCursor out(*writePointer, limit);
    return WriteFrame(out, frame, kFixedPolicy);
  });
}

KX_API int32_t KX_CALL AddGIFHeader(uint8_t** writePointer, uint8_t* limit, int32_t width,
                                    int32_t height, int32_t depth, uint8_t background,
                                    const uint8_t* comment, int32_t loops,
                                    const uint8_t* palette, int32_t paletteCount) {
  if (!IsCursor(writePointer) || !IsDepth(depth)) return kFailed;
  const StreamHeader header = {width, height, depth, background, comment, loops, palette, paletteCount};
  OutputCursor out(*writePointer, limit);
  return WriteStreamHeader(out, header);
}

KX_API int32_t KX_CALL AddGIF89aTrailer(uint8_t* buffer, int32_t position) {
  // Both arguments go on as given, and the result is kOk whatever they are.
  WriteTrailer(buffer, position);
  return kOk;
}

}  // extern "C"
