// SSE2 forms of the 8-bit halving kernels. _mm_avg_epu8 computes
// (a + b + 1) >> 1, which is exactly the mean of a group of two.
#include "image/resample/detail/shrink_rows.h"

#if ZV_RESAMPLE_SSE2
#include <emmintrin.h>

namespace rax {
namespace resample {

int64_t HalveRowsU8Sse2(uint8_t* out, const uint8_t* a, const uint8_t* b, int64_t n) {
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_avg_epu8(va, vb));
  }
  return i;
}

namespace {

// One channel: 16 pixels from 32 bytes, even and odd bytes averaged.
int64_t HalveColsC1(uint8_t* out, const uint8_t* in, int64_t wd) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  int64_t x = 0;
  for (; x + 16 <= wd; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x + 16));
    const __m128i even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_avg_epu8(even, odd));
  }
  return x;
}

// Three channels: the bytes 0-17 of six pixels averaged with the bytes three
// further on; bytes 0-2, 6-8 and 12-14 of the result are the three output
// pixels, gathered into nine consecutive bytes. A step reads bytes 0 to 18
// and writes 9, so it runs while a fourth output pixel follows.
int64_t HalveColsC3(uint8_t* out, const uint8_t* in, int64_t wd) {
  const __m128i m0 = _mm_setr_epi8(-1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i m1 = _mm_slli_si128(m0, 3), m2 = _mm_slli_si128(m0, 6);
  int64_t x = 0;
  for (; x + 4 <= wd; x += 3) {
    const uint8_t* p = in + 6 * x;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
    const __m128i v = _mm_avg_epu8(a, b);
    const __m128i r = _mm_or_si128(
        _mm_and_si128(v, m0),
        _mm_or_si128(_mm_and_si128(_mm_srli_si128(v, 3), m1), _mm_and_si128(_mm_srli_si128(v, 6), m2)));
    uint8_t* o = out + 3 * x;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), r);
    o[8] = static_cast<uint8_t>(_mm_extract_epi16(r, 4));
  }
  return x;
}

}  // namespace

int64_t HalveBothU8Sse2(uint8_t* out, const uint8_t* a, const uint8_t* b, int64_t wd, int c) {
  if (c != 1) return 0;
  const __m128i low = _mm_set1_epi16(0x00FF);
  int64_t x = 0;
  for (; x + 16 <= wd; x += 16) {
    const __m128i v0 = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * x)));
    const __m128i v1 =
        _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x + 16)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * x + 16)));
    const __m128i even = _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low));
    const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_avg_epu8(even, odd));
  }
  return x;
}

int64_t HalveColsU8Sse2(uint8_t* out, const uint8_t* in, int64_t wd, int c) {
  if (c == 1) return HalveColsC1(out, in, wd);
  if (c == 3) return HalveColsC3(out, in, wd);
  return 0;
}

}  // namespace resample
}  // namespace rax
#endif
