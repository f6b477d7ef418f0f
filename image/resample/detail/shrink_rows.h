// Row kernels of 8-bit halving: the average of two rows or of pixel pairs.
// Groups of exactly two have the mean (S >> 1) + (S & 1), the rounded-up
// average, so these give the bits of the general kernel.
#pragma once

#include <cstdint>

#include "image/resample/detail/resample_util.h"

namespace rax {
namespace resample {

// out[i] = (a[i] + b[i] + 1) >> 1 for i in [start, n).
inline void HalveRowsU8Scalar(uint8_t* out, const uint8_t* a, const uint8_t* b, int64_t n,
                              int64_t start = 0) {
  for (int64_t i = start; i < n; ++i)
    out[i] = static_cast<uint8_t>((unsigned{a[i]} + unsigned{b[i]} + 1u) >> 1);
}

// Output pixel x (c channels) is the rounded-up average of input pixels 2x
// and 2x + 1, for x in [start, wd).
inline void HalveColsU8Scalar(uint8_t* out, const uint8_t* in, int64_t wd, int c,
                              int64_t start = 0) {
  for (int64_t x = start; x < wd; ++x)
    for (int k = 0; k < c; ++k) {
      const int64_t i = 2 * x * c + k;
      out[x * c + k] = static_cast<uint8_t>((unsigned{in[i]} + unsigned{in[i + c]} + 1u) >> 1);
    }
}

// Both directions at once: output pixel x is the average of the column
// averages of pixels 2x and 2x + 1 of rows a and b, for x in [start, wd).
inline void HalveBothU8Scalar(uint8_t* out, const uint8_t* a, const uint8_t* b, int64_t wd,
                              int c, int64_t start = 0) {
  auto avg = [](unsigned p, unsigned q) { return (p + q + 1u) >> 1; };
  for (int64_t x = start; x < wd; ++x)
    for (int k = 0; k < c; ++k) {
      const int64_t i = 2 * x * c + k;
      out[x * c + k] = static_cast<uint8_t>(avg(avg(a[i], b[i]), avg(a[i + c], b[i + c])));
    }
}

#if ZV_RESAMPLE_SSE2
// Whole vectors of the two kernels above; they return how many elements
// (rows) or pixels (columns) they did, and the scalar twin does the rest.
// HalveColsU8Sse2 serves one and three channels and returns 0 otherwise.
int64_t HalveRowsU8Sse2(uint8_t* out, const uint8_t* a, const uint8_t* b, int64_t n);
int64_t HalveColsU8Sse2(uint8_t* out, const uint8_t* in, int64_t wd, int c);
// Whole vectors of HalveBothU8Scalar for one channel (0 for other counts).
int64_t HalveBothU8Sse2(uint8_t* out, const uint8_t* a, const uint8_t* b, int64_t wd, int c);
#endif

inline void HalveRowsU8(uint8_t* out, const uint8_t* a, const uint8_t* b, int64_t n) {
  int64_t done = 0;
#if ZV_RESAMPLE_SSE2
  done = HalveRowsU8Sse2(out, a, b, n);
#endif
  HalveRowsU8Scalar(out, a, b, n, done);
}

inline void HalveColsU8(uint8_t* out, const uint8_t* in, int64_t wd, int c) {
  int64_t done = 0;
#if ZV_RESAMPLE_SSE2
  done = HalveColsU8Sse2(out, in, wd, c);
#endif
  HalveColsU8Scalar(out, in, wd, c, done);
}

}  // namespace resample
}  // namespace rax
