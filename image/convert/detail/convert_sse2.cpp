// SSE2 prefixes of the conversion rows. Each mirrors ConvertElement of
// convert_kernels.h for every input, NaN included, and leaves the rest of
// the row to the scalar loop. Loads and stores are unaligned.
#include "image/convert/detail/convert_kernels.h"

#if ZV_CONVERT_HAVE_SSE2
#include <emmintrin.h>

namespace rax {
namespace convert {
namespace detail {

namespace {

inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StorePs(uint8_t* p, __m128 v) { _mm_storeu_ps(reinterpret_cast<float*>(p), v); }
inline __m128 LoadPs(const uint8_t* p) { return _mm_loadu_ps(reinterpret_cast<const float*>(p)); }

// Eight 16-bit lanes (zero- or sign-extended) into two vectors of floats.
inline void Store8Words(uint8_t* dst, __m128i words, bool is_signed) {
  const __m128i hi_fill = is_signed ? _mm_srai_epi16(words, 15) : _mm_setzero_si128();
  StorePs(dst, _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, hi_fill)));
  StorePs(dst + 16, _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, hi_fill)));
}

}  // namespace

int64_t ConvertRowSse2_REAL32_UINT8(uint8_t* dst, const uint8_t* src, int64_t n) {
  const __m128i zero = _mm_setzero_si128();
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i b = Load16(src + i);
    Store8Words(dst + 4 * i, _mm_unpacklo_epi8(b, zero), false);
    Store8Words(dst + 4 * i + 32, _mm_unpackhi_epi8(b, zero), false);
  }
  for (; i + 8 <= n; i += 8) Store8Words(dst + 4 * i, _mm_unpacklo_epi8(Load8(src + i), zero), false);
  return i;
}

int64_t ConvertRowSse2_REAL32_INT8(uint8_t* dst, const uint8_t* src, int64_t n) {
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i b = Load16(src + i);
    // Bytes into the high half of 16-bit lanes, then shifted down with sign.
    Store8Words(dst + 4 * i, _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8), true);
    Store8Words(dst + 4 * i + 32, _mm_srai_epi16(_mm_unpackhi_epi8(b, b), 8), true);
  }
  for (; i + 8 <= n; i += 8) {
    const __m128i b = Load8(src + i);
    Store8Words(dst + 4 * i, _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8), true);
  }
  return i;
}

int64_t ConvertRowSse2_REAL32_UINT16(uint8_t* dst, const uint8_t* src, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) Store8Words(dst + 4 * i, Load16(src + 2 * i), false);
  return i;
}

int64_t ConvertRowSse2_REAL32_INT16(uint8_t* dst, const uint8_t* src, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) Store8Words(dst + 4 * i, Load16(src + 2 * i), true);
  return i;
}

int64_t ConvertRowSse2_REAL32_INT32(uint8_t* dst, const uint8_t* src, int64_t n) {
  // cvtdq2ps rounds to nearest even, as the scalar conversion does.
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    StorePs(dst + 4 * i, _mm_cvtepi32_ps(Load16(src + 4 * i)));
    StorePs(dst + 4 * i + 16, _mm_cvtepi32_ps(Load16(src + 4 * i + 16)));
  }
  return i;
}

int64_t ConvertRowSse2_REAL32_UINT32(uint8_t* dst, const uint8_t* src, int64_t n) {
  // SSE2 converts only signed lanes. Both 16-bit halves convert exactly, the
  // upper one times 2^16 stays exact, and the sum is the one rounding of the
  // whole unsigned value.
  const __m128i low_mask = _mm_set1_epi32(0xFFFF);
  const __m128 k65536 = _mm_set1_ps(65536.0f);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int k = 0; k < 2; ++k) {
      const __m128i v = Load16(src + 4 * i + 16 * k);
      const __m128 hi = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(v, 16)), k65536);
      const __m128 lo = _mm_cvtepi32_ps(_mm_and_si128(v, low_mask));
      StorePs(dst + 4 * i + 16 * k, _mm_add_ps(hi, lo));
    }
  }
  return i;
}

int64_t ConvertRowSse2_UINT8_REAL32(uint8_t* dst, const uint8_t* src, int64_t n) {
  // Clamp at 0, add one half, clamp at 255, truncate. maxps answers its
  // second operand when the first is a NaN, so a NaN becomes 0 exactly as in
  // the scalar rule.
  const __m128 zero = _mm_setzero_ps();
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 top = _mm_set1_ps(255.0f);
  auto four = [&](const uint8_t* p) {
    const __m128 m = _mm_max_ps(LoadPs(p), zero);
    return _mm_cvttps_epi32(_mm_min_ps(_mm_add_ps(m, half), top));
  };
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i w0 = _mm_packs_epi32(four(src + 4 * i), four(src + 4 * i + 16));
    const __m128i w1 = _mm_packs_epi32(four(src + 4 * i + 32), four(src + 4 * i + 48));
    Store16(dst + i, _mm_packus_epi16(w0, w1));
  }
  for (; i + 4 <= n; i += 4) {
    const __m128i w = _mm_packs_epi32(four(src + 4 * i), _mm_setzero_si128());
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
    std::memcpy(dst + i, &bytes, 4);
  }
  return i;
}

int64_t ConvertRowSse2_Widen16_UINT8(uint8_t* dst, const uint8_t* src, int64_t n) {
  const __m128i zero = _mm_setzero_si128();
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i b = Load16(src + i);
    Store16(dst + 2 * i, _mm_unpacklo_epi8(b, zero));
    Store16(dst + 2 * i + 16, _mm_unpackhi_epi8(b, zero));
  }
  for (; i + 8 <= n; i += 8) Store16(dst + 2 * i, _mm_unpacklo_epi8(Load8(src + i), zero));
  return i;
}

int64_t ConvertRowSse2_UINT8_UINT16(uint8_t* dst, const uint8_t* src, int64_t n) {
  // min(v, 255) without an unsigned 16-bit minimum: v - max(v - 255, 0).
  // The results fit a byte, so the signed pack that follows saturates nothing.
  const __m128i k255 = _mm_set1_epi16(255);
  auto eight = [&](const uint8_t* p) {
    const __m128i v = Load16(p);
    return _mm_sub_epi16(v, _mm_subs_epu16(v, k255));
  };
  int64_t i = 0;
  for (; i + 16 <= n; i += 16)
    Store16(dst + i, _mm_packus_epi16(eight(src + 2 * i), eight(src + 2 * i + 16)));
  return i;
}

}  // namespace detail
}  // namespace convert
}  // namespace rax

#endif  // ZV_CONVERT_HAVE_SSE2
