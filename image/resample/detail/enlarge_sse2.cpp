// SSE2 forms of the 8-bit bilinear enlargement kernels. The byte store
// clamps with min and max before the truncating conversion, as the scalar
// form does.
#include "image/resample/detail/enlarge_rows.h"

#if ZV_RESAMPLE_SSE2
#include <emmintrin.h>

namespace rax {
namespace resample {

int64_t WidenRowU8Sse2(float* out, const uint8_t* in, int64_t n) {
  const __m128i z = _mm_setzero_si128();
  int64_t e = 0;
  for (; e + 16 <= n; e += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + e));
    const __m128i lo = _mm_unpacklo_epi8(v, z), hi = _mm_unpackhi_epi8(v, z);
    _mm_storeu_ps(out + e, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, z)));
    _mm_storeu_ps(out + e + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, z)));
    _mm_storeu_ps(out + e + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, z)));
    _mm_storeu_ps(out + e + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, z)));
  }
  return e;
}

int64_t HalvesSse2(float* hl, float* hr, const float* row, const int32_t* left, int c,
                   const float* na, const float* a, int64_t n) {
  int64_t e = 0;
  if (c == 1) {
    // Each left neighbour and its right one are a pair of adjacent floats.
    auto pair = [&](int64_t i) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + left[i]));
    };
    for (; e + 4 <= n; e += 4) {
      const __m128 p01 = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(e), pair(e + 1)));
      const __m128 p23 = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(e + 2), pair(e + 3)));
      const __m128 l = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 r = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
      _mm_storeu_ps(hl + e, _mm_mul_ps(l, _mm_loadu_ps(na + e)));
      _mm_storeu_ps(hr + e, _mm_mul_ps(r, _mm_loadu_ps(a + e)));
    }
  } else if (c == 3) {
    // A column at a time, four elements: the fourth belongs to the next
    // column and is written again with it.
    for (; e + 4 <= n; e += 3) {
      const float* p = row + left[e];
      _mm_storeu_ps(hl + e, _mm_mul_ps(_mm_loadu_ps(p), _mm_loadu_ps(na + e)));
      _mm_storeu_ps(hr + e, _mm_mul_ps(_mm_loadu_ps(p + 3), _mm_loadu_ps(a + e)));
    }
  }
  return e;
}

int64_t BlendRowU8Sse2(uint8_t* out, const float* tl, const float* tr, const float* bl,
                       const float* br, float nb, float b, int64_t n) {
  const __m128 vnb = _mm_set1_ps(nb), vb = _mm_set1_ps(b);
  const __m128 lo = _mm_setzero_ps(), hi = _mm_set1_ps(255.0f);
  auto blend4 = [&](int64_t e) {
    const __m128 v = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(tl + e), vnb),
                              _mm_mul_ps(_mm_loadu_ps(tr + e), vnb)),
                   _mm_mul_ps(_mm_loadu_ps(bl + e), vb)),
        _mm_mul_ps(_mm_loadu_ps(br + e), vb));
    return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, lo), hi));
  };
  int64_t e = 0;
  for (; e + 16 <= n; e += 16) {
    const __m128i x = _mm_packs_epi32(blend4(e), blend4(e + 4));
    const __m128i y = _mm_packs_epi32(blend4(e + 8), blend4(e + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e), _mm_packus_epi16(x, y));
  }
  return e;
}

}  // namespace resample
}  // namespace rax
#endif
