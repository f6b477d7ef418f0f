// Row kernels of the 8-bit bilinear enlargement: the products of a source
// row with the column weights, and the blend of two such rows into a
// destination row. The scalar forms are the reference; the SSE2 and AVX2
// forms do the same single-precision operations in the same order, four,
// eight or more elements at a time.
#pragma once

#include <cstdint>

#include "image/core/detail/vector_level.h"
#include "image/resample/detail/resample_util.h"

namespace rax {
namespace resample {

// A source row widened to floats carries, past its Ws pixels, a copy of its
// last pixel and 32 spare elements: the right neighbour of every column is
// then the element c places past the left one (the last column's right
// neighbour is itself), and the vector kernels may read whole pairs,
// quadruples or 32 floats from any left neighbour.
constexpr int64_t kRowSpare = 32;
inline int64_t PaddedRowLength(int64_t ws, int c) { return (ws + 1) * c + kRowSpare; }

// Fills the padding of a widened row of ws pixels of c elements.
inline void PadRow(float* row, int64_t ws, int c) {
  for (int k = 0; k < c; ++k) row[ws * c + k] = row[(ws - 1) * c + k];
  for (int64_t e = 0; e < kRowSpare; ++e) row[(ws + 1) * c + e] = 0.0f;
}

// hl[e] = row[left[e]] * na[e] and hr[e] = row[left[e] + c] * a[e] for e in
// [start, n): the left and right halves of the bilinear sum for one source
// row. left[] holds m c + k for column m and channel k.
inline void HalvesScalar(float* hl, float* hr, const float* row, const int32_t* left, int c,
                         const float* na, const float* a, int64_t n, int64_t start = 0) {
  for (int64_t e = start; e < n; ++e) {
    hl[e] = row[left[e]] * na[e];
    hr[e] = row[left[e] + c] * a[e];
  }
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
// floats; each returns how many elements it did. The halves kernels need a
// padded row (PaddedRowLength) and do one or three channels; for three they
// stop before the last column, whose four-element store would pass n.
int64_t WidenRowU8Sse2(float* out, const uint8_t* in, int64_t n);
int64_t HalvesSse2(float* hl, float* hr, const float* row, const int32_t* left, int c,
                   const float* na, const float* a, int64_t n);
int64_t BlendRowU8Sse2(uint8_t* out, const float* tl, const float* tr, const float* bl,
                       const float* br, float nb, float b, int64_t n);
// The AVX2 and AVX-512 forms, to be called only where the processor has
// them (MachineVectorLevel). The AVX-512 halves serve any channel count whose
// neighbours lie close enough (they stop at the first block that does not).
int64_t HalvesAvx512(float* hl, float* hr, const float* row, const int32_t* left, int c,
                     const float* na, const float* a, int64_t n);
int64_t BlendRowU8Avx512(uint8_t* out, const float* tl, const float* tr, const float* bl,
                         const float* br, float nb, float b, int64_t n);
int64_t HalvesAvx2(float* hl, float* hr, const float* row, const int32_t* left, int c,
                   const float* na, const float* a, int64_t n);
int64_t BlendRowU8Avx2(uint8_t* out, const float* tl, const float* tr, const float* bl,
                       const float* br, float nb, float b, int64_t n);
#endif

// Entries that take the widest vector form the machine offers up to
// maxLevel (a VectorLevel; the tests compare each with the scalar forms).
inline void WidenRowU8(float* out, const uint8_t* in, int64_t n) {
  int64_t e = 0;
#if ZV_RESAMPLE_SSE2
  e = WidenRowU8Sse2(out, in, n);
#endif
  for (; e < n; ++e) out[e] = static_cast<float>(in[e]);
}

inline void Halves(float* hl, float* hr, const float* row, const int32_t* left, int c,
                   const float* na, const float* a, int64_t n, int maxLevel = kVectorAvx512) {
  int64_t done = 0;
#if ZV_RESAMPLE_SSE2
  const int level = UsableVectorLevel(maxLevel);
  if (level >= kVectorAvx512) done = HalvesAvx512(hl, hr, row, left, c, na, a, n);
  if (level >= kVectorAvx2)
    done += HalvesAvx2(hl + done, hr + done, row, left + done, c, na + done, a + done, n - done);
  if (level >= kVectorSse2)
    done += HalvesSse2(hl + done, hr + done, row, left + done, c, na + done, a + done, n - done);
#else
  (void)maxLevel;
#endif
  HalvesScalar(hl, hr, row, left, c, na, a, n, done);
}

inline void BlendRowU8(uint8_t* out, const float* tl, const float* tr, const float* bl,
                       const float* br, float nb, float b, int64_t n,
                       int maxLevel = kVectorAvx512) {
  int64_t done = 0;
#if ZV_RESAMPLE_SSE2
  const int level = UsableVectorLevel(maxLevel);
  if (level >= kVectorAvx512) done = BlendRowU8Avx512(out, tl, tr, bl, br, nb, b, n);
  if (level >= kVectorAvx2)
    done += BlendRowU8Avx2(out + done, tl + done, tr + done, bl + done, br + done, nb, b,
                           n - done);
  if (level >= kVectorSse2)
    done += BlendRowU8Sse2(out + done, tl + done, tr + done, bl + done, br + done, nb, b,
                           n - done);
#else
  (void)maxLevel;
#endif
  BlendRowU8Scalar(out, tl, tr, bl, br, nb, b, n, done);
}

}  // namespace resample
}  // namespace rax
