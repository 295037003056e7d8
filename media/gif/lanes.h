// A pixel's blue, green, red and a fourth channel as four 16-bit lanes, for the error
// diffusion: one SSE2 register where the compiler targets it, else a plain array that
// gives the same results lane by lane.
#ifndef KESTRIX_MEDIA_GIF_LANES_H
#define KESTRIX_MEDIA_GIF_LANES_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrix::media::gif {

inline constexpr int kLanes = 4;

#if defined(__SSE2__)

// The first four of the register's eight lanes; the others stay 0.
using Lanes = __m128i;

inline Lanes LanesOf(int16_t a, int16_t b, int16_t c, int16_t d) { return _mm_setr_epi16(a, b, c, d, 0, 0, 0, 0); }
inline Lanes Broadcast(int16_t v) { return LanesOf(v, v, v, v); }
inline Lanes Add(Lanes a, Lanes b) { return _mm_add_epi16(a, b); }
inline Lanes Sub(Lanes a, Lanes b) { return _mm_sub_epi16(a, b); }
inline Lanes Min(Lanes a, Lanes b) { return _mm_min_epi16(a, b); }
inline Lanes Max(Lanes a, Lanes b) { return _mm_max_epi16(a, b); }
inline Lanes And(Lanes a, Lanes b) { return _mm_and_si128(a, b); }
// All ones in each lane where a > b, else 0.
inline Lanes Greater(Lanes a, Lanes b) { return _mm_cmpgt_epi16(a, b); }
// The low 16 bits of each product.
inline Lanes Times(Lanes a, int16_t k) { return _mm_mullo_epi16(a, _mm_set1_epi16(k)); }
// (a + 2^(kBits - 1)) >> kBits, shifting in copies of the sign bit: rounded to nearest,
// halves up, in every lane the register has.
template <int kBits>
Lanes ShiftDownRounded(Lanes a) {
  return _mm_srai_epi16(_mm_add_epi16(a, _mm_set1_epi16(1 << (kBits - 1))), kBits);
}
// a >> kBits, shifting in copies of the sign bit.
template <int kBits>
Lanes ShiftDown(Lanes a) {
  return _mm_srai_epi16(a, kBits);
}
template <int kBits>
Lanes ShiftUp(Lanes a) {
  return _mm_slli_epi16(a, kBits);
}

inline Lanes LoadLanes(const int16_t* at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)); }
inline void StoreLanes(int16_t* at, Lanes v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(at), v); }

// A pixel's four bytes, each in its lane.
inline Lanes BytesToLanes(uint32_t bytes) {
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(bytes)), _mm_setzero_si128());
}

// Lanes of 0..255 back to four bytes.
inline uint32_t LanesToBytes(Lanes v) { return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v, v))); }

// Each byte's distance between a and b, without a sign: saturating subtraction both ways.
inline __m128i ByteDistances(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }

// All ones in the 16-bit lane of each of the low eight bytes whose distances to both
// others (to_one, to_other) exceed level, else 0.
inline __m128i BothDistancesOver(__m128i to_one, __m128i to_other, uint8_t level) {
  const __m128i over = _mm_subs_epu8(_mm_min_epu8(to_one, to_other), _mm_set1_epi8(char(level)));
  const __m128i zero = _mm_setzero_si128();
  return _mm_cmpgt_epi16(_mm_unpacklo_epi8(over, zero), zero);
}

// FarFromBoth for the pixels in the low bytes of at, one and other, as many as the
// register's 16-bit lanes hold (two).
inline __m128i FarFromBothInBytes(__m128i at, __m128i one, __m128i other, uint8_t level) {
  return BothDistancesOver(ByteDistances(at, one), ByteDistances(at, other), level);
}

// All ones in the lane of each of a pixel's bytes that differs from the same byte of both
// other pixels by more than level, else 0.
inline Lanes FarFromBoth(uint32_t at, uint32_t one, uint32_t other, uint8_t level) {
  return FarFromBothInBytes(_mm_cvtsi32_si128(int(at)), _mm_cvtsi32_si128(int(one)), _mm_cvtsi32_si128(int(other)),
                            level);
}

#else

struct Lanes {
  int16_t v[kLanes];
};

template <typename F>
Lanes EachLane(Lanes a, Lanes b, F f) {
  Lanes r;
  for (int i = 0; i < kLanes; ++i) r.v[i] = int16_t(f(a.v[i], b.v[i]));
  return r;
}

inline Lanes LanesOf(int16_t a, int16_t b, int16_t c, int16_t d) { return Lanes{{a, b, c, d}}; }
inline Lanes Broadcast(int16_t v) { return LanesOf(v, v, v, v); }
inline Lanes Add(Lanes a, Lanes b) { return EachLane(a, b, [](int x, int y) { return x + y; }); }
inline Lanes Sub(Lanes a, Lanes b) { return EachLane(a, b, [](int x, int y) { return x - y; }); }
inline Lanes Min(Lanes a, Lanes b) { return EachLane(a, b, [](int x, int y) { return x < y ? x : y; }); }
inline Lanes Max(Lanes a, Lanes b) { return EachLane(a, b, [](int x, int y) { return x > y ? x : y; }); }
inline Lanes And(Lanes a, Lanes b) { return EachLane(a, b, [](int x, int y) { return x & y; }); }
inline Lanes Greater(Lanes a, Lanes b) { return EachLane(a, b, [](int x, int y) { return x > y ? -1 : 0; }); }
inline Lanes Times(Lanes a, int16_t k) { return EachLane(a, a, [k](int x, int) { return x * k; }); }
template <int kBits>
Lanes ShiftDownRounded(Lanes a) {
  return EachLane(a, a, [](int x, int) { return (x + (1 << (kBits - 1))) >> kBits; });
}
template <int kBits>
Lanes ShiftDown(Lanes a) {
  return EachLane(a, a, [](int x, int) { return x >> kBits; });
}
template <int kBits>
Lanes ShiftUp(Lanes a) {
  return EachLane(a, a, [](int x, int) { return x * (1 << kBits); });
}

inline Lanes LoadLanes(const int16_t* at) {
  Lanes r;
  std::memcpy(r.v, at, sizeof r.v);
  return r;
}
inline void StoreLanes(int16_t* at, Lanes v) { std::memcpy(at, v.v, sizeof v.v); }

inline Lanes BytesToLanes(uint32_t bytes) {
  return LanesOf(int16_t(bytes & 0xFF), int16_t(bytes >> 8 & 0xFF), int16_t(bytes >> 16 & 0xFF), int16_t(bytes >> 24));
}
inline uint32_t LanesToBytes(Lanes v) {
  return uint32_t(uint8_t(v.v[0])) | uint32_t(uint8_t(v.v[1])) << 8 | uint32_t(uint8_t(v.v[2])) << 16 |
         uint32_t(uint8_t(v.v[3])) << 24;
}
inline Lanes FarFromBoth(uint32_t at, uint32_t one, uint32_t other, uint8_t level) {
  Lanes r;
  for (int i = 0; i < kLanes; ++i) {
    const int a = int(at >> 8 * i & 0xFF), b = int(one >> 8 * i & 0xFF), c = int(other >> 8 * i & 0xFF);
    r.v[i] = int16_t(std::min(std::abs(a - b), std::abs(a - c)) > level ? -1 : 0);
  }
  return r;
}

#endif

inline Lanes Clamp(Lanes v, Lanes lo, Lanes hi) { return Min(Max(v, lo), hi); }
inline Lanes Abs(Lanes v) { return Max(v, Sub(Broadcast(0), v)); }

}  // namespace kestrix::media::gif

#endif
