// AVX2 and AVX-512 forms of 8-bit unsigned into single precision, chosen at
// run time: every value is exact, so any width gives the scalar result.
#include "image/convert/detail/convert_kernels.h"

#include "image/core/detail/vector_level.h"

#if ZV_CONVERT_HAVE_SSE2
// GCC 12 reports the deliberately undefined pass-through operand inside
// several AVX-512 intrinsics as maybe uninitialised; the lanes are never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace rax {
namespace convert {
namespace detail {
namespace {

__attribute__((target("avx2"))) int64_t Real32FromUint8Avx2(uint8_t* dst, const uint8_t* src,
                                                            int64_t n) {
  int64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (int k = 0; k < 4; ++k) {
      const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i + 8 * k));
      const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
      _mm256_storeu_ps(reinterpret_cast<float*>(dst + (i + 8 * k) * 4), v);
    }
  }
  for (; i + 8 <= n; i += 8) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
    _mm256_storeu_ps(reinterpret_cast<float*>(dst + i * 4),
                     _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)));
  }
  return i;
}

// Stores are aligned to 64 bytes when dst allows (a masked first block
// brings it there): a misaligned 64-byte store writes two cache lines.
__attribute__((target("avx512f,avx512bw,avx512vl"))) int64_t Real32FromUint8Avx512(uint8_t* dst,
                                                                 const uint8_t* src, int64_t n) {
  int64_t i = 0;
  const uintptr_t offset = reinterpret_cast<uintptr_t>(dst) % 64;
  if (offset % 4 == 0 && offset != 0 && n >= 64) {
    const int64_t head = static_cast<int64_t>((64 - offset) / 4);
    const __mmask16 mask = static_cast<__mmask16>((1u << head) - 1);
    const __m128i bytes = _mm_maskz_loadu_epi8(mask, src);
    _mm512_mask_storeu_ps(dst, mask, _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes)));
    i = head;
  }
  if ((reinterpret_cast<uintptr_t>(dst) + static_cast<uintptr_t>(i) * 4) % 64 == 0) {
    for (; i + 64 <= n; i += 64) {
      for (int k = 0; k < 4; ++k) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16 * k));
        _mm512_store_ps(dst + (i + 16 * k) * 4, _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes)));
      }
    }
  }
  for (; i + 64 <= n; i += 64) {
    for (int k = 0; k < 4; ++k) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16 * k));
      _mm512_storeu_ps(dst + (i + 16 * k) * 4, _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes)));
    }
  }
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm512_storeu_ps(dst + i * 4, _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes)));
  }
  return i;
}

}  // namespace

int64_t ConvertRowWide_REAL32_UINT8(uint8_t* dst, const uint8_t* src, int64_t n, int maxLevel) {
  const int level = UsableVectorLevel(maxLevel);
  if (level >= kVectorAvx512) return Real32FromUint8Avx512(dst, src, n);
  if (level >= kVectorAvx2) return Real32FromUint8Avx2(dst, src, n);
  return 0;
}

}  // namespace detail
}  // namespace convert
}  // namespace rax

#else

namespace rax {
namespace convert {
namespace detail {

int64_t ConvertRowWide_REAL32_UINT8(uint8_t*, const uint8_t*, int64_t, int) { return 0; }

}  // namespace detail
}  // namespace convert
}  // namespace rax

#endif
