// AVX2 form of the 8-bit bilinear warp for one and three channels, chosen
// at run time: eight pixels per step, one lane per pixel and one vector per
// channel, so each pixel's weights stay in its own lane. Lane by lane it
// performs the SSE2 kernel's operations (warp_sse2.cpp) in the same order,
// with no fused multiply-add.
#include "image/resample/detail/warp_rows.h"
#include "image/core/detail/vector_level.h"

#if ZV_RESAMPLE_SSE2
#include <immintrin.h>

#include <cstring>

namespace rax {
namespace resample {
namespace {

#define ZV_AVX2 __attribute__((target("avx2")))

ZV_AVX2 inline __m256 Widen(__m256i v) { return _mm256_cvtepi32_ps(v); }

ZV_AVX2 inline __m256i Byte(__m256i v, int shift) {
  return _mm256_and_si256(_mm256_srli_epi32(v, shift), _mm256_set1_epi32(255));
}

// (int)((double)v + 0.5) for 0 <= v < 2^23, as in the SSE2 kernel.
ZV_AVX2 inline __m256i RoundHalfUp(__m256 v) {
  const __m256i t = _mm256_cvttps_epi32(v);
  const __m256 frac = _mm256_sub_ps(v, _mm256_cvtepi32_ps(t));
  return _mm256_sub_epi32(
      t, _mm256_castps_si256(_mm256_cmp_ps(frac, _mm256_set1_ps(0.5f), _CMP_GE_OQ)));
}

struct Weights {
  __m256 fx, nfx, fy, nfy;
};

ZV_AVX2 inline __m256i BlendChannel(__m256i tl, __m256i tr, __m256i bl, __m256i br,
                                    const Weights& w) {
  const __m256 a = _mm256_mul_ps(_mm256_mul_ps(Widen(tl), w.nfx), w.nfy);
  const __m256 b = _mm256_mul_ps(_mm256_mul_ps(Widen(tr), w.fx), w.nfy);
  const __m256 c = _mm256_mul_ps(_mm256_mul_ps(Widen(bl), w.nfx), w.fy);
  const __m256 d = _mm256_mul_ps(_mm256_mul_ps(Widen(br), w.fx), w.fy);
  return RoundHalfUp(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a, b), c), d));
}

}  // namespace

bool WarpAvx2Available() { return rax::MachineVectorLevel() >= rax::kVectorAvx2; }

namespace {

template <int C>
ZV_AVX2 int64_t RowAvx2(const BilinearRow& a, int64_t x0, int64_t x1) {
  const __m256i rx = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(a.rx - 128)));
  const __m256i ry = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(a.ry - 128)));
  const __m256i ws1 = _mm256_set1_epi32(static_cast<int32_t>(a.ws - 1));
  const __m256i hs1 = _mm256_set1_epi32(static_cast<int32_t>(a.hs - 1));
  const __m256i minus1 = _mm256_set1_epi32(-1), low = _mm256_set1_epi32(255);
  const __m256 scale = _mm256_set1_ps(1.0f / 256.0f), one = _mm256_set1_ps(1.0f);
  const int64_t n = x0 + ((x1 - x0) & ~int64_t{7});
  for (int64_t x = x0; x < n; x += 8) {
    // Cx and Cy of pixels 0-3 and 4-7, separated and put in pixel order.
    const __m256 c03 = _mm256_castsi256_ps(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.cols + 2 * x)));
    const __m256 c47 = _mm256_castsi256_ps(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.cols + 2 * x + 8)));
    const __m256i cx = _mm256_permute4x64_epi64(
        _mm256_castps_si256(_mm256_shuffle_ps(c03, c47, _MM_SHUFFLE(2, 0, 2, 0))),
        _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i cy = _mm256_permute4x64_epi64(
        _mm256_castps_si256(_mm256_shuffle_ps(c03, c47, _MM_SHUFFLE(3, 1, 3, 1))),
        _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i px = _mm256_add_epi32(cx, rx), py = _mm256_add_epi32(cy, ry);
    const __m256i ix = _mm256_srai_epi32(px, 8), iy = _mm256_srai_epi32(py, 8);
    const __m256i inside = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(ix, minus1), _mm256_cmpgt_epi32(ws1, ix)),
        _mm256_and_si256(_mm256_cmpgt_epi32(iy, minus1), _mm256_cmpgt_epi32(hs1, iy)));
    if (_mm256_movemask_epi8(inside) != -1) {
      BilinearRowU8Sse2(a, x, x + 8);
      continue;
    }
    Weights w;
    w.fx = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(px, low)), scale);
    w.fy = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(py, low)), scale);
    w.nfx = _mm256_sub_ps(one, w.fx);
    w.nfy = _mm256_sub_ps(one, w.fy);
    alignas(32) int32_t ixs[8], iys[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(ixs), ix);
    _mm256_store_si256(reinterpret_cast<__m256i*>(iys), iy);
    // The neighbours through a buffer of plain loads, which beat gathers.
    if constexpr (C == 1) {
      // Per pixel, the top pair and the bottom pair as two 16-bit loads.
      alignas(32) int32_t q[2][8];
      for (int j = 0; j < 8; ++j) {
        const uint8_t* p = a.src + iys[j] * a.stride + ixs[j];
        uint16_t u, v;
        std::memcpy(&u, p, 2);
        std::memcpy(&v, p + a.stride, 2);
        q[0][j] = u;
        q[1][j] = v;
      }
      const __m256i t = _mm256_load_si256(reinterpret_cast<const __m256i*>(q[0]));
      const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(q[1]));
      const __m256i r = BlendChannel(_mm256_and_si256(t, low), _mm256_srli_epi32(t, 8),
                                     _mm256_and_si256(b, low), _mm256_srli_epi32(b, 8), w);
      // Saturating packs, which agree with the scalar clamp; the 16-bit
      // pack works within lanes, so bytes 0-3 and 8-11 are the pixels.
      const __m256i words = _mm256_packs_epi32(r, _mm256_setzero_si256());
      const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words),
                                             _mm256_extracti128_si256(words, 1));
      const __m128i eight = _mm_unpacklo_epi32(bytes, _mm_srli_si128(bytes, 8));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(a.out + x), eight);
    } else {
      // Per pixel, four bytes at the left neighbour (R G B R') and four two
      // bytes on (B R' G' B'), in the top row and the bottom one; all eight
      // lie inside the two pixels.
      alignas(32) uint32_t q[4][8];
      for (int j = 0; j < 8; ++j) {
        const uint8_t* p = a.src + iys[j] * a.stride + int64_t{ixs[j]} * 3;
        std::memcpy(&q[0][j], p, 4);
        std::memcpy(&q[1][j], p + 2, 4);
        std::memcpy(&q[2][j], p + a.stride, 4);
        std::memcpy(&q[3][j], p + a.stride + 2, 4);
      }
      const __m256i t0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(q[0]));
      const __m256i t1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(q[1]));
      const __m256i b0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(q[2]));
      const __m256i b1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(q[3]));
      const __m256i r = BlendChannel(_mm256_and_si256(t0, low), _mm256_srli_epi32(t0, 24),
                                     _mm256_and_si256(b0, low), _mm256_srli_epi32(b0, 24), w);
      const __m256i g = BlendChannel(Byte(t0, 8), Byte(t1, 16), Byte(b0, 8), Byte(b1, 16), w);
      const __m256i b = BlendChannel(Byte(t0, 16), _mm256_srli_epi32(t1, 24), Byte(b0, 16),
                                     _mm256_srli_epi32(b1, 24), w);
      // Saturating packs, which agree with the scalar clamp. Each 128-bit
      // lane then holds R0-3 G0-3 B0-3 as bytes: put them in pixel order,
      // then close up the two lanes' twelve bytes.
      const __m256i interleave =
          _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4, 8, 1, 5, 9,
                           2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
      const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(r, g),
                                                _mm256_packs_epi32(b, _mm256_setzero_si256()));
      const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, interleave),
                                                         _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
      uint8_t* o = a.out + 3 * x;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(packed, 1));
    }
  }
  return n;
}

}  // namespace

ZV_AVX2 int64_t BilinearRowU8Avx2(const BilinearRow& a, int64_t x0, int64_t x1) {
  if (a.ch == 1) return RowAvx2<1>(a, x0, x1);
  if (a.ch == 3) return RowAvx2<3>(a, x0, x1);
  return x0;
}

#undef ZV_AVX2

}  // namespace resample
}  // namespace rax
#endif
