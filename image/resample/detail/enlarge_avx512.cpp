// AVX-512 forms of the 8-bit bilinear enlargement kernels, chosen at run
// time: sixteen lanes of the same single-precision operations as the SSE2
// and AVX2 forms (no fused multiply-add, which would round once instead of
// twice).
#include "image/resample/detail/enlarge_rows.h"

#if ZV_RESAMPLE_SSE2
// GCC 12 reports the deliberately undefined pass-through operand inside
// several AVX-512 intrinsics as maybe uninitialised; the lanes are never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define ZV_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

namespace rax {
namespace resample {

namespace {

// Bytes of sixteen blended elements, clamped and truncated.
ZV_AVX512 inline __m128i Blend16(const float* tl, const float* tr, const float* bl, const float* br,
                                 int64_t e, __m512 vnb, __m512 vb) {
  const __m512 v =
      _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(tl + e), vnb),
                                                _mm512_mul_ps(_mm512_loadu_ps(tr + e), vnb)),
                                  _mm512_mul_ps(_mm512_loadu_ps(bl + e), vb)),
                    _mm512_mul_ps(_mm512_loadu_ps(br + e), vb));
  const __m512 clamped =
      _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(255.0f));
  return _mm512_cvtepi32_epi8(_mm512_cvttps_epi32(clamped));
}

}  // namespace

// Sixteen elements a step: their left neighbours lie within 32 floats of the
// first one (an enlargement moves less than a pixel per column), so two
// loads and a two-source permutation fetch all the left and all the right
// neighbours. A step whose neighbours spread wider ends the blocks.
ZV_AVX512 int64_t HalvesAvx512(float* hl, float* hr, const float* row, const int32_t* left, int c,
                               const float* na, const float* a, int64_t n) {
  const __m512i vc = _mm512_set1_epi32(c), span = _mm512_set1_epi32(32);
  int64_t e = 0;
  for (; e + 16 <= n; e += 16) {
    const int32_t base = left[e];
    const __m512i rel = _mm512_sub_epi32(_mm512_loadu_si512(left + e), _mm512_set1_epi32(base));
    const __m512i relRight = _mm512_add_epi32(rel, vc);
    // Unsigned comparisons: a neighbour before the first one is out as well.
    if (_mm512_cmpge_epu32_mask(rel, span) | _mm512_cmpge_epu32_mask(relRight, span)) break;
    const __m512 lo = _mm512_loadu_ps(row + base), hi = _mm512_loadu_ps(row + base + 16);
    _mm512_storeu_ps(hl + e,
                     _mm512_mul_ps(_mm512_permutex2var_ps(lo, rel, hi), _mm512_loadu_ps(na + e)));
    _mm512_storeu_ps(
        hr + e, _mm512_mul_ps(_mm512_permutex2var_ps(lo, relRight, hi), _mm512_loadu_ps(a + e)));
  }
  // The narrower kernels go a whole column at a time, so they take over at
  // a column's first element (those after it are written again, the same).
  return e - e % c;
}

ZV_AVX512 int64_t BlendRowU8Avx512(uint8_t* out, const float* tl, const float* tr, const float* bl,
                                   const float* br, float nb, float b, int64_t n) {
  const __m512 vnb = _mm512_set1_ps(nb), vb = _mm512_set1_ps(b);
  int64_t e = 0;
  for (; e + 16 <= n; e += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e), Blend16(tl, tr, bl, br, e, vnb, vb));
  return e;
}

}  // namespace resample
}  // namespace rax
#endif
