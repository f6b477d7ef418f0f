// Sixteen interior pixels of a three-channel 8-bit row in AVX-512 lanes, one
// lane per pixel and one vector per channel. Each pixel's neighbours come in
// by four masked-off gathers of four bytes (R G B R' at the top-left
// neighbour and B R' G' B' two bytes on, then the same in the row below),
// all inside the two pixels of each row.
#include "image/warp/detail/bilinear_avx512.h"

#include "image/warp/detail/warp_common.h"

#if ZV_WARP_HAVE_SSE2
// GCC 12 reports the deliberately undefined pass-through operand inside
// several AVX-512 intrinsics as maybe uninitialised; the lanes are never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif

namespace rax {
namespace warp {

void PrecomputeWarpColumnTermsBlocked16(float* terms, const float m[9], int count) {
  const int n = count > 0 ? count & ~15 : 0;
  for (int g = 0; g < n; g += 16) {
    float* t = terms + 3 * static_cast<int64_t>(g);
    for (int j = 0; j < 16; ++j) {
      const float u = static_cast<float>(g + j) + 0.5f;
      t[j] = u * m[0];
      t[16 + j] = u * m[3];
      t[32 + j] = u * m[6];
    }
  }
}

#if ZV_WARP_HAVE_SSE2

#define ZV_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

namespace {

ZV_AVX512 inline __m512 Byte(__m512i v, int shift) {
  return _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(v, shift), _mm512_set1_epi32(255)));
}

// (((p00 a) b + (p01 fx) b) + (p10 a) fy) + (p11 fx) fy, truncated to a byte
// with the saturation of the four-column groups' packs.
ZV_AVX512 inline __m512i Channel(__m512 p00, __m512 p01, __m512 p10, __m512 p11, __m512 a, __m512 b,
                                 __m512 fx, __m512 fy) {
  const __m512 s0 = _mm512_add_ps(_mm512_mul_ps(_mm512_mul_ps(p00, a), b),
                                  _mm512_mul_ps(_mm512_mul_ps(p01, fx), b));
  const __m512 s1 = _mm512_add_ps(s0, _mm512_mul_ps(_mm512_mul_ps(p10, a), fy));
  const __m512 v = _mm512_add_ps(s1, _mm512_mul_ps(_mm512_mul_ps(p11, fx), fy));
  const __m512i t = _mm512_cvttps_epi32(v);
  return _mm512_max_epi32(_mm512_min_epi32(t, _mm512_set1_epi32(255)), _mm512_setzero_si512());
}

}  // namespace

ZV_AVX512 bool InteriorBlock16U8C3Avx512(uint8_t* d, const float* t, float Xr, float Yr, float Qr,
                                         const uint8_t* base, int64_t stride, int32_t Ws,
                                         int32_t Hs) {
  const __m512 half = _mm512_set1_ps(0.5f);
  const __m512 r = _mm512_div_ps(_mm512_set1_ps(1.0f),
                                 _mm512_add_ps(_mm512_loadu_ps(t + 32), _mm512_set1_ps(Qr)));
  const __m512 sx =
      _mm512_sub_ps(_mm512_mul_ps(_mm512_add_ps(_mm512_loadu_ps(t), _mm512_set1_ps(Xr)), r), half);
  const __m512 sy = _mm512_sub_ps(
      _mm512_mul_ps(_mm512_add_ps(_mm512_loadu_ps(t + 16), _mm512_set1_ps(Yr)), r), half);
  // 0 <= s < 2^31 (false for NaN), then the truncations below the last
  // column and row.
  const __m512 zero = _mm512_setzero_ps(), lim = _mm512_set1_ps(2147483648.0f);
  const __mmask16 ok =
      _mm512_cmp_ps_mask(sx, zero, _CMP_GE_OQ) & _mm512_cmp_ps_mask(sy, zero, _CMP_GE_OQ) &
      _mm512_cmp_ps_mask(sx, lim, _CMP_LT_OQ) & _mm512_cmp_ps_mask(sy, lim, _CMP_LT_OQ);
  if (ok != 0xFFFF) return false;
  const __m512i ix = _mm512_cvttps_epi32(sx), iy = _mm512_cvttps_epi32(sy);
  const __mmask16 in = _mm512_cmplt_epi32_mask(ix, _mm512_set1_epi32(Ws - 1)) &
                       _mm512_cmplt_epi32_mask(iy, _mm512_set1_epi32(Hs - 1));
  if (in != 0xFFFF) return false;
  const __m512 fx = _mm512_sub_ps(sx, _mm512_cvtepi32_ps(ix));
  const __m512 fy = _mm512_sub_ps(sy, _mm512_cvtepi32_ps(iy));
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512 a = _mm512_sub_ps(one, fx), b = _mm512_sub_ps(one, fy);

  const __m512i vstride = _mm512_set1_epi32(static_cast<int32_t>(stride));
  const __m512i top = _mm512_add_epi32(_mm512_mullo_epi32(iy, vstride),
                                       _mm512_add_epi32(_mm512_add_epi32(ix, ix), ix));
  const __m512i bottom = _mm512_add_epi32(top, vstride);
  const __m512i two = _mm512_set1_epi32(2);
  const __m512i t0 = _mm512_i32gather_epi32(top, base, 1);
  const __m512i t1 = _mm512_i32gather_epi32(_mm512_add_epi32(top, two), base, 1);
  const __m512i b0 = _mm512_i32gather_epi32(bottom, base, 1);
  const __m512i b1 = _mm512_i32gather_epi32(_mm512_add_epi32(bottom, two), base, 1);

  const __m512i red = Channel(Byte(t0, 0), Byte(t0, 24), Byte(b0, 0), Byte(b0, 24), a, b, fx, fy);
  const __m512i green = Channel(Byte(t0, 8), Byte(t1, 16), Byte(b0, 8), Byte(b1, 16), a, b, fx, fy);
  const __m512i blue =
      Channel(Byte(t0, 16), Byte(t1, 24), Byte(b0, 16), Byte(b1, 24), a, b, fx, fy);
  const __m512i rgb = _mm512_or_si512(
      red, _mm512_or_si512(_mm512_slli_epi32(green, 8), _mm512_slli_epi32(blue, 16)));
  // Each pixel's three bytes, closed up: within each 128-bit lane first,
  // then the lanes' twelve bytes one after another.
  const __m512i close =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  const __m512i packed = _mm512_permutexvar_epi32(
      _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15),
      _mm512_shuffle_epi8(rgb, close));
  _mm512_mask_storeu_epi8(d, (__mmask64{1} << 48) - 1, packed);
  return true;
}

#undef ZV_AVX512

#else

bool InteriorBlock16U8C3Avx512(uint8_t*, const float*, float, float, float, const uint8_t*, int64_t,
                               int32_t, int32_t) {
  return false;
}

#endif

}  // namespace warp
}  // namespace rax
