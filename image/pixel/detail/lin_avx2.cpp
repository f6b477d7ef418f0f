// AVX2 forms of the vector rows of the linear transform, chosen at run time:
// eight single-precision lanes per instruction instead of four. Each lane
// performs the same IEEE operations as the SSE2 rows and the scalar twins
// (multiply, then add, truncation, saturation), so the results are equal.
#include "image/pixel/detail/lin_kernels.h"
#include "image/core/detail/vector_level.h"

#if ZV_PIXEL_HAVE_SSE2
#include <immintrin.h>

#include <cmath>
#include <cstdint>

namespace rax {
namespace pixel {
namespace detail {

namespace {

// Eight bytes widened to eight single-precision values (exact).
__attribute__((target("avx2"), always_inline)) inline __m256 U8x8(const uint8_t* p) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

__attribute__((target("avx2"), always_inline)) inline __m256 F32x8(const uint8_t* row, int64_t i) {
  return _mm256_loadu_ps(reinterpret_cast<const float*>(row + 4 * i));
}

// (x * s + c) truncated and saturated to 0..255, as 32-bit lanes. min keeps
// its second operand for NaN lanes (255) and caps large values before the
// conversion; values below 0 (including those the conversion turns into
// 0x80000000) become 0 in the unsigned narrowing, so no lower clamp is needed.
// kBounded: the caller knows every sum is finite and below 2^31 in
// magnitude, so the conversion is exact and the narrowing alone saturates.
template <bool kBounded>
__attribute__((target("avx2"), always_inline)) inline __m256i GroupLanes(__m256 x, __m256 vs,
                                                                         __m256 vc) {
  const __m256 v = _mm256_add_ps(_mm256_mul_ps(x, vs), vc);
  if constexpr (kBounded) return _mm256_cvttps_epi32(v);
  return _mm256_cvttps_epi32(_mm256_min_ps(v, _mm256_set1_ps(255.0f)));
}

// Thirty-two lanes (elements 0-7, 8-15, 16-23, 24-31) into 32 bytes in
// element order: the packs work within 128-bit halves, the permute restores
// the order of the dwords.
__attribute__((target("avx2"), always_inline)) inline __m256i Pack32(__m256i a, __m256i b,
                                                                     __m256i c, __m256i d) {
  const __m256i w = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  return _mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

__attribute__((target("avx2"), always_inline)) inline void StoreF32x8(uint8_t* row, int64_t i,
                                                                      __m256 v) {
  _mm256_storeu_ps(reinterpret_cast<float*>(row + 4 * i), v);
}

__attribute__((target("avx2"), always_inline)) inline void Store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

}  // namespace

bool LinAvx2Available() { return rax::MachineVectorLevel() >= rax::kVectorAvx2; }

template <bool kBounded>
__attribute__((target("avx2"), always_inline)) inline int64_t GroupBlocksU8FromU8(
    uint8_t* dst, const uint8_t* src, int64_t n, float s, float c) {
  const __m256 vs = _mm256_set1_ps(s), vc = _mm256_set1_ps(c);
  int64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i r0 = GroupLanes<kBounded>(U8x8(src + i), vs, vc);
    const __m256i r1 = GroupLanes<kBounded>(U8x8(src + i + 8), vs, vc);
    const __m256i r2 = GroupLanes<kBounded>(U8x8(src + i + 16), vs, vc);
    const __m256i r3 = GroupLanes<kBounded>(U8x8(src + i + 24), vs, vc);
    Store32(dst + i, Pack32(r0, r1, r2, r3));
  }
  return i;
}

// Blocks of 32 elements, then the SSE2 row finishes the groups of four; i
// stays a multiple of four, so the groups are those of the narrower forms.
// With |s| <= 2^20 and |c| <= 2^29 (NaN fails both) a byte times s plus c
// stays below 2^29 + 2^28, so the cap before the conversion can go.
__attribute__((target("avx2"))) int64_t GroupRowU8FromU8Avx2(uint8_t* dst, const uint8_t* src,
                                                             int64_t n, float s, float c) {
  const bool bounded = std::fabs(s) <= 0x1p20f && std::fabs(c) <= 0x1p29f;
  const int64_t i = bounded ? GroupBlocksU8FromU8<true>(dst, src, n, s, c)
                            : GroupBlocksU8FromU8<false>(dst, src, n, s, c);
  return i + GroupRowU8FromU8Sse2(dst + i, src + i, n - i, s, c);
}

__attribute__((target("avx2"))) int64_t GroupRowU8FromF32Avx2(uint8_t* dst, const uint8_t* src,
                                                              int64_t n, float s, float c) {
  const __m256 vs = _mm256_set1_ps(s), vc = _mm256_set1_ps(c);
  int64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i r0 = GroupLanes<false>(F32x8(src, i), vs, vc);
    const __m256i r1 = GroupLanes<false>(F32x8(src, i + 8), vs, vc);
    const __m256i r2 = GroupLanes<false>(F32x8(src, i + 16), vs, vc);
    const __m256i r3 = GroupLanes<false>(F32x8(src, i + 24), vs, vc);
    Store32(dst + i, Pack32(r0, r1, r2, r3));
  }
  return i + GroupRowU8FromF32Sse2(dst + i, src + 4 * i, n - i, s, c);
}

__attribute__((target("avx2"))) int64_t RowF32FromU8Avx2(uint8_t* dst, const uint8_t* src,
                                                         int64_t n, float s, float b) {
  const __m256 vs = _mm256_set1_ps(s), vb = _mm256_set1_ps(b);
  int64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    // All four blocks are read before any is written.
    const __m256 x0 = U8x8(src + i), x1 = U8x8(src + i + 8);
    const __m256 x2 = U8x8(src + i + 16), x3 = U8x8(src + i + 24);
    StoreF32x8(dst, i, _mm256_add_ps(_mm256_mul_ps(x0, vs), vb));
    StoreF32x8(dst, i + 8, _mm256_add_ps(_mm256_mul_ps(x1, vs), vb));
    StoreF32x8(dst, i + 16, _mm256_add_ps(_mm256_mul_ps(x2, vs), vb));
    StoreF32x8(dst, i + 24, _mm256_add_ps(_mm256_mul_ps(x3, vs), vb));
  }
  for (; i + 8 <= n; i += 8)
    StoreF32x8(dst, i, _mm256_add_ps(_mm256_mul_ps(U8x8(src + i), vs), vb));
  return i;
}

__attribute__((target("avx2"))) int64_t RowF32FromF32Avx2(uint8_t* dst, const uint8_t* src,
                                                          int64_t n, float s, float b) {
  const __m256 vs = _mm256_set1_ps(s), vb = _mm256_set1_ps(b);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    StoreF32x8(dst, i, _mm256_add_ps(_mm256_mul_ps(F32x8(src, i), vs), vb));
  return i + RowF32FromF32Sse2(dst + 4 * i, src + 4 * i, n - i, s, b);
}

}  // namespace detail
}  // namespace pixel
}  // namespace rax

#endif  // ZV_PIXEL_HAVE_SSE2
