// AVX-512 form of the nearest-neighbour affine warp for pixels of 1, 3 or 4
// bytes, chosen at run time: sixteen positions per step, the pixels fetched
// by one masked gather of four bytes each. A pixel's four bytes start at the
// pixel, or, near the end of its source row, up to three bytes earlier and
// are shifted down, so no read leaves the source row. Outside pixels take
// the background or, without one, are left out of the byte-masked store.
// Gathers do not train the processor's prefetchers, and a turned picture
// meets a new source line every few pixels: each block asks for the lines
// its first and last pixel will read a few rows further down.
#include "image/resample/detail/warp_rows.h"

#if ZV_RESAMPLE_SSE2
// GCC 12 reports the deliberately undefined pass-through operand inside
// several AVX-512 intrinsics as maybe uninitialised; the lanes are never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstdlib>

namespace rax {
namespace resample {

#define ZV_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

namespace {

// The first `bytes` bytes of each 32-bit lane, closed up in lane order.
template <int P>
ZV_AVX512 inline __m512i Pack(__m512i v) {
  if constexpr (P == 4) {
    return v;
  } else if constexpr (P == 3) {
    // Within each 128-bit lane the four pixels' 12 bytes come first.
    const __m512i close = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    const __m512i lanes = _mm512_shuffle_epi8(v, close);
    // Then the four lanes' 12 bytes (three 32-bit words each) one after another.
    return _mm512_permutexvar_epi32(
        _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15), lanes);
  } else {
    return _mm512_castsi128_si512(_mm512_cvtepi32_epi8(v));
  }
}

template <int P>
ZV_AVX512 int64_t Row(const NearestRow& a, int64_t x0, int64_t x1) {
  const int64_t n = x0 + ((x1 - x0) & ~int64_t{15});
  const __m512i rx = _mm512_set1_epi32(static_cast<int32_t>(a.rx));
  const __m512i ry = _mm512_set1_epi32(static_cast<int32_t>(a.ry));
  const __m512i ws = _mm512_set1_epi32(static_cast<int32_t>(a.ws));
  const __m512i hs = _mm512_set1_epi32(static_cast<int32_t>(a.hs));
  const __m512i stride = _mm512_set1_epi32(static_cast<int32_t>(a.stride));
  // The last start of four bytes inside a source row.
  const __m512i last = _mm512_set1_epi32(static_cast<int32_t>(P * a.ws - 4));
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_add_epi32(even, _mm512_set1_epi32(1));
  uint32_t bgWord = 0;
  if (a.bg) std::memcpy(&bgWord, a.bg, P);
  const __m512i bg = _mm512_set1_epi32(static_cast<int32_t>(bgWord));
  const __mmask64 rowBytes = P == 4 ? ~__mmask64{0} : (__mmask64{1} << (16 * P)) - 1;
  // Offset of the pixel a few rows down from a pixel's offset, roughly.
  const int64_t ahead = (a.aheadRy >> 8) * a.stride + (a.aheadRx >> 8) * P;
  const int64_t span = std::llabs(a.stride) * (a.hs - 1) + P * a.ws;
  const uint8_t* first = a.stride < 0 ? a.src + a.stride * (a.hs - 1) : a.src;
  for (int64_t x = x0; x < n; x += 16) {
    const __m512i c0 = _mm512_loadu_si512(a.cols + 2 * x);
    const __m512i c1 = _mm512_loadu_si512(a.cols + 2 * x + 16);
    const __m512i ix =
        _mm512_srai_epi32(_mm512_add_epi32(_mm512_permutex2var_epi32(c0, even, c1), rx), 8);
    const __m512i iy =
        _mm512_srai_epi32(_mm512_add_epi32(_mm512_permutex2var_epi32(c0, odd, c1), ry), 8);
    const __mmask16 inside = _mm512_cmplt_epu32_mask(ix, ws) & _mm512_cmplt_epu32_mask(iy, hs);
    __m512i rel = ix;
    if constexpr (P == 3) rel = _mm512_add_epi32(_mm512_add_epi32(ix, ix), ix);
    if constexpr (P == 4) rel = _mm512_slli_epi32(ix, 2);
    const __m512i back = _mm512_max_epi32(_mm512_sub_epi32(rel, last), _mm512_setzero_si512());
    const __m512i offset =
        _mm512_sub_epi32(_mm512_add_epi32(_mm512_mullo_epi32(iy, stride), rel), back);
    {
      alignas(64) int32_t offs[16];
      _mm512_store_si512(offs, offset);
      for (int j : {0, 15}) {
        const int64_t o = offs[j] + ahead + (a.src - first);
        if (o >= 0 && o < span) _mm_prefetch(reinterpret_cast<const char*>(first + o), _MM_HINT_T0);
      }
    }
    __m512i px = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside, offset, a.src, 1);
    px = _mm512_srlv_epi32(px, _mm512_slli_epi32(back, 3));
    __mmask64 store = rowBytes;
    if (a.bg) {
      px = _mm512_mask_blend_epi32(inside, bg, px);
    } else if (inside != 0xFFFF) {
      store &= _mm512_movepi8_mask(Pack<P>(_mm512_movm_epi32(inside)));
    }
    _mm512_mask_storeu_epi8(a.out + P * x, store, Pack<P>(px));
  }
  return n;
}

}  // namespace

ZV_AVX512 int64_t NearestRowU8Avx512(const NearestRow& a, int64_t x0, int64_t x1) {
  const int P = a.pixelBytes;
  if ((P != 1 && P != 3 && P != 4) || P * a.ws < 4) return x0;
  // Byte offsets of every source pixel, and the row terms, in 32 bits.
  const int64_t span = std::llabs(a.stride) * a.hs + int64_t{P} * a.ws;
  if (span > INT32_MAX || a.ws > INT32_MAX || a.hs > INT32_MAX) return x0;
  if (P == 1) return Row<1>(a, x0, x1);
  if (P == 3) return Row<3>(a, x0, x1);
  return Row<4>(a, x0, x1);
}

#undef ZV_AVX512

}  // namespace resample
}  // namespace rax
#endif
