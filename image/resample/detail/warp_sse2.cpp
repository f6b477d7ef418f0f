// SSE2 form of the 8-bit bilinear warp. Lane by lane it performs the scalar
// kernel's operations: the same fixed-point positions, the fractions
// (p & 255) / 256 (a multiplication by 2^-8 is the same exact operation), the
// four products each left to right and summed left to right in single
// precision, then the value rounded half up as the scalar kernel's double
// sum does. The byte clamp is done by saturating packs, which agree with it
// on every value.
#include "image/resample/detail/warp_rows.h"

#if ZV_RESAMPLE_SSE2
#include <emmintrin.h>

namespace rax {
namespace resample {
namespace {

inline __m128 Widen(__m128i v) { return _mm_cvtepi32_ps(v); }

// (int)((double)v + 0.5) for values 0 <= v < 2^23, as the scalar kernel
// rounds, in single precision: the sum v + 0.5 is exact in double, so the
// result is floor(v + 0.5) = t + (v - t >= 0.5) with t = trunc(v), and
// v - t is exact in single precision. Bilinear values of bytes are sums of
// non-negative products below 256.
inline __m128i RoundHalfUp(__m128 v) {
  const __m128i t = _mm_cvttps_epi32(v);
  const __m128 frac = _mm_sub_ps(v, _mm_cvtepi32_ps(t));
  return _mm_sub_epi32(t, _mm_castps_si128(_mm_cmpge_ps(frac, _mm_set1_ps(0.5f))));
}

inline __m128 BlendPs(__m128 tl, __m128 tr, __m128 bl, __m128 br, __m128 fx, __m128 nfx,
                      __m128 fy, __m128 nfy) {
  const __m128 a = _mm_mul_ps(_mm_mul_ps(tl, nfx), nfy);
  const __m128 b = _mm_mul_ps(_mm_mul_ps(tr, fx), nfy);
  const __m128 c = _mm_mul_ps(_mm_mul_ps(bl, nfx), fy);
  const __m128 d = _mm_mul_ps(_mm_mul_ps(br, fx), fy);
  return _mm_add_ps(_mm_add_ps(_mm_add_ps(a, b), c), d);
}

// Lane j of w in all four lanes.
inline __m128 Lane(__m128 w, int j) {
  switch (j) {
    case 0: return _mm_shuffle_ps(w, w, _MM_SHUFFLE(0, 0, 0, 0));
    case 1: return _mm_shuffle_ps(w, w, _MM_SHUFFLE(1, 1, 1, 1));
    case 2: return _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 2, 2));
    default: return _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 3, 3));
  }
}

}  // namespace

int64_t BilinearRowU8Sse2(const BilinearRow& a, int64_t x0, int64_t x1) {
  const int ch = a.ch;
  if (ch != 1 && ch != 3) return x0;
  // Wrapping 32-bit additions give the exact sums, which fit by contract.
  const __m128i rx = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(a.rx - 128)));
  const __m128i ry = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(a.ry - 128)));
  const __m128i ws1 = _mm_set1_epi32(static_cast<int32_t>(a.ws - 1));
  const __m128i hs1 = _mm_set1_epi32(static_cast<int32_t>(a.hs - 1));
  const __m128i minus1 = _mm_set1_epi32(-1), low = _mm_set1_epi32(255);
  const __m128 scale = _mm_set1_ps(1.0f / 256.0f), one = _mm_set1_ps(1.0f);
  const int64_t n = x0 + ((x1 - x0) & ~int64_t{3});
  alignas(16) int32_t ixs[4], iys[4];
  for (int64_t x = x0; x < n; x += 4) {
    const __m128 c01 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.cols + 2 * x)));
    const __m128 c23 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.cols + 2 * x + 4)));
    const __m128i px = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(c01, c23, _MM_SHUFFLE(2, 0, 2, 0))), rx);
    const __m128i py = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(c01, c23, _MM_SHUFFLE(3, 1, 3, 1))), ry);
    const __m128i ix = _mm_srai_epi32(px, 8), iy = _mm_srai_epi32(py, 8);
    const __m128i inside =
        _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(ix, minus1), _mm_cmplt_epi32(ix, ws1)),
                      _mm_and_si128(_mm_cmpgt_epi32(iy, minus1), _mm_cmplt_epi32(iy, hs1)));
    if (_mm_movemask_epi8(inside) != 0xFFFF) {
      BilinearPixels<uint8_t>(a, x, x + 4);
      continue;
    }
    const __m128 fx = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(px, low)), scale);
    const __m128 fy = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(py, low)), scale);
    const __m128 nfx = _mm_sub_ps(one, fx), nfy = _mm_sub_ps(one, fy);
    _mm_store_si128(reinterpret_cast<__m128i*>(ixs), ix);
    _mm_store_si128(reinterpret_cast<__m128i*>(iys), iy);
    if (ch == 1) {
      // Each lane: the top pair and the bottom pair as two 16-bit loads.
      alignas(16) int32_t t[4], b[4];
      for (int j = 0; j < 4; ++j) {
        const uint8_t* p = a.src + iys[j] * a.stride + ixs[j];
        uint16_t u, v;
        std::memcpy(&u, p, 2);
        std::memcpy(&v, p + a.stride, 2);
        t[j] = u;
        b[j] = v;
      }
      const __m128i tv = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
      const __m128i bv = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
      const __m128 v = BlendPs(Widen(_mm_and_si128(tv, low)), Widen(_mm_srli_epi32(tv, 8)),
                               Widen(_mm_and_si128(bv, low)), Widen(_mm_srli_epi32(bv, 8)), fx,
                               nfx, fy, nfy);
      const __m128i r = RoundHalfUp(v);
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(r, r), _mm_setzero_si128());
      const int32_t word = _mm_cvtsi128_si32(bytes);
      std::memcpy(a.out + x, &word, 4);
    } else {
      // One vector per pixel, its fourth lane zero: the left and right
      // neighbours as two overlapping 4-byte loads that stay inside them.
      const __m128i z = _mm_setzero_si128();
      __m128i r[4];
      for (int j = 0; j < 4; ++j) {
        const uint8_t* p = a.src + iys[j] * a.stride + int64_t{ixs[j]} * 3;
        uint32_t t0, t1, b0, b1;
        std::memcpy(&t0, p, 4);
        std::memcpy(&t1, p + 2, 4);
        std::memcpy(&b0, p + a.stride, 4);
        std::memcpy(&b1, p + a.stride + 2, 4);
        const __m128i tw = _mm_unpacklo_epi8(
            _mm_cvtsi64_si128(static_cast<int64_t>((uint64_t{t1 >> 8} << 32) | (t0 & 0xFFFFFFu))), z);
        const __m128i bw = _mm_unpacklo_epi8(
            _mm_cvtsi64_si128(static_cast<int64_t>((uint64_t{b1 >> 8} << 32) | (b0 & 0xFFFFFFu))), z);
        r[j] = RoundHalfUp(BlendPs(Widen(_mm_unpacklo_epi16(tw, z)), Widen(_mm_unpackhi_epi16(tw, z)),
                                   Widen(_mm_unpacklo_epi16(bw, z)), Widen(_mm_unpackhi_epi16(bw, z)),
                                   Lane(fx, j), Lane(nfx, j), Lane(fy, j), Lane(nfy, j)));
      }
      const __m128i v = _mm_packus_epi16(_mm_packs_epi32(r[0], r[1]), _mm_packs_epi32(r[2], r[3]));
      // Bytes 0-2, 4-6, 8-10 and 12-14 close up into twelve.
      const __m128i m = _mm_setr_epi8(-1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
      const __m128i packed = _mm_or_si128(
          _mm_or_si128(_mm_and_si128(v, m), _mm_and_si128(_mm_srli_si128(v, 1), _mm_slli_si128(m, 3))),
          _mm_or_si128(_mm_and_si128(_mm_srli_si128(v, 2), _mm_slli_si128(m, 6)),
                       _mm_and_si128(_mm_srli_si128(v, 3), _mm_slli_si128(m, 9))));
      uint8_t* o = a.out + 3 * x;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), packed);
      const int32_t word = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
      std::memcpy(o + 8, &word, 4);
    }
  }
  return n;
}

}  // namespace resample
}  // namespace rax
#endif
