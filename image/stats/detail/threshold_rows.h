// Byte rows of ThresholdImage: the scalar rule, which also finishes the row
// after a vector step, and the SSE2 / AVX2 steps, which do a prefix of whole
// vectors and return how many bytes they did. Shared with the tests, which
// hold the vector steps against the scalar rule.
#pragma once

#include <cstdint>

#if defined(__SSE2__) && !(defined(ZV_SCALAR_ONLY) && ZV_SCALAR_ONLY)
#define ZV_THRESHOLD_HAVE_SSE2 1
#else
#define ZV_THRESHOLD_HAVE_SSE2 0
#endif

namespace rax {
namespace convert {
namespace detail {

// Bytes [start, n): `below` where t > v, `above` otherwise. `dst` may be
// `src` itself.
inline void ThresholdRowU8(const uint8_t* src, uint8_t* dst, int64_t start, int64_t n, uint8_t t,
                           uint8_t below, uint8_t above) {
  for (int64_t x = start; x < n; ++x) dst[x] = t > src[x] ? below : above;
}

#if ZV_THRESHOLD_HAVE_SSE2
int64_t ThresholdRowU8Sse2(const uint8_t* src, uint8_t* dst, int64_t n, uint8_t t, bool invert);
bool ThresholdAvx2Available();
int64_t ThresholdRowU8Avx2(const uint8_t* src, uint8_t* dst, int64_t n, uint8_t t, bool invert);
#endif

// The widest step this machine runs, then the scalar rule for the tail.
inline void ThresholdRowU8Fast(const uint8_t* src, uint8_t* dst, int64_t n, uint8_t t,
                               bool invert) {
  int64_t done = 0;
#if ZV_THRESHOLD_HAVE_SSE2
  done = ThresholdAvx2Available() ? ThresholdRowU8Avx2(src, dst, n, t, invert)
                                  : ThresholdRowU8Sse2(src, dst, n, t, invert);
#endif
  ThresholdRowU8(src, dst, done, n, t, invert ? 255 : 0, invert ? 0 : 255);
}

}  // namespace detail
}  // namespace convert
}  // namespace rax
