// AVX2 and AVX-512 forms of the 8-bit saturating sum of two rows, chosen at
// run time; the SSE2 step and the scalar rule finish the row.
#include "image/arith/detail/merge_kernels.h"

#include "image/core/detail/vector_level.h"

#if ZV_MERGE_HAVE_SSE2
// GCC 12 reports the deliberately undefined pass-through operand inside
// several AVX-512 intrinsics as maybe uninitialised; the lanes are never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace rax {
namespace merge {
namespace detail {
namespace {

// Two registers a step; each element is read before its own store, so d may
// be a or b at the same address.
__attribute__((target("avx2"))) int64_t AddU8Avx2(uint8_t* d, const uint8_t* a,
                                                  const uint8_t* b, int64_t n) {
  int64_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i + 32));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_adds_epu8(a0, b0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 32), _mm256_adds_epu8(a1, b1));
  }
  for (; i + 32 <= n; i += 32) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_adds_epu8(a0, b0));
  }
  return i;
}

__attribute__((target("avx512f,avx512bw"))) int64_t AddU8Avx512(uint8_t* d, const uint8_t* a,
                                                                const uint8_t* b, int64_t n) {
  int64_t i = 0;
  for (; i + 128 <= n; i += 128) {
    const __m512i a0 = _mm512_loadu_si512(a + i), a1 = _mm512_loadu_si512(a + i + 64);
    const __m512i b0 = _mm512_loadu_si512(b + i), b1 = _mm512_loadu_si512(b + i + 64);
    _mm512_storeu_si512(d + i, _mm512_adds_epu8(a0, b0));
    _mm512_storeu_si512(d + i + 64, _mm512_adds_epu8(a1, b1));
  }
  for (; i + 64 <= n; i += 64)
    _mm512_storeu_si512(d + i, _mm512_adds_epu8(_mm512_loadu_si512(a + i), _mm512_loadu_si512(b + i)));
  return i;
}

}  // namespace

int64_t MergeRowAddU8Wide(uint8_t* d, const uint8_t* a, const uint8_t* b, int64_t n,
                          int maxLevel) {
  const int level = UsableVectorLevel(maxLevel);
  if (level >= kVectorAvx512) return AddU8Avx512(d, a, b, n);
  if (level >= kVectorAvx2) return AddU8Avx2(d, a, b, n);
  return 0;
}

}  // namespace detail
}  // namespace merge
}  // namespace rax

#else

namespace rax {
namespace merge {
namespace detail {

int64_t MergeRowAddU8Wide(uint8_t*, const uint8_t*, const uint8_t*, int64_t, int) { return 0; }

}  // namespace detail
}  // namespace merge
}  // namespace rax

#endif
