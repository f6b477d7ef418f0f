// Plain scalar references of the projective warps, written straight from
// their formulas, one pixel at a time, for the warp tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "image/core/rax_image.h"
#include "tests/support/test_image.h"

namespace warp_ref {

enum class Kind { kOutside, kBorder, kInterior, kSkipped };

inline const uint8_t* ElementPtr(const RaxImg& img, int64_t x, int64_t y, int c) {
  return img.pScan0 + y * img.stride + (x * img.channels + c) * img.depth;
}

// The mapping of destination pixel (x, y) as the warps form it: single
// precision, column share plus row share.
struct Mapped {
  float X, Y, Q;
};
inline Mapped MapPixel(const double* c, int x, int y) {
  float m[9];
  for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(c[i]);
  const float u = static_cast<float>(x) + 0.5f, v = static_cast<float>(y) + 0.5f;
  Mapped p;
  p.X = u * m[0] + (v * m[1] + m[2]);
  p.Y = u * m[3] + (v * m[4] + m[5]);
  p.Q = u * m[6] + (v * m[7] + m[8]);
  return p;
}

inline bool FloorFits(float v, int64_t* out) {
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return false;
  *out = static_cast<int64_t>(std::floor(v));
  return true;
}

// Bilinear value of destination pixel (x, y): the classification, and for
// interior and border pixels the C elements of type T in `out`.
template <class T>
Kind RefBilinear(const RaxImg& s, const double* c, int x, int y, bool guarded, T* out) {
  using W = std::conditional_t<sizeof(T) == 8, double, float>;
  const Mapped p = MapPixel(c, x, y);
  if (guarded && p.Q == 0.0f) return Kind::kSkipped;
  const float r = 1.0f / p.Q;
  const float sx = r * p.X - 0.5f, sy = r * p.Y - 0.5f;
  int64_t ix, iy;
  if (!FloorFits(sx, &ix) || !FloorFits(sy, &iy)) return Kind::kOutside;
  const int64_t Ws = s.width, Hs = s.height;
  if (ix >= Ws || ix + 1 < 0 || iy >= Hs || iy + 1 < 0) return Kind::kOutside;
  const float fx = sx - static_cast<float>(ix), fy = sy - static_cast<float>(iy);
  const float a = 1.0f - fx, b = 1.0f - fy;
  const bool interior = ix >= 0 && ix + 1 < Ws && iy >= 0 && iy + 1 < Hs;
  const int64_t cx[4] = {ix, ix + 1, ix, ix + 1}, cy[4] = {iy, iy, iy + 1, iy + 1};
  bool in[4];
  for (int k = 0; k < 4; ++k) in[k] = cx[k] >= 0 && cx[k] < Ws && cy[k] >= 0 && cy[k] < Hs;
  const float wa[4] = {a, fx, a, fx}, wb[4] = {b, b, fy, fy};
  float S = 0.0f;
  if (!interior) {
    float w[4];
    for (int k = 0; k < 4; ++k) w[k] = in[k] ? wa[k] * wb[k] : 0.0f;
    S = ((w[0] + w[1]) + w[2]) + w[3];
    if (std::fabs(S) < 1e-16f) S = 1.0f;
  }
  for (int ch = 0; ch < s.channels; ++ch) {
    W e[4];
    for (int k = 0; k < 4; ++k) {
      e[k] = W(0);
      if (in[k]) {
        T v;
        std::memcpy(&v, ElementPtr(s, cx[k], cy[k], ch), sizeof(T));
        e[k] = static_cast<W>(v);
      }
    }
    W sum = W(0);
    for (int k = 0; k < 4; ++k) {
      const W term = (e[k] * static_cast<W>(wa[k])) * static_cast<W>(wb[k]);
      sum = k == 0 ? term : sum + term;
    }
    const W v = interior ? sum : static_cast<W>(static_cast<float>(sum) / S);
    if constexpr (std::is_floating_point_v<T>) {
      out[ch] = static_cast<T>(v);
    } else {
      // Clamped at the ends of the range, truncated inside it.
      const long double lv = static_cast<long double>(v);
      if (lv >= static_cast<long double>(std::numeric_limits<T>::max()) + 1.0L)
        out[ch] = std::numeric_limits<T>::max();
      else if (lv <= static_cast<long double>(std::numeric_limits<T>::min()) - 1.0L)
        out[ch] = std::numeric_limits<T>::min();
      else
        out[ch] = static_cast<T>(std::trunc(lv));
    }
  }
  return interior ? Kind::kInterior : Kind::kBorder;
}

// Nearest neighbour: the source pixel (sx, sy) or outside.
inline Kind RefNearest(const RaxImg& s, const double* c, int x, int y, int64_t* sx,
                       int64_t* sy) {
  const Mapped p = MapPixel(c, x, y);
  const float r = 1.0f / p.Q;
  const float fx = p.X * r, fy = p.Y * r;
  if (!(fx > -2147483649.0f && fx < 2147483648.0f) || !(fy > -2147483649.0f && fy < 2147483648.0f))
    return Kind::kOutside;
  *sx = static_cast<int64_t>(std::trunc(fx));
  *sy = static_cast<int64_t>(std::trunc(fy));
  if (*sx < 0 || *sx >= s.width || *sy < 0 || *sy >= s.height) return Kind::kOutside;
  return Kind::kInterior;
}

// A homography from destination to source that maps the destination
// rectangle W x H onto a random quadrangle around the source (Ws x Hs),
// sometimes reaching outside it, sometimes with strong perspective.
inline void RandomHomography(std::mt19937& rng, int W, int H, int Ws, int Hs, double c[9]) {
  std::uniform_real_distribution<double> u(-0.35, 1.35);
  double qx[4], qy[4];
  const double cu[4] = {0, 1, 1, 0}, cv[4] = {0, 0, 1, 1};
  for (int k = 0; k < 4; ++k) {
    qx[k] = (cu[k] + 0.3 * (u(rng) - 0.5)) * Ws;
    qy[k] = (cv[k] + 0.3 * (u(rng) - 0.5)) * Hs;
  }
  if (rng() % 4 == 0) {  // wilder quadrangles, possibly folded
    for (int k = 0; k < 4; ++k) {
      qx[k] = u(rng) * Ws;
      qy[k] = u(rng) * Hs;
    }
  }
  // Square-to-quad, then scaled to the destination rectangle.
  const double x0 = qx[0], y0 = qy[0], x1 = qx[1], y1 = qy[1];
  const double x2 = qx[2], y2 = qy[2], x3 = qx[3], y3 = qy[3];
  const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
  const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
  const double den = dx1 * dy2 - dx2 * dy1;
  double g = 0, h = 0;
  if (den != 0) {
    g = (sx * dy2 - dx2 * sy) / den;
    h = (dx1 * sy - sx * dy1) / den;
  }
  const double a = x1 - x0 + g * x1, b = x3 - x0 + h * x3;
  const double d = y1 - y0 + g * y1, e = y3 - y0 + h * y3;
  c[0] = a / W;
  c[1] = b / H;
  c[2] = x0;
  c[3] = d / W;
  c[4] = e / H;
  c[5] = y0;
  c[6] = g / W;
  c[7] = h / H;
  c[8] = 1.0;
}

// Overwrites every element with a random integer of at most 20 bits
// (signed for signed and real types), so that identity warps of every type
// are exact in single precision.
inline void SmallValues(zv_test::TestImage* t, uint32_t seed) {
  std::mt19937 rng(seed);
  const int type = t->type();
  for (int y = 0; y < t->height(); ++y)
    for (int x = 0; x < t->width(); ++x)
      for (int ch = 0; ch < t->channels(); ++ch) {
        const int32_t v = static_cast<int32_t>(rng() % (1u << 20)) - (1 << 19);
        const uint32_t uv = static_cast<uint32_t>(v) & 0xFFFFF;
        switch (type) {
          case TYP_UINT8: t->Set<uint8_t>(x, y, ch, static_cast<uint8_t>(uv)); break;
          case TYP_INT8: t->Set<int8_t>(x, y, ch, static_cast<int8_t>(v % 128)); break;
          case TYP_UINT16: t->Set<uint16_t>(x, y, ch, static_cast<uint16_t>(uv)); break;
          case TYP_INT16: t->Set<int16_t>(x, y, ch, static_cast<int16_t>(v % 32768)); break;
          case TYP_UINT32: t->Set<uint32_t>(x, y, ch, uv); break;
          case TYP_INT32: t->Set<int32_t>(x, y, ch, v); break;
          case TYP_REAL32: t->Set<float>(x, y, ch, static_cast<float>(v) / 16.0f); break;
          case TYP_UINT64: t->Set<uint64_t>(x, y, ch, uv); break;
          case TYP_INT64: t->Set<int64_t>(x, y, ch, v); break;
          case TYP_REAL64: t->Set<double>(x, y, ch, static_cast<double>(v) / 16.0); break;
          default: break;
        }
      }
}

}  // namespace warp_ref
