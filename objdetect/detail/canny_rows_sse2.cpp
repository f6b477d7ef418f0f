// SSE2 rows of the edge pass: four columns per step in single-precision
// lanes, each lane doing exactly what the scalar row does for its column
// (the differences, squares and sums are of small integers and so exact;
// the class tests are the same single-precision comparisons).
#include "objdetect/detail/image_pool_impl.h"

#if !defined(ZV_SCALAR_ONLY) && defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace objed {
namespace detail {

namespace {

// Copies four bytes through memcpy, which allows any alignment, into the low 32 bits; the other
// lanes are zero.
inline __m128i Load4Bytes(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Narrows four 32-bit lanes to bytes with a signed and then an unsigned saturating pack, so lanes
// must already hold 0..255. Writes exactly four bytes.
inline void Store4Bytes(uint8_t* p, __m128i lanes32) {
  const __m128i w = _mm_packs_epi32(lanes32, lanes32);
  const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
  std::memcpy(p, &v, 4);
}

// Bytes 0-3 of v as four 32-bit lanes.
inline __m128i Widen4(__m128i v) {
  const __m128i z = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(v, z), z);
}

// The squared magnitude and direction class of four columns from their
// neighbour values; the class as 32-bit lanes.
inline __m128i Gradient4(__m128 l, __m128 r, __m128 u, __m128 d, float* m) {
  // Clearing the sign bit gives |dx| and |dy|.
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 t = _mm_set1_ps(kTanPi8);
  const __m128 zero = _mm_setzero_ps();
  const __m128 dx = _mm_sub_ps(r, l);
  const __m128 dy = _mm_sub_ps(d, u);
  _mm_storeu_ps(m, _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)));
  const __m128 adx = _mm_and_ps(dx, absMask);
  const __m128 ady = _mm_and_ps(dy, absMask);
  // c1 holds when |dy| is below kTanPi8 times |dx|, and c4 is the reverse. c2 and c8 split the
  // rest by the sign of dx*dy and cannot both hold. With dx = dy = 0 no test holds, the class is
  // 0, and the edge row never marks it.
  const __m128i c1 = _mm_castps_si128(_mm_cmplt_ps(ady, _mm_mul_ps(t, adx)));
  const __m128i c4 = _mm_castps_si128(_mm_cmplt_ps(adx, _mm_mul_ps(t, ady)));
  const __m128 p = _mm_mul_ps(dx, dy);
  const __m128i c2 = _mm_castps_si128(_mm_cmpgt_ps(p, zero));
  const __m128i c8 = _mm_castps_si128(_mm_cmplt_ps(p, zero));
  // The first test that holds decides: 1, then 4, then 2 or 8.
  const __m128i not1 = _mm_andnot_si128(c1, _mm_set1_epi32(-1));
  // Masks the lanes where neither 1 nor 4 holds, so 2 and 8 are only set there and each lane gets
  // at most one bit.
  const __m128i not14 = _mm_andnot_si128(c4, not1);
  __m128i cls = _mm_and_si128(c1, _mm_set1_epi32(1));
  cls = _mm_or_si128(cls, _mm_and_si128(_mm_and_si128(c4, not1), _mm_set1_epi32(4)));
  cls = _mm_or_si128(cls, _mm_and_si128(_mm_and_si128(c2, not14), _mm_set1_epi32(2)));
  cls = _mm_or_si128(cls, _mm_and_si128(_mm_and_si128(c8, not14), _mm_set1_epi32(8)));
  return cls;
}

inline __m128 ToFloat(__m128i lanes32) { return _mm_cvtepi32_ps(lanes32); }

}  // namespace

// Returns the first column it left undone, from which the scalar row continues. Every load stays
// within columns 0..width - 1 because the last column read, x + 16 or x + 4, is at most width - 1.
// Example: width 40 runs columns 1..32 in sixteens and 33..36 in fours, then returns 37; the
// scalar row does 37 and 38.
int CannyGradientRowSse2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int width,
                         float* m, uint8_t* cls) {
  const __m128i z = _mm_setzero_si128();
  int x = 1;
  // Sixteen columns per iteration as four groups of four lanes.
  for (; x + 16 <= width - 1; x += 16) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mid + x - 1));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mid + x + 1));
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + x));
    // Bytes widen to 16-bit halves here and to 32-bit quarters below; group g covers columns x +
    // 4g to x + 4g + 3.
    const __m128i l16[2] = {_mm_unpacklo_epi8(l, z), _mm_unpackhi_epi8(l, z)};
    const __m128i r16[2] = {_mm_unpacklo_epi8(r, z), _mm_unpackhi_epi8(r, z)};
    const __m128i u16[2] = {_mm_unpacklo_epi8(u, z), _mm_unpackhi_epi8(u, z)};
    const __m128i d16[2] = {_mm_unpacklo_epi8(d, z), _mm_unpackhi_epi8(d, z)};
    __m128i c[4];
    for (int g = 0; g < 4; ++g) {
      const int h = g >> 1;
      const bool hi = (g & 1) != 0;
      const __m128i lg = hi ? _mm_unpackhi_epi16(l16[h], z) : _mm_unpacklo_epi16(l16[h], z);
      const __m128i rg = hi ? _mm_unpackhi_epi16(r16[h], z) : _mm_unpacklo_epi16(r16[h], z);
      const __m128i ug = hi ? _mm_unpackhi_epi16(u16[h], z) : _mm_unpacklo_epi16(u16[h], z);
      const __m128i dg = hi ? _mm_unpackhi_epi16(d16[h], z) : _mm_unpacklo_epi16(d16[h], z);
      c[g] = Gradient4(ToFloat(lg), ToFloat(rg), ToFloat(ug), ToFloat(dg), m + x + 4 * g);
    }
    // Classes are 0..8, so both packs leave them unchanged and the bytes keep the column order of
    // c[0] to c[3].
    const __m128i packed =
        _mm_packus_epi16(_mm_packs_epi32(c[0], c[1]), _mm_packs_epi32(c[2], c[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cls + x), packed);
  }
  for (; x + 4 <= width - 1; x += 4) {
    const __m128i c = Gradient4(ToFloat(Widen4(Load4Bytes(mid + x - 1))),
                                ToFloat(Widen4(Load4Bytes(mid + x + 1))),
                                ToFloat(Widen4(Load4Bytes(up + x))),
                                ToFloat(Widen4(Load4Bytes(down + x))), m + x);
    Store4Bytes(cls + x, c);
  }
  return x;
}

// Uses the same column range and return value as the gradient row; the loads reach m, mUp and
// mDown from x - 1 to x + 4.
int CannyEdgeRowSse2(const float* mUp, const float* m, const float* mDown, const uint8_t* cls,
                     int width, uint8_t* out0, uint8_t* out1, uint8_t* out2) {
  const __m128i k127 = _mm_set1_epi32(127);
  const __m128i k128 = _mm_set1_epi32(128);
  const __m128i k255 = _mm_set1_epi32(255);
  int x = 1;
  for (; x + 4 <= width - 1; x += 4) {
    // All four neighbour tests run in every lane. The class comparison below keeps only the test
    // of the lane's own class, so a lane of class 0 is never an edge.
    const __m128 v = _mm_loadu_ps(m + x);
    const __m128 cond1 =
        _mm_and_ps(_mm_cmpgt_ps(v, _mm_loadu_ps(m + x - 1)), _mm_cmpge_ps(v, _mm_loadu_ps(m + x + 1)));
    const __m128 cond2 = _mm_and_ps(_mm_cmpgt_ps(v, _mm_loadu_ps(mUp + x - 1)),
                                    _mm_cmpge_ps(v, _mm_loadu_ps(mDown + x + 1)));
    const __m128 cond4 =
        _mm_and_ps(_mm_cmpgt_ps(v, _mm_loadu_ps(mUp + x)), _mm_cmpge_ps(v, _mm_loadu_ps(mDown + x)));
    const __m128 cond8 = _mm_and_ps(_mm_cmpgt_ps(v, _mm_loadu_ps(mUp + x + 1)),
                                    _mm_cmpge_ps(v, _mm_loadu_ps(mDown + x - 1)));
    const __m128i c = Widen4(Load4Bytes(cls + x));
    const __m128i e1 = _mm_and_si128(_mm_cmpeq_epi32(c, _mm_set1_epi32(1)), _mm_castps_si128(cond1));
    const __m128i e2 = _mm_and_si128(_mm_cmpeq_epi32(c, _mm_set1_epi32(2)), _mm_castps_si128(cond2));
    const __m128i e4 = _mm_and_si128(_mm_cmpeq_epi32(c, _mm_set1_epi32(4)), _mm_castps_si128(cond4));
    const __m128i e8 = _mm_and_si128(_mm_cmpeq_epi32(c, _mm_set1_epi32(8)), _mm_castps_si128(cond8));
    if (out0) {
      const __m128i edge = _mm_or_si128(_mm_or_si128(e1, e2), _mm_or_si128(e4, e8));
      // The edge mask is all ones or zero, so the AND leaves 255 or 0.
      Store4Bytes(out0 + x, _mm_and_si128(edge, k255));
    }
    // 128, raised to 255 by the class that leads the map, lowered to 0 by
    // the class across it.
    if (out1)
      Store4Bytes(out1 + x, _mm_sub_epi32(_mm_add_epi32(k128, _mm_and_si128(e1, k127)),
                                          _mm_and_si128(e4, k128)));
    if (out2)
      Store4Bytes(out2 + x, _mm_sub_epi32(_mm_add_epi32(k128, _mm_and_si128(e2, k127)),
                                          _mm_and_si128(e8, k128)));
  }
  return x;
}

}  // namespace detail
}  // namespace objed

#else

namespace objed {
namespace detail {

// Without SSE2 both rows return 1, so the scalar rows cover every column from 1.
int CannyGradientRowSse2(const uint8_t*, const uint8_t*, const uint8_t*, int, float*, uint8_t*) {
  return 1;
}
int CannyEdgeRowSse2(const float*, const float*, const float*, const uint8_t*, int, uint8_t*,
                     uint8_t*, uint8_t*) {
  return 1;
}

}  // namespace detail
}  // namespace objed

#endif
