// The inverse colour table: for each of the 32768 5-5-5 colours, the nearest entry of
// a palette. A GIF encoder maps every pixel through it, so it has to give exactly the
// entry a full search would: the search below is exhaustive, only its arithmetic is
// arranged so the inner loop is one add and one compare per palette entry.

#include "Pixmoor.h"

#include <cstdint>

namespace {

constexpr int kLevels = 32;  // values of a 5-bit channel

constexpr int Widen5(int v) { return (v << 3) | (v >> 2); }

}  // namespace

extern "C" int32_t HOSTLIB_CALL MakePalLookup(const uint32_t* palette, int32_t count,
                                              uint8_t* lookup) {
  if (!palette || !lookup || count < 1 || count > 256) return -1;

  // Palette entries are B,G,R,A in memory; alpha plays no part in the match.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(palette);
  auto square = [](int d) { return d * d; };

  // Blue distances for every level are reused 1024 times each, so they are tabled
  // (16 KB); red and green are folded into one partial sum per row of the table.
  uint16_t blue[kLevels][256];
  for (int v = 0; v < kLevels; ++v)
    for (int i = 0; i < count; ++i) blue[v][i] = static_cast<uint16_t>(square(p[4 * i] - Widen5(v)));

  int32_t red[256], redGreen[256];
  for (int r = 0; r < kLevels; ++r) {
    for (int i = 0; i < count; ++i) red[i] = square(p[4 * i + 2] - Widen5(r));
    for (int g = 0; g < kLevels; ++g) {
      for (int i = 0; i < count; ++i) redGreen[i] = red[i] + square(p[4 * i + 1] - Widen5(g));
      uint8_t* out = lookup + (r << 10 | g << 5);
      for (int b = 0; b < kLevels; ++b) {
        const uint16_t* db = blue[b];
        int best = 0;
        int32_t bestDistance = redGreen[0] + db[0];
        // Strictly smaller only, so a tie keeps the lower index; nothing beats an
        // exact match.
        for (int i = 1; i < count && bestDistance != 0; ++i) {
          const int32_t d = redGreen[i] + db[i];
          if (d < bestDistance) {
            bestDistance = d;
            best = i;
          }
        }
        out[b] = static_cast<uint8_t>(best);
      }
    }
  }
  return 0;
}
