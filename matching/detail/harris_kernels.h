// The row kernels of the Harris detector, which works through a picture a
// row at a time so that its working rows stay in cache: the derivative
// products of a row, the vertical and horizontal Gaussian smoothing of the
// three products, the corner response and the scan for its 3 x 3 maxima.
//
// Each kernel is one template over the lane count N: N = 1 is the scalar
// form, which finishes every span the wider forms leave; the 4-lane form is
// the SSE2 baseline, 8 and 16 lanes run with AVX2 and AVX-512 where the
// processor has them. Every lane performs the IEEE operations of the
// image-by-image computation (LinTransformImage, the central differences
// and their products, GaussFilterImage with BO_VOID, the response) in the
// same order, so every width gives the same bits, and the same corners as
// that computation (the smoothing differs only in the sign of a zero, see
// below). No multiply is fused with an add: that would round once instead
// of twice.
#pragma once

#include <cstdint>
#include <vector>

#include "image/core/rax_image.h"
#include "matching/keypoints.h"

#if defined(__clang__)
#pragma float_control(push)
#pragma clang fp contract(off)
#endif

// The kernels are inlined into the wrapper of each instruction set, which
// gives them its vector width.
#define ZV_HARRIS_INLINE inline __attribute__((always_inline))

namespace features {
namespace detail {

// N floats in the lanes of one vector (N = 1: a plain float in effect).
template <int N>
struct Lanes {
  typedef float F __attribute__((vector_size(4 * N)));
};

// Loads and stores at any address (rows promise no alignment); vectors pass
// by reference, as a value would change the calling convention.
template <class F>
ZV_HARRIS_INLINE void Load(F& v, const float* p) {
  __builtin_memcpy(&v, p, sizeof v);
}
template <class F>
ZV_HARRIS_INLINE void Store(float* p, const F& v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// Whether any lane of a comparison result is set.
template <class M>
ZV_HARRIS_INLINE bool AnyLane(const M& m) {
#if defined(__clang__)
  return __builtin_reduce_or(m) != 0;
#else
  constexpr int kN = static_cast<int>(sizeof(M) / sizeof(m[0]));
  bool any = false;
  for (int j = 0; j < kN; ++j) any = any || m[j] != 0;
  return any;
#endif
}

// Elements [e, to) of one row of the products Ix Ix, Iy Iy and Ix Iy of the
// central differences of F, in whole blocks of N; returns where it stopped.
// `up` and `down` are the rows above and below (unread without kVertical,
// on the first and last row, whose vertical difference is zero); without
// kHorizontal (the first and last pixel) the horizontal difference is zero.
// Pixels are `ch` elements apart.
template <int N, bool kVertical, bool kHorizontal>
ZV_HARRIS_INLINE int64_t ProductBlocks(const float* up, const float* f, const float* down, float* a,
                                       float* b, float* c, int64_t ch, int64_t e, int64_t to) {
  using F = typename Lanes<N>::F;
  for (; e + N <= to; e += N) {
    F ix = {}, iy = {}, p, q;
    if (kHorizontal) {
      Load(p, f + e + ch);
      Load(q, f + e - ch);
      ix = p - q;
    }
    if (kVertical) {
      Load(p, down + e);
      Load(q, up + e);
      iy = p - q;
    }
    Store(a + e, ix * ix);
    Store(b + e, iy * iy);
    Store(c + e, ix * iy);
  }
  return e;
}

// The vertical smoothing of `tile` consecutive output rows of the three
// products: the rows they read that exist (rows[i * (count + tile - 1) + j]
// for product i, top to bottom) and the taps of the first output row, in
// kernel order; output row t reads rows t .. t + count - 1. With a tap
// missing (near the top and bottom, one output row at a time) the sum is
// divided by the sum of the taps present, formed in kernel order.
struct ColumnWindow {
  const float* const* rows;
  const float* taps;
  int count;
  int tile;
  bool divide;
  float sum;
};

// Output rows smoothed together where every tap is present: each product
// row read serves all of them, so the rows are read from cache about a
// quarter as often.
constexpr int kTileRows = 4;

// The sums of both smoothing passes start from their first product, where
// the filter adds it to 0: that turns a -0 into +0 and changes nothing else
// (any later non-zero term gives both the same value). Only Ix Iy can have
// a -0, and the response uses Sxy only squared, so its bits are the same.

// Elements [e, to) of T output rows of the vertical smoothing (out[i * T +
// t]), B blocks of N at a time; returns where it stopped. Each product row
// is loaded once and added, with its tap, to the sums of the output rows
// that read it, which keeps every sum in kernel order. Rows 0 .. T - 1 start
// sums, rows T .. count - 1 add to all T of them and the last T - 1 rows to
// the later ones, so no step asks which rows a row serves (count >= T).
template <int N, int B, int T>
ZV_HARRIS_INLINE int64_t SmoothColumnBlocks(float* const* out, const ColumnWindow& w, int64_t e,
                                            int64_t to) {
  using F = typename Lanes<N>::F;
  const int count = w.count, span = count + T - 1;
  const float* taps = w.taps;
  for (; e + N * B <= to; e += N * B)
    for (int i = 0; i < 3; ++i) {
      const float* const* rows = w.rows + static_cast<int64_t>(i) * span;
      F acc[T][B], v[B];
      for (int j = 0; j < T; ++j) {
        for (int b = 0; b < B; ++b) Load(v[b], rows[j] + e + b * N);
        for (int t = 0; t < j; ++t)
          for (int b = 0; b < B; ++b) acc[t][b] = acc[t][b] + taps[j - t] * v[b];
        for (int b = 0; b < B; ++b) acc[j][b] = taps[0] * v[b];
      }
      for (int j = T; j < count; ++j) {
        for (int b = 0; b < B; ++b) Load(v[b], rows[j] + e + b * N);
        for (int t = 0; t < T; ++t)
          for (int b = 0; b < B; ++b) acc[t][b] = acc[t][b] + taps[j - t] * v[b];
      }
      for (int d = 1; d < T; ++d) {
        const int j = count - 1 + d;
        for (int b = 0; b < B; ++b) Load(v[b], rows[j] + e + b * N);
        for (int t = d; t < T; ++t)
          for (int b = 0; b < B; ++b) acc[t][b] = acc[t][b] + taps[j - t] * v[b];
      }
      for (int t = 0; t < T; ++t)
        for (int b = 0; b < B; ++b) {
          if (w.divide) acc[t][b] = acc[t][b] / w.sum;
          Store(out[i * T + t] + e + b * N, acc[t][b]);
        }
    }
  return e;
}

// R = (Sxx Syy - Sxy Sxy) - (k (Sxx + Syy)^2 + 0), each operation rounded to
// float as the image-by-image steps do (the scaling by k in float, as a
// linear transform of a float image does), for elements [e, to), B blocks
// of N at a time. With kSmooth, s[0..2] are the vertically smoothed rows and
// each element is first smoothed horizontally with all 2r + 1 taps
// (neighbours C elements apart), which the caller guarantees exist; without
// it s[0..2] are Sxx, Syy and Sxy themselves.
template <int N, int B, bool kSmooth>
ZV_HARRIS_INLINE int64_t ResponseBlocks(float* out, const float* const* s, const float* taps,
                                        int64_t r, int64_t C, float k, int64_t e, int64_t to) {
  using F = typename Lanes<N>::F;
  const float shift = 0.0f;
  for (; e + N * B <= to; e += N * B) {
    F m[3][B], v;
    for (int i = 0; i < 3; ++i) {
      if (kSmooth) {
        const float* p = s[i] + e - r * C;
        for (int b = 0; b < B; ++b) {
          Load(v, p + b * N);
          m[i][b] = taps[0] * v;
        }
        for (int64_t t = 1; t <= 2 * r; ++t) {
          const float tap = taps[t];
          const float* q = p + t * C;
          for (int b = 0; b < B; ++b) {
            Load(v, q + b * N);
            m[i][b] = m[i][b] + tap * v;
          }
        }
      } else {
        for (int b = 0; b < B; ++b) Load(m[i][b], s[i] + e + b * N);
      }
    }
    for (int b = 0; b < B; ++b) {
      const F det = m[0][b] * m[1][b];
      const F xy2 = m[2][b] * m[2][b];
      const F d = det - xy2;
      const F trace = m[0][b] + m[1][b];
      const F trace2 = trace * trace;
      const F scaled = trace2 * k;
      const F penalty = scaled + shift;
      Store(out + e + b * N, d - penalty);
    }
  }
  return e;
}

// Where the horizontal window of an element passes an end of the row: the
// taps present, first to last, and their sum formed in that order.
struct RowEnd {
  int64_t e;
  int first, last;
  float sum;
};

// The horizontal smoothing of that element of `row`: the taps present,
// divided by their sum, as the filter computes it.
inline float SmoothRowEnd(const float* row, const RowEnd& end, const float* taps, int64_t r,
                          int64_t C) {
  float acc = 0.0f;
  for (int t = end.first; t <= end.last; ++t) acc = acc + taps[t] * row[end.e + (t - r) * C];
  return acc / end.sum;
}

// The strict 3 x 3 maxima above the threshold among elements [x, to) of the
// response row `mid` (neighbours one element apart), in whole blocks of N:
// their positions are appended to found[*count]. `above` is the smallest
// float compared with: a float v exceeds a double threshold t exactly when
// it exceeds the largest float not above t.
template <int N>
ZV_HARRIS_INLINE int64_t PeakBlocks(const float* up, const float* mid, const float* down,
                                    float above, int64_t x, int64_t to, int32_t* found,
                                    int64_t* count) {
  using F = typename Lanes<N>::F;
  for (; x + N <= to; x += N) {
    F v, n;
    Load(v, mid + x);
    auto m = v > above;
    // Most of a picture is below the threshold.
    if (!AnyLane(m)) continue;
    for (const float* p : {up + x - 1, up + x, up + x + 1, mid + x - 1, mid + x + 1, down + x - 1,
                           down + x, down + x + 1}) {
      Load(n, p);
      m = m & (v > n);
    }
    if (!AnyLane(m)) continue;
    for (int j = 0; j < N; ++j)
      if (m[j]) found[(*count)++] = static_cast<int32_t>(x + j);
  }
  return x;
}

// One instruction set's row kernels, each over a whole span: the widest
// blocks, then single elements.
struct HarrisRowKernels {
  // A row of the three products; `vertical` is false on the first and last
  // row. Elements [0, L), pixels ch elements apart (L >= 3 ch).
  void (*products)(const float* up, const float* f, const float* down, float* a, float* b, float* c,
                   int64_t ch, int64_t L, bool vertical);
  // Elements [0, L) of the vertical smoothing of the three products, for a
  // window of one output row or of kTileRows without a tap missing (and at
  // least kTileRows taps); out[i * tile + t] receives row t of product i.
  void (*smooth_columns)(float* const* out, const ColumnWindow& w, int64_t L);
  // Elements [e, to) of the response; kSmooth as in ResponseBlocks.
  void (*response)(float* out, const float* const* s, const float* taps, int64_t r, int64_t C,
                   float k, int64_t e, int64_t to, bool smooth);
  // Elements [1, w - 1) of the peak scan; returns the count found.
  int64_t (*peaks)(const float* up, const float* mid, const float* down, float above, int64_t w,
                   int32_t* found);
};

// The kernels of the widest instruction set this processor has, up to
// max_level (a rax::VectorLevel; the tests hold each to the others).
const HarrisRowKernels& HarrisKernels(int max_level);

// The Harris corners of one picture (any element type LinTransformImage
// turns into float, any channel count; at least 3 x 3 pixels) appended to
// `keypoints` in row order, coordinates and size multiplied by `step`: the
// grey levels scaled by 1/255, the structure tensor smoothed with `sigma`
// (BO_VOID), the response with `k`, and the strict 3 x 3 maxima above
// `threshold`. The neighbours of the maxima scan are adjacent elements of
// the first `width` elements of a row, whatever the channel count. `rows`
// holds the working rows (kept or reallocated, see KeepOrAllocateRaxImage).
// Returns the status of the conversion, BAD_ARGS for a negative, NaN or
// huge sigma (as GaussFilterImage), NO_MEMORY.
RaxErr HarrisCorners(const RaxImg* image, int step, double sigma, double k, double threshold,
                     std::vector<KeyPoint>& keypoints, RaxImg* rows, int max_level);

}  // namespace detail
}  // namespace features

#if defined(__clang__)
#pragma float_control(pop)
#endif
