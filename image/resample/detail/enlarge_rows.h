// Row kernels of the 8-bit bilinear enlargement: the products of a source
// row with the column weights (through a table of source elements), and the
// blend of two such rows into a destination row. The scalar forms are the
// reference; the SSE2 forms do the same single-precision operations in the
// same order, four or sixteen elements at a time.
#pragma once

#include <cstdint>

#include "image/resample/detail/resample_util.h"

namespace rax {
namespace resample {

// h[e] = row[idx[e]] * w[e] for e in [start, n), row widened to floats.
inline void GatherMulScalar(float* h, const float* row, const int32_t* idx, const float* w,
                            int64_t n, int64_t start = 0) {
  for (int64_t e = start; e < n; ++e) h[e] = row[idx[e]] * w[e];
}

// out[e] = the byte of tl[e] nb + tr[e] nb + bl[e] b + br[e] b (summed left
// to right), clamped to [0, 255] and truncated, for e in [start, n).
inline void BlendRowU8Scalar(uint8_t* out, const float* tl, const float* tr, const float* bl,
                             const float* br, float nb, float b, int64_t n, int64_t start = 0) {
  for (int64_t e = start; e < n; ++e) {
    const float v = tl[e] * nb + tr[e] * nb + bl[e] * b + br[e] * b;
    out[e] = static_cast<uint8_t>(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v);
  }
}

#if ZV_RESAMPLE_SSE2
// Whole vectors of the kernels above and of the widening of a byte row to
// floats; each returns how many elements it did.
int64_t WidenRowU8Sse2(float* out, const uint8_t* in, int64_t n);
int64_t GatherMulSse2(float* h, const float* row, const int32_t* idx, const float* w, int64_t n);
int64_t BlendRowU8Sse2(uint8_t* out, const float* tl, const float* tr, const float* bl,
                       const float* br, float nb, float b, int64_t n);
#endif

inline void WidenRowU8(float* out, const uint8_t* in, int64_t n) {
  int64_t e = 0;
#if ZV_RESAMPLE_SSE2
  e = WidenRowU8Sse2(out, in, n);
#endif
  for (; e < n; ++e) out[e] = static_cast<float>(in[e]);
}

inline void GatherMul(float* h, const float* row, const int32_t* idx, const float* w, int64_t n) {
  int64_t done = 0;
#if ZV_RESAMPLE_SSE2
  done = GatherMulSse2(h, row, idx, w, n);
#endif
  GatherMulScalar(h, row, idx, w, n, done);
}

inline void BlendRowU8(uint8_t* out, const float* tl, const float* tr, const float* bl,
                       const float* br, float nb, float b, int64_t n) {
  int64_t done = 0;
#if ZV_RESAMPLE_SSE2
  done = BlendRowU8Sse2(out, tl, tr, bl, br, nb, b, n);
#endif
  BlendRowU8Scalar(out, tl, tr, bl, br, nb, b, n, done);
}

}  // namespace resample
}  // namespace rax
