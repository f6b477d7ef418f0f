// Vector steps of the byte threshold. A byte is not below t exactly when
// max(v, t) == v, which SSE2 has for unsigned bytes; the equality mask is
// already the 0 / 255 answer (inverted by one xor).
#include "image/stats/detail/threshold_rows.h"
#include "image/core/detail/vector_level.h"

#if ZV_THRESHOLD_HAVE_SSE2
#include <immintrin.h>

namespace rax {
namespace convert {
namespace detail {

int64_t ThresholdRowU8Sse2(const uint8_t* src, uint8_t* dst, int64_t n, uint8_t t, bool invert) {
  const __m128i vt = _mm_set1_epi8(static_cast<char>(t));
  const __m128i flip = invert ? _mm_set1_epi8(-1) : _mm_setzero_si128();
  int64_t x = 0;
  for (; x + 32 <= n; x += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 16));
    const __m128i ra = _mm_xor_si128(_mm_cmpeq_epi8(_mm_max_epu8(a, vt), a), flip);
    const __m128i rb = _mm_xor_si128(_mm_cmpeq_epi8(_mm_max_epu8(b, vt), b), flip);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), ra);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 16), rb);
  }
  for (; x + 16 <= n; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                     _mm_xor_si128(_mm_cmpeq_epi8(_mm_max_epu8(a, vt), a), flip));
  }
  return x;
}

bool ThresholdAvx2Available() { return rax::MachineVectorLevel() >= rax::kVectorAvx2; }

__attribute__((target("avx2"))) int64_t ThresholdRowU8Avx2(const uint8_t* src, uint8_t* dst,
                                                           int64_t n, uint8_t t, bool invert) {
  const __m256i vt = _mm256_set1_epi8(static_cast<char>(t));
  const __m256i flip = invert ? _mm256_set1_epi8(-1) : _mm256_setzero_si256();
  int64_t x = 0;
  for (; x + 64 <= n; x += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x + 32));
    const __m256i ra = _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(a, vt), a), flip);
    const __m256i rb = _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(b, vt), b), flip);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), ra);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x + 32), rb);
  }
  for (; x + 32 <= n; x += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                        _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(a, vt), a), flip));
  }
  // The rest in 16-byte steps, so short rows keep a vector step too.
  return x + ThresholdRowU8Sse2(src + x, dst + x, n - x, t, invert);
}

}  // namespace detail
}  // namespace convert
}  // namespace rax

#endif
