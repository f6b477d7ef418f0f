// Bilinear projective warp in floating point, for the ten numeric element
// types: validation, planning, the choice of row strategy, and the interior
// loop of planned rows.
#include <cstdint>
#include <cstring>

#include "image/core/detail/element_types.h"
#include "image/warp/detail/bilinear_kernels.h"
#include "image/warp/detail/warp_common.h"
#include "image/warp/detail/warp_drivers.h"
#include "image/warp/warp.h"

namespace rax {
namespace warp {
namespace {

// Sampling positions of the four columns of a group: r = 1 / (Q + Qr) by a
// true division, sx = (X + Xr) r - 0.5, sy = (Y + Yr) r - 0.5.
inline void GroupPositions(const float* t, float Xr, float Yr, float Qr, bool vector,
                           float* sx, float* sy) {
#if ZV_WARP_HAVE_SSE2
  if (vector) {
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 r = _mm_div_ps(_mm_set1_ps(1.0f), _mm_add_ps(_mm_loadu_ps(t + 8), _mm_set1_ps(Qr)));
    _mm_storeu_ps(sx, _mm_sub_ps(_mm_mul_ps(_mm_add_ps(_mm_loadu_ps(t), _mm_set1_ps(Xr)), r), half));
    _mm_storeu_ps(sy,
                  _mm_sub_ps(_mm_mul_ps(_mm_add_ps(_mm_loadu_ps(t + 4), _mm_set1_ps(Yr)), r), half));
    return;
  }
#endif
  (void)vector;
  for (int j = 0; j < 4; ++j) {
    const float r = 1.0f / (t[8 + j] + Qr);
    sx[j] = (t[j] + Xr) * r - 0.5f;
    sy[j] = (t[4 + j] + Yr) * r - 0.5f;
  }
}

// The interior of a planned row, columns [s1, s2) in groups of four. The
// spans promise four neighbours inside the source for every column; a
// column where rounding broke that promise is handed to the plain kernel,
// which then gives it the value every other mode gives it.
template <class T, int kC>
void InteriorRun(uint8_t* row, int s1, int s2, int C, const float* grouped, const float* terms,
                 float Xr, float Yr, float Qr, const void* bg, const RaxImg* src, bool vector) {
  const int64_t P = static_cast<int64_t>(sizeof(T)) * C;
  const int64_t stride = src->stride;
  const int32_t Ws = src->width, Hs = src->height;
  const uint8_t* base = src->pScan0;
  alignas(16) float sx[4], sy[4];
  for (int g = s1; g < s2; g += 4) {
    GroupPositions(grouped + 3 * static_cast<int64_t>(g), Xr, Yr, Qr, vector, sx, sy);
    for (int j = 0; j < 4; ++j) {
      const int x = g + j;
      const float px = sx[j], py = sy[j];
      if (px >= 0.0f && py >= 0.0f && px < 2147483648.0f && py < 2147483648.0f) {
        // At least 0, so truncation is the floor.
        const int32_t ix = static_cast<int32_t>(px), iy = static_cast<int32_t>(py);
        if (ix < Ws - 1 && iy < Hs - 1) {
          const float fx = px - static_cast<float>(ix), fy = py - static_cast<float>(iy);
          InterpolateInteriorPixel<T, kC>(row + x * P, base + iy * stride + ix * P, P, stride, C,
                                          1.0f - fx, 1.0f - fy, fx, fy);
          continue;
        }
      }
      WarpRowBilinear<T, kC>(row, x, x + 1, C, terms, Xr, Yr, Qr, bg, src);
    }
  }
}

template <class T, int kC>
RaxErr BilinearBody(RaxImg* dst, const RaxImg* src, const double* c, const void* bg,
                    bool vector) {
  const int W = dst->width, H = dst->height, C = src->channels;
  const int64_t W4 = W & ~3;
  Scratch terms(3 * static_cast<int64_t>(W) * 4);
  Scratch grouped(3 * W4 * 4);
  if (!terms.ok() || !grouped.ok()) return NO_MEMORY;
  WarpPlan plan;
  PlanWarp(&plan, c, W, H, src->width, src->height);
  PrecomputeWarpColumnTerms(terms.as<float>(), plan.m, W);
  const float* ct = terms.as<float>();
  const float* gt = grouped.as<float>();
  const float* m = plan.m;

  WarpMode mode = kModeWhole;
  if (W < 25 || !plan.inverted || !plan.denominator_safe)
    mode = kModeGuarded;
  else if (plan.convex && src->width >= 2 && src->height >= 2)
    mode = kModeSpans;
  if (mode == kModeSpans) {
    if (vector)
      PrecomputeWarpColumnTermsSse(grouped.as<float>(), m, W);
    else
      PrecomputeWarpColumnTermsGrouped(grouped.as<float>(), m, W);
  }

  for (int y = 0; y < H; ++y) {
    uint8_t* row = _GetRaxImageLine(dst, y, BO_VOID, nullptr);
    const float v = static_cast<float>(y) + 0.5f;
    const float Xr = v * m[1] + m[2], Yr = v * m[4] + m[5], Qr = v * m[7] + m[8];
    if (mode == kModeGuarded) {
      WarpRowBilinearChecked<T, kC>(row, 0, W, C, ct, Xr, Yr, Qr, bg, src);
    } else if (mode == kModeWhole) {
      WarpRowBilinear<T, kC>(row, 0, W, C, ct, Xr, Yr, Qr, bg, src);
    } else {
      int s[4];
      ComputeWarpRowSpans(s, v, W, plan.outer, plan.inner);
      if (bg) FillPixelSpanFor<T, kC>(row, 0, s[0], C, bg);
      WarpRowBilinear<T, kC>(row, s[0], s[1], C, ct, Xr, Yr, Qr, bg, src);
      InteriorRun<T, kC>(row, s[1], s[2], C, gt, ct, Xr, Yr, Qr, bg, src, vector);
      WarpRowBilinear<T, kC>(row, s[2], s[3], C, ct, Xr, Yr, Qr, bg, src);
      if (bg) FillPixelSpanFor<T, kC>(row, s[3], W, C, bg);
    }
  }
  return NO_ERRORS;
}

template <class T>
RaxErr BilinearByClass(RaxImg* dst, const RaxImg* src, const double* c, const void* bg,
                       bool vector) {
  return DispatchChannelClass(src->channels, [&](auto cls) {
    return BilinearBody<T, decltype(cls)::value>(dst, src, c, bg, vector);
  });
}

RaxErr BilinearDriver(int type, RaxImg* dst, const RaxImg* src, const double* c,
                      const void* bg) {
  const RaxErr rc = ValidateWarpImages(dst, src, c);
  if (rc != NO_ERRORS) return rc;
  if (GetRaxImageType(src) != type) return NOT_IMPLEMENTED;
  return WarpProjectiveBilinearImpl(dst, src, c, bg, kVectorDefault);
}

}  // namespace

RaxErr WarpProjectiveBilinearImpl(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg, bool vector) {
  const RaxErr rc = ValidateWarpImages(dst, src, c);
  if (rc != NO_ERRORS) return rc;
  if (src->channels == 0) return NO_ERRORS;  // nothing to write
  return DispatchNumericElementType(GetRaxImageType(src), [&](auto tag) {
    using T = typename decltype(tag)::type;
    return BilinearByClass<T>(dst, src, c, bg, vector);
  });
}

}  // namespace warp
}  // namespace rax

using rax::warp::BilinearDriver;

RaxErr WarpProjectiveBilinear_8s(RaxImg* dst, const RaxImg* src, const double* c,
                                 const void* bg) {
  return BilinearDriver(TYP_INT8, dst, src, c, bg);
}
RaxErr WarpProjectiveBilinear_8u(RaxImg* dst, const RaxImg* src, const double* c,
                                 const void* bg) {
  return BilinearDriver(TYP_UINT8, dst, src, c, bg);
}
RaxErr WarpProjectiveBilinear_16s(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg) {
  return BilinearDriver(TYP_INT16, dst, src, c, bg);
}
RaxErr WarpProjectiveBilinear_16u(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg) {
  return BilinearDriver(TYP_UINT16, dst, src, c, bg);
}
RaxErr WarpProjectiveBilinear_32s(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg) {
  return BilinearDriver(TYP_INT32, dst, src, c, bg);
}
RaxErr WarpProjectiveBilinear_32u(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg) {
  return BilinearDriver(TYP_UINT32, dst, src, c, bg);
}
RaxErr WarpProjectiveBilinear_32f(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg) {
  return BilinearDriver(TYP_REAL32, dst, src, c, bg);
}
RaxErr WarpProjectiveBilinear_64f(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg) {
  return BilinearDriver(TYP_REAL64, dst, src, c, bg);
}
RaxErr WarpProjectiveBilinear_64s(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg) {
  return BilinearDriver(TYP_INT64, dst, src, c, bg);
}
RaxErr WarpProjectiveBilinear_64u(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg) {
  return BilinearDriver(TYP_UINT64, dst, src, c, bg);
}
