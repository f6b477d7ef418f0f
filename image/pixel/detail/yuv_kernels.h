// Rows of the NV21 to RGB conversion, shared with its tests. One call
// converts a pair of luma rows with the chroma row that serves them.
//
// The offsets depend on V and U alone, so they are tabulated once per call:
// the truncated red and blue offsets, and the two double products of the
// green one, whose sum is truncated per block exactly as computing it there
// would. The vector row takes the offsets from the same tables and only
// does the additions, the saturation and the interleaving.
#pragma once

#include <cstdint>

#include "image/pixel/detail/lin_kernels.h"  // ZV_PIXEL_HAVE_SSE2

namespace rax {
namespace pixel {
namespace detail {

struct YuvTables {
  int red[256], blue[256];
  double greenV[256], greenU[256];
  uint8_t clamp[768];  // Y plus an offset lies in -221..475
};

inline void InitYuvTables(YuvTables* t) {
  for (int k = 0; k < 256; ++k) {
    const int c = k - 128;
    t->red[k] = static_cast<int>(1.370705 * c);
    t->blue[k] = static_cast<int>(1.732446 * c);
    t->greenV[k] = 0.698001 * c;
    t->greenU[k] = 0.337633 * c;
  }
  for (int k = 0; k < 768; ++k)
    t->clamp[k] = static_cast<uint8_t>(k < 256 ? 0 : k > 511 ? 255 : k - 256);
}

inline int GreenOffset(const YuvTables& t, uint8_t v, uint8_t u) {
  return static_cast<int>(t.greenV[v] + t.greenU[u]);
}

// Chroma blocks [from, cw) of one block row: luma rows y0, y1 into RGB rows
// d0, d1.
inline void YuvBlockRowScalar(const YuvTables& t, uint8_t* d0, uint8_t* d1, const uint8_t* y0,
                              const uint8_t* y1, const uint8_t* c, int64_t from, int64_t cw) {
  const uint8_t* sat = t.clamp + 256;
  for (int64_t i = from; i < cw; ++i) {
    const uint8_t v = c[2 * i], u = c[2 * i + 1];
    const int r = t.red[v], g = GreenOffset(t, v, u), b = t.blue[u];
    for (int k = 0; k < 2; ++k) {
      const int64_t x = 2 * i + k;
      const int ya = y0[x], yb = y1[x];
      d0[3 * x] = sat[ya + r];
      d0[3 * x + 1] = sat[ya - g];
      d0[3 * x + 2] = sat[ya + b];
      d1[3 * x] = sat[yb + r];
      d1[3 * x + 1] = sat[yb - g];
      d1[3 * x + 2] = sat[yb + b];
    }
  }
}

#if ZV_PIXEL_HAVE_SSE2
// Four RGBX pixels to twelve RGB bytes in the low 12 bytes.
inline __m128i DropFourth(__m128i v) {
  const __m128i lo3 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const __m128i hi3 = _mm_set_epi32(0x00FFFFFF, 0, 0x00FFFFFF, 0);
  // Within each 64-bit half: pixel 0 at bytes 0..2, pixel 1 moved to 3..5.
  const __m128i q = _mm_or_si128(_mm_and_si128(v, lo3), _mm_srli_epi64(_mm_and_si128(v, hi3), 8));
  const __m128i low6 = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
  const __m128i high6 = _mm_set_epi32(0x0000FFFF, -1, 0, 0);
  return _mm_or_si128(_mm_and_si128(q, low6), _mm_srli_si128(_mm_and_si128(q, high6), 2));
}

// Sixteen saturated R, G and B bytes to 48 interleaved bytes at d.
inline void StoreRgb16(uint8_t* d, __m128i r, __m128i g, __m128i b) {
  const __m128i z = _mm_setzero_si128();
  const __m128i rgLo = _mm_unpacklo_epi8(r, g), rgHi = _mm_unpackhi_epi8(r, g);
  const __m128i bzLo = _mm_unpacklo_epi8(b, z), bzHi = _mm_unpackhi_epi8(b, z);
  const __m128i p0 = DropFourth(_mm_unpacklo_epi16(rgLo, bzLo));
  const __m128i p1 = DropFourth(_mm_unpackhi_epi16(rgLo, bzLo));
  const __m128i p2 = DropFourth(_mm_unpacklo_epi16(rgHi, bzHi));
  const __m128i p3 = DropFourth(_mm_unpackhi_epi16(rgHi, bzHi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(p0, _mm_slli_si128(p1, 12)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16),
                   _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32),
                   _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));
}

inline void YuvRow16(uint8_t* d, const uint8_t* y, __m128i rLo, __m128i rHi, __m128i gLo,
                     __m128i gHi, __m128i bLo, __m128i bHi) {
  const __m128i z = _mm_setzero_si128();
  const __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i yLo = _mm_unpacklo_epi8(yy, z), yHi = _mm_unpackhi_epi8(yy, z);
  // packus saturates to 0..255, the clamp of the rule.
  StoreRgb16(d, _mm_packus_epi16(_mm_add_epi16(yLo, rLo), _mm_add_epi16(yHi, rHi)),
             _mm_packus_epi16(_mm_sub_epi16(yLo, gLo), _mm_sub_epi16(yHi, gHi)),
             _mm_packus_epi16(_mm_add_epi16(yLo, bLo), _mm_add_epi16(yHi, bHi)));
}

// Whole groups of eight chroma blocks (sixteen pixels); returns the number
// of blocks done. The offsets of up to 64 blocks are tabulated first, so the
// vector loads do not wait on the scalar stores that just wrote them.
inline int64_t YuvBlockRowSse2(const YuvTables& t, uint8_t* d0, uint8_t* d1, const uint8_t* y0,
                               const uint8_t* y1, const uint8_t* c, int64_t cw) {
  constexpr int64_t kChunk = 64;
  alignas(16) int16_t rr[kChunk], gg[kChunk], bb[kChunk];
  int64_t i = 0;
  while (i + 8 <= cw) {
    const int64_t m = (cw - i) / 8 * 8 < kChunk ? (cw - i) / 8 * 8 : kChunk;
    for (int64_t k = 0; k < m; ++k) {
      const uint8_t v = c[2 * (i + k)], u = c[2 * (i + k) + 1];
      rr[k] = static_cast<int16_t>(t.red[v]);
      gg[k] = static_cast<int16_t>(GreenOffset(t, v, u));
      bb[k] = static_cast<int16_t>(t.blue[u]);
    }
    for (int64_t k = 0; k < m; k += 8, i += 8) {
      const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(rr + k));
      const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(gg + k));
      const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(bb + k));
      // Each block's offsets serve two neighbouring pixels.
      const __m128i rLo = _mm_unpacklo_epi16(r, r), rHi = _mm_unpackhi_epi16(r, r);
      const __m128i gLo = _mm_unpacklo_epi16(g, g), gHi = _mm_unpackhi_epi16(g, g);
      const __m128i bLo = _mm_unpacklo_epi16(b, b), bHi = _mm_unpackhi_epi16(b, b);
      YuvRow16(d0 + 6 * i, y0 + 2 * i, rLo, rHi, gLo, gHi, bLo, bHi);
      YuvRow16(d1 + 6 * i, y1 + 2 * i, rLo, rHi, gLo, gHi, bLo, bHi);
    }
  }
  return i;
}
#endif

inline void YuvBlockRow(const YuvTables& t, uint8_t* d0, uint8_t* d1, const uint8_t* y0,
                        const uint8_t* y1, const uint8_t* c, int64_t cw) {
  int64_t done = 0;
#if ZV_PIXEL_HAVE_SSE2
  done = YuvBlockRowSse2(t, d0, d1, y0, y1, c, cw);
#endif
  YuvBlockRowScalar(t, d0, d1, y0, y1, c, done, cw);
}

}  // namespace detail
}  // namespace pixel
}  // namespace rax
