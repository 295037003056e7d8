// Makes an animated GIF in memory the way a host does: a square moves across eight
// frames, each mapped to an 8-colour palette, only the changed rectangle encoded.
//   animated_gif OUT.gif
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kestrix.h"

namespace {

constexpr int kWidth = 64, kHeight = 48, kFrames = 8, kDepth = 3, kColours = 8;

// Palette entries are red, green, blue and one ignored byte.
const uint8_t kPalette[kColours * 4] = {
    0, 0, 0, 0,   255, 0, 0, 0,   0, 255, 0, 0,   0, 0, 255, 0,
    255, 255, 0, 0, 255, 0, 255, 0, 0, 255, 255, 0, 255, 255, 255, 0};

// The inverse colour table gifCopy maps through: for every 15-bit colour, the nearest
// palette entry.
std::vector<uint8_t> InverseTable() {
  std::vector<uint8_t> table(32768);
  for (int c = 0; c < 32768; ++c) {
    const int r = (c >> 10) << 3, g = ((c >> 5) & 31) << 3, b = (c & 31) << 3;
    int best = 0, best_distance = 1 << 30;
    for (int i = 0; i < kColours; ++i) {
      const int dr = r - kPalette[i * 4], dg = g - kPalette[i * 4 + 1], db = b - kPalette[i * 4 + 2];
      const int distance = dr * dr + dg * dg + db * db;
      if (distance < best_distance) best = i, best_distance = distance;
    }
    table[c] = uint8_t(best);
  }
  return table;
}

// A true-colour frame, blue-green-red-alpha, bottom row first as gifCopy expects.
std::vector<uint8_t> DrawFrame(int n) {
  std::vector<uint8_t> pixels(kWidth * kHeight * 4, 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &pixels[((kHeight - 1 - y) * kWidth + x) * 4];
      const bool square = x >= n * 6 && x < n * 6 + 16 && y >= 16 && y < 32;
      p[0] = square ? 0 : 255;    // blue background, yellow square
      p[1] = square ? 255 : 0;
      p[2] = square ? 255 : 0;
      p[3] = 255;
    }
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.gif\n", argv[0]);
    return 2;
  }
  const Rect whole = {0, 0, kWidth, kHeight};
  Offscreen current{}, previous{};
  if (newOffscreen(&current, &whole) != 0 || newOffscreen(&previous, &whole) != 0) return 1;
  const std::vector<uint8_t> inverse = InverseTable();

  std::vector<uint8_t> out(4096);
  size_t used = 0;
  auto write = [&](auto&& piece) {  // grows the buffer and writes the piece again on 7
    for (;;) {
      uint8_t* at = out.data() + used;
      const int32_t result = piece(&at, out.data() + out.size());
      if (result == KX_GIF_BUFFER_FULL || result == KX_GIF_NO_ROOM) {
        out.resize(out.size() * 2);
        continue;
      }
      if (result == KX_GIF_OK) used = size_t(at - out.data());
      return result;
    }
  };

  const uint8_t comment[] = {2, 'k', 'x'};
  if (write([&](uint8_t** at, uint8_t* limit) {
        return AddGIFHeader(at, limit, kWidth, kHeight, kDepth, 0, comment, 0, kPalette, kColours);
      }) != KX_GIF_OK)
    return 1;
  for (int n = 0; n < kFrames; ++n) {
    std::vector<uint8_t> frame = DrawFrame(n);
    gifCopy(frame.data(), kWidth * 4, &current, kPalette, 0, nullptr, 0, -1, inverse.data(), 0);
    Rect changed = whole;
    if (n > 0 && !SmallestDifferentRect(&current, &previous, &changed)) changed = {0, 0, 1, 1};
    if (write([&](uint8_t** at, uint8_t* limit) {
          return EncodeGIF(at, limit, kWidth, kHeight, kDepth, 0, -1, 1, 10, 0, 0, &changed,
                           current.bits, current.rowBytes);
        }) != KX_GIF_OK)
      return 1;
    CopyOffscreens(&current, &previous);
  }
  AddGIF89aTrailer(out.data(), int32_t(used));
  ++used;
  std::free(current.bits);
  std::free(previous.bits);

  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(out.data(), 1, used, f) != used || std::fclose(f) != 0) return 1;
  std::printf("wrote %s: %d frames, %zu bytes\n", argv[1], kFrames, used);
  return 0;
}
