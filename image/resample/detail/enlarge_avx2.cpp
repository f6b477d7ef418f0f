// AVX2 forms of the 8-bit bilinear enlargement kernels, chosen at run time:
// eight lanes of the same single-precision operations as the SSE2 forms (no
// fused multiply-add, which would round once instead of twice).
#include "image/resample/detail/enlarge_rows.h"

#if ZV_RESAMPLE_SSE2
#include <immintrin.h>

namespace rax {
namespace resample {

namespace {

// Left neighbours i and j with their right ones: Li Ri Lj Rj.
__attribute__((target("avx2"))) inline __m128i Pairs(const float* row, const int32_t* left,
                                                     int64_t i, int64_t j) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + left[i])),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + left[j])));
}

// Bytes of eight blended elements, clamped and truncated, as 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i Blend8(const float* tl, const float* tr,
                                                      const float* bl, const float* br, int64_t e,
                                                      __m256 vnb, __m256 vb) {
  const __m256 v =
      _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(tl + e), vnb),
                                                _mm256_mul_ps(_mm256_loadu_ps(tr + e), vnb)),
                                  _mm256_mul_ps(_mm256_loadu_ps(bl + e), vb)),
                    _mm256_mul_ps(_mm256_loadu_ps(br + e), vb));
  return _mm256_cvttps_epi32(
      _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)));
}

}  // namespace

__attribute__((target("avx2"))) int64_t HalvesAvx2(float* hl, float* hr, const float* row,
                                                   const int32_t* left, int c, const float* na,
                                                   const float* a, int64_t n) {
  if (c != 1) return 0;
  int64_t e = 0;
  for (; e + 8 <= n; e += 8) {
    // Lane halves: pairs (0, 1) and (4, 5), then (2, 3) and (6, 7), so that
    // the in-lane shuffles leave the elements in order.
    const __m256 x = _mm256_castsi256_ps(
        _mm256_set_m128i(Pairs(row, left, e + 4, e + 5), Pairs(row, left, e, e + 1)));
    const __m256 y = _mm256_castsi256_ps(
        _mm256_set_m128i(Pairs(row, left, e + 6, e + 7), Pairs(row, left, e + 2, e + 3)));
    const __m256 l = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 r = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1));
    _mm256_storeu_ps(hl + e, _mm256_mul_ps(l, _mm256_loadu_ps(na + e)));
    _mm256_storeu_ps(hr + e, _mm256_mul_ps(r, _mm256_loadu_ps(a + e)));
  }
  return e;
}

__attribute__((target("avx2"))) int64_t BlendRowU8Avx2(uint8_t* out, const float* tl,
                                                       const float* tr, const float* bl,
                                                       const float* br, float nb, float b,
                                                       int64_t n) {
  const __m256 vnb = _mm256_set1_ps(nb), vb = _mm256_set1_ps(b);
  // The packs work within 128-bit lanes; the permutation puts the four
  // groups of four bytes of each lane back in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int64_t e = 0;
  for (; e + 32 <= n; e += 32) {
    const __m256i x = _mm256_packs_epi32(Blend8(tl, tr, bl, br, e, vnb, vb),
                                         Blend8(tl, tr, bl, br, e + 8, vnb, vb));
    const __m256i y = _mm256_packs_epi32(Blend8(tl, tr, bl, br, e + 16, vnb, vb),
                                         Blend8(tl, tr, bl, br, e + 24, vnb, vb));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(x, y), order));
  }
  return e;
}

}  // namespace resample
}  // namespace rax
#endif
