// Rows of the fixed-point 8-bit linear transform, shared with its tests.
//
// One template serves the eleven kernels: kInt says how the whole part of
// the scale enters (0 absent, 1 the byte itself, 2 a multiply), kFrac and
// kShift whether the fraction and the shift are present, so absent terms
// cost nothing. The vector row does sixteen bytes per step in 16-bit lanes;
// the sums there never exceed 32640 before the shift and a saturated sum
// stays on the side of the exact one, so it equals the scalar rule.
#pragma once

#include <cstdint>

#include "image/pixel/detail/lin_kernels.h"

namespace rax {
namespace pixel {
namespace detail {

template <int kInt, bool kFrac, bool kShift>
inline uint8_t Fixed8uElement(uint32_t x, uint32_t i, uint32_t f, int32_t s) {
  int32_t y = 0;
  if constexpr (kInt == 1) y = static_cast<int32_t>(x);
  if constexpr (kInt == 2) y = static_cast<int32_t>(x * i);
  if constexpr (kFrac) y += static_cast<int32_t>((x * f) >> 16);
  if constexpr (kShift) y += s;
  return static_cast<uint8_t>(y < 0 ? 0 : y > 255 ? 255 : y);
}

template <int kInt, bool kFrac, bool kShift>
inline void Fixed8uRowScalar(uint8_t* dst, const uint8_t* src, int64_t from, int64_t n, uint8_t i,
                             uint16_t f, int16_t s) {
  for (int64_t k = from; k < n; ++k) dst[k] = Fixed8uElement<kInt, kFrac, kShift>(src[k], i, f, s);
}

#if ZV_PIXEL_HAVE_SSE2
template <int kInt, bool kFrac, bool kShift>
inline __m128i Fixed8uLanes(__m128i x, __m128i vi, __m128i vf, __m128i vs) {
  __m128i y = _mm_setzero_si128();
  if constexpr (kInt == 1) y = x;
  if constexpr (kInt == 2) y = _mm_mullo_epi16(x, vi);
  if constexpr (kFrac) y = _mm_add_epi16(y, _mm_mulhi_epu16(x, vf));
  if constexpr (kShift) y = _mm_adds_epi16(y, vs);
  return y;
}

// Whole blocks of sixteen; returns how many elements were done.
template <int kInt, bool kFrac, bool kShift>
inline int64_t Fixed8uRowSse2(uint8_t* dst, const uint8_t* src, int64_t n, uint8_t i, uint16_t f,
                              int16_t s) {
  const __m128i z = _mm_setzero_si128();
  const __m128i vi = _mm_set1_epi16(static_cast<int16_t>(i));
  const __m128i vf = _mm_set1_epi16(static_cast<int16_t>(f));
  const __m128i vs = _mm_set1_epi16(s);
  int64_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    const __m128i lo = Fixed8uLanes<kInt, kFrac, kShift>(_mm_unpacklo_epi8(b, z), vi, vf, vs);
    const __m128i hi = Fixed8uLanes<kInt, kFrac, kShift>(_mm_unpackhi_epi8(b, z), vi, vf, vs);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_packus_epi16(lo, hi));
  }
  return k;
}
#endif

template <int kInt, bool kFrac, bool kShift>
inline void Fixed8uRow(uint8_t* dst, const uint8_t* src, int64_t n, uint8_t i, uint16_t f,
                       int16_t s) {
  int64_t done = 0;
#if ZV_PIXEL_HAVE_SSE2
  done = Fixed8uRowSse2<kInt, kFrac, kShift>(dst, src, n, i, f, s);
#endif
  Fixed8uRowScalar<kInt, kFrac, kShift>(dst, src, done, n, i, f, s);
}

}  // namespace detail
}  // namespace pixel
}  // namespace rax
