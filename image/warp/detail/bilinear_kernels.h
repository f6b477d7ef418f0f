// The bilinear row kernels: one template over element type, channel class
// (1..4, 0 for any other count) and variant (plain, or guarded against a
// zero denominator). They test every pixel; the driver's interior loop uses
// the same interior formula (InterpolateBilinear) so that both give the same
// bits for a pixel whose four neighbours lie inside the source.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "image/warp/detail/warp_common.h"

namespace rax {
namespace warp {

// Elements of 64-bit types are weighed in double precision, all others in
// single precision.
template <class T>
using BilinearWork = std::conditional_t<sizeof(T) == 8, double, float>;

// An element as it enters the arithmetic: exactly for 8- and 16-bit types,
// rounded once to the nearest value of the working precision (ties to even)
// for 32- and 64-bit integers.
template <class T>
inline BilinearWork<T> Enter(T v) {
  return static_cast<BilinearWork<T>>(v);
}

// The stored element: reals unchanged, integers truncated toward zero. A
// value past the element's range (possible only at the ends of the 32- and
// 64-bit ranges, after rounding to the working precision) is clamped to it.
template <class T, class W>
inline T StoreValue(W v) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    constexpr double kMin = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double kEnd = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    if (!(v < static_cast<W>(kEnd))) return v != v ? T(0) : std::numeric_limits<T>::max();
    if (!(v > static_cast<W>(kMin - 1.0))) return std::numeric_limits<T>::min();
    return static_cast<T>(v);
  }
}

// The interior formula: (((p00 a) b + (p01 fx) b) + (p10 a) fy) + (p11 fx) fy,
// each product from the left, the sum in exactly this order.
template <class W>
inline W InterpolateBilinear(W p00, W p01, W p10, W p11, float a, float b, float fx,
                             float fy) {
  const W A = a, B = b, FX = fx, FY = fy;
  return (((p00 * A) * B + (p01 * FX) * B) + (p10 * A) * FY) + (p11 * FX) * FY;
}

// Interpolates the kC (or C) channels of one interior pixel whose top-left
// neighbour starts at p00.
template <class T, int kC>
inline void InterpolateInteriorPixel(uint8_t* d, const uint8_t* p00, int64_t P, int64_t stride,
                                     int C, float a, float b, float fx, float fy) {
  using W = BilinearWork<T>;
  const uint8_t* p01 = p00 + P;
  const uint8_t* p10 = p00 + stride;
  const uint8_t* p11 = p10 + P;
  const int n = kC > 0 ? kC : C;
  for (int k = 0; k < n; ++k) {
    const int64_t o = static_cast<int64_t>(k) * static_cast<int64_t>(sizeof(T));
    const W v = InterpolateBilinear<W>(Enter(Load<T>(p00 + o)), Enter(Load<T>(p01 + o)),
                                       Enter(Load<T>(p10 + o)), Enter(Load<T>(p11 + o)), a, b,
                                       fx, fy);
    Store<T>(d + o, StoreValue<T>(v));
  }
}

// Columns [x0, x1) of one destination row (row points at column 0). terms:
// three floats per destination column (X, Y and Q shares); Xr, Yr, Qr: the
// row's shares. channels is read only by the n-channel class (kC == 0).
template <class T, int kC, bool kGuarded>
void WarpRowBilinearT(uint8_t* row, int x0, int x1, int channels, const float* terms, float Xr,
                      float Yr, float Qr, const void* bg, const RaxImg* src) {
  using W = BilinearWork<T>;
  if (x1 <= x0) return;
  const int C = kC > 0 ? kC : channels;
  if (C <= 0) return;
  constexpr int64_t es = sizeof(T);
  const int64_t P = es * C;
  const int64_t Ws = src->width, Hs = src->height, stride = src->stride;
  const uint8_t* base = src->pScan0;
  for (int x = x0; x < x1; ++x) {
    const float* t = terms + 3 * static_cast<int64_t>(x);
    const float Q = t[2] + Qr;
    if (kGuarded && Q == 0.0f) continue;  // left as it was, background or not
    const float r = 1.0f / Q;
    const float X = t[0] + Xr, Y = t[1] + Yr;
    const float sx = r * X - 0.5f, sy = r * Y - 0.5f;
    const int64_t ix = FloorOrMin(sx), iy = FloorOrMin(sy);
    uint8_t* d = row + x * P;
    if (ix >= 0 && ix + 1 < Ws && iy >= 0 && iy + 1 < Hs) {
      const float fx = sx - static_cast<float>(ix), fy = sy - static_cast<float>(iy);
      InterpolateInteriorPixel<T, kC>(d, base + iy * stride + ix * P, P, stride, C, 1.0f - fx,
                                      1.0f - fy, fx, fy);
      continue;
    }
    if (ix >= Ws || ix + 1 < 0 || iy >= Hs || iy + 1 < 0) {
      if (bg) std::memcpy(d, bg, static_cast<size_t>(P));
      continue;
    }
    // Border: only the neighbours inside the source count, their weights
    // renormalised to a sum of one.
    const float fx = sx - static_cast<float>(ix), fy = sy - static_cast<float>(iy);
    const float a = 1.0f - fx, b = 1.0f - fy;
    const bool in00 = ix >= 0 && iy >= 0, in01 = ix + 1 < Ws && iy >= 0;
    const bool in10 = ix >= 0 && iy + 1 < Hs, in11 = ix + 1 < Ws && iy + 1 < Hs;
    const float w00 = in00 ? a * b : 0.0f, w01 = in01 ? fx * b : 0.0f;
    const float w10 = in10 ? a * fy : 0.0f, w11 = in11 ? fx * fy : 0.0f;
    float S = ((w00 + w01) + w10) + w11;
    if (std::fabs(S) < 1e-16f) S = 1.0f;
    const uint8_t* p00 = in00 ? base + iy * stride + ix * P : nullptr;
    const uint8_t* p01 = in01 ? base + iy * stride + (ix + 1) * P : nullptr;
    const uint8_t* p10 = in10 ? base + (iy + 1) * stride + ix * P : nullptr;
    const uint8_t* p11 = in11 ? base + (iy + 1) * stride + (ix + 1) * P : nullptr;
    for (int k = 0; k < C; ++k) {
      const int64_t o = k * es;
      const W e00 = p00 ? Enter(Load<T>(p00 + o)) : W(0);
      const W e01 = p01 ? Enter(Load<T>(p01 + o)) : W(0);
      const W e10 = p10 ? Enter(Load<T>(p10 + o)) : W(0);
      const W e11 = p11 ? Enter(Load<T>(p11 + o)) : W(0);
      const W N = InterpolateBilinear<W>(e00, e01, e10, e11, a, b, fx, fy);
      // 64-bit types: the double sum is rounded to single precision before
      // the single-precision division.
      const float q = static_cast<float>(N) / S;
      Store<T>(d + o, StoreValue<T>(static_cast<W>(q)));
    }
  }
}

// The two variants under their family names: WarpRowBilinear<uint8_t, 1> is
// the plain kernel of one-channel 8-bit unsigned images, and so on.
template <class T, int kC>
inline void WarpRowBilinear(uint8_t* row, int x0, int x1, int channels, const float* terms,
                            float Xr, float Yr, float Qr, const void* bg, const RaxImg* src) {
  WarpRowBilinearT<T, kC, false>(row, x0, x1, channels, terms, Xr, Yr, Qr, bg, src);
}
template <class T, int kC>
inline void WarpRowBilinearChecked(uint8_t* row, int x0, int x1, int channels,
                                   const float* terms, float Xr, float Yr, float Qr,
                                   const void* bg, const RaxImg* src) {
  WarpRowBilinearT<T, kC, true>(row, x0, x1, channels, terms, Xr, Yr, Qr, bg, src);
}

}  // namespace warp
}  // namespace rax
