// Nearest-neighbour projective warp. Pixels are moved as bytes, so one
// algorithm serves every element type; the kernels exist per pixel size so
// that a pixel is one fixed-size move.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "image/warp/detail/warp_common.h"
#include "image/warp/detail/warp_drivers.h"
#include "image/warp/warp.h"

namespace rax {
namespace warp {
namespace {

// One border or whole-row run: every pixel is tested. kP is the pixel size
// in bytes, 0 for the n-channel bodies (P = channels * element size).
template <int kP, bool kGuarded>
void WarpNearestSpanT(uint8_t* row, int x0, int x1, int64_t P, const float* terms, float rx,
                      float ry, float rw, const void* bg, const RaxImg* src) {
  if constexpr (kP > 0) P = kP;
  if (x1 <= x0 || P <= 0) return;
  const int Ws = src->width, Hs = src->height;
  const int64_t stride = src->stride;
  const uint8_t* base = src->pScan0;
  uint8_t* d = row + x0 * P;
  for (int x = x0; x < x1; ++x, d += P) {
    const float* t = terms + 3 * static_cast<int64_t>(x);
    const float D = t[2] + rw;
    if (kGuarded && D == 0.0f) {
      if (bg) std::memcpy(d, bg, static_cast<size_t>(P));
      continue;
    }
    const float r = 1.0f / D;
    const int32_t sx = TruncOrMin((t[0] + rx) * r);
    const int32_t sy = TruncOrMin((t[1] + ry) * r);
    if (sx >= 0 && sx < Ws && sy >= 0 && sy < Hs)
      std::memcpy(d, base + sy * stride + sx * P, static_cast<size_t>(P));
    else if (bg)
      std::memcpy(d, bg, static_cast<size_t>(P));
  }
}

#if ZV_WARP_HAVE_SSE2
// The low 32 bits of the four lane products; the low half does not depend
// on signedness, so negative strides come out right.
inline __m128i MulLo32x4(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_si128(a, 4), _mm_srli_si128(b, 4));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The interior run, four pixels per step from the grouped column terms.
// The spans promise that every position lies inside the source; a group
// where rounding broke that promise goes through the tested kernel, which
// gives the same pixels the sampling rule does.
template <int kP>
void NearestInteriorSse2(uint8_t* row, int s1, int s2, int64_t P, const float* grouped,
                         const float* terms, float rx, float ry, float rw, const void* bg,
                         const RaxImg* src) {
  if constexpr (kP > 0) P = kP;
  const __m128 vrx = _mm_set1_ps(rx), vry = _mm_set1_ps(ry), vrw = _mm_set1_ps(rw);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128i ws = _mm_set1_epi32(src->width), hs = _mm_set1_epi32(src->height);
  const __m128i minus1 = _mm_set1_epi32(-1);
  const __m128i vP = _mm_set1_epi32(static_cast<int32_t>(P));
  const __m128i vstride = _mm_set1_epi32(src->stride);
  const uint8_t* base = src->pScan0;
  alignas(16) int32_t off[4];
  for (int g = s1; g < s2; g += 4) {
    const float* t = grouped + 3 * static_cast<int64_t>(g);
    const __m128 r = _mm_div_ps(one, _mm_add_ps(_mm_loadu_ps(t + 8), vrw));
    const __m128i sx = _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_loadu_ps(t), vrx), r));
    const __m128i sy = _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_loadu_ps(t + 4), vry), r));
    const __m128i in = _mm_and_si128(
        _mm_and_si128(_mm_cmpgt_epi32(sx, minus1), _mm_cmplt_epi32(sx, ws)),
        _mm_and_si128(_mm_cmpgt_epi32(sy, minus1), _mm_cmplt_epi32(sy, hs)));
    if (_mm_movemask_epi8(in) != 0xFFFF) {
      WarpNearestSpanT<kP, false>(row, g, g + 4, P, terms, rx, ry, rw, bg, src);
      continue;
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(off),
                    _mm_add_epi32(MulLo32x4(sx, vP), MulLo32x4(sy, vstride)));
    uint8_t* d = row + g * P;
    for (int j = 0; j < 4; ++j, d += P) std::memcpy(d, base + off[j], static_cast<size_t>(P));
  }
}
#endif

template <int kElem, int kC>
RaxErr NearestBody(RaxImg* dst, const RaxImg* src, const double* c, const void* bg,
                   bool vector) {
  constexpr int kP = kElem * kC;  // 0 for the n-channel body
  // Pixels are moved as bits: an unsigned element of the same size serves
  // signed, unsigned and real types alike.
  using U = std::conditional_t<kElem == 1, uint8_t,
                               std::conditional_t<kElem == 2, uint16_t,
                                                  std::conditional_t<kElem == 4, uint32_t,
                                                                     uint64_t>>>;
  const int W = dst->width, H = dst->height;
  const int64_t P = static_cast<int64_t>(kElem) * src->channels;
  const int64_t W4 = W & ~3;
  Scratch terms(3 * static_cast<int64_t>(W) * 4);
  Scratch grouped(3 * W4 * 4);
  if (!terms.ok() || !grouped.ok()) return NO_MEMORY;
  WarpPlan plan;
  PlanWarp(&plan, c, W, H, src->width, src->height);
  PrecomputeWarpColumnTerms(terms.as<float>(), plan.m, W);
  if (vector)
    PrecomputeWarpColumnTermsSse(grouped.as<float>(), plan.m, W);
  else
    PrecomputeWarpColumnTermsGrouped(grouped.as<float>(), plan.m, W);
  const float* ct = terms.as<float>();
  const float* gt = grouped.as<float>();
  const float* m = plan.m;

  WarpMode mode = kModeSpans;
  if (W <= 24 || !plan.inverted || !plan.denominator_safe) mode = kModeGuarded;
  else if (!plan.convex) mode = kModeWhole;

  // The vector interior forms byte offsets in 32 bits.
  const bool offsets32 = static_cast<int64_t>(src->stride < 0 ? -int64_t{src->stride}
                                                              : int64_t{src->stride}) *
                                 src->height +
                             P * src->width <=
                         INT32_MAX;
  (void)offsets32;
  for (int y = 0; y < H; ++y) {
    uint8_t* row = _GetRaxImageLine(dst, y, BO_VOID, nullptr);
    const float v = static_cast<float>(y) + 0.5f;
    const float rx = v * m[1] + m[2], ry = v * m[4] + m[5], rw = v * m[7] + m[8];
    if (mode == kModeGuarded) {
      WarpNearestSpanT<kP, true>(row, 0, W, P, ct, rx, ry, rw, bg, src);
      continue;
    }
    if (mode == kModeWhole) {
      WarpNearestSpanT<kP, false>(row, 0, W, P, ct, rx, ry, rw, bg, src);
      continue;
    }
    int s[4];
    ComputeWarpRowSpans(s, v, W, plan.outer, plan.inner);
    if (bg) FillPixelSpanFor<U, kC>(row, 0, s[0], src->channels, bg);
    WarpNearestSpanT<kP, false>(row, s[0], s[1], P, ct, rx, ry, rw, bg, src);
#if ZV_WARP_HAVE_SSE2
    if (vector && offsets32)
      NearestInteriorSse2<kP>(row, s[1], s[2], P, gt, ct, rx, ry, rw, bg, src);
    else
#endif
      WarpNearestSpanT<kP, false>(row, s[1], s[2], P, ct, rx, ry, rw, bg, src);
    WarpNearestSpanT<kP, false>(row, s[2], s[3], P, ct, rx, ry, rw, bg, src);
    if (bg) FillPixelSpanFor<U, kC>(row, s[3], W, src->channels, bg);
  }
  (void)gt;
  return NO_ERRORS;
}

template <int kElem>
RaxErr NearestBySize(RaxImg* dst, const RaxImg* src, const double* c, const void* bg,
                     bool vector) {
  return DispatchChannelClass(src->channels, [&](auto cls) {
    return NearestBody<kElem, decltype(cls)::value>(dst, src, c, bg, vector);
  });
}

// The driver of one element size: checks, then the body of the channel
// class. `types` lists the element types the driver serves.
RaxErr NearestDriver(RaxImg* dst, const RaxImg* src, const double* c, const void* bg,
                     int type_a, int type_b) {
  const RaxErr rc = ValidateWarpImages(dst, src, c);
  if (rc != NO_ERRORS) return rc;
  const int t = GetRaxImageType(src);
  if (t != type_a && t != type_b) return NOT_IMPLEMENTED;
  return WarpProjectiveNearestImpl(dst, src, c, bg, kVectorDefault);
}

}  // namespace

RaxErr WarpProjectiveNearestImpl(RaxImg* dst, const RaxImg* src, const double* c,
                                 const void* bg, bool vector) {
  const RaxErr rc = ValidateWarpImages(dst, src, c);
  if (rc != NO_ERRORS) return rc;
  if (src->channels == 0) return NO_ERRORS;  // pixels without bytes
  switch (src->depth) {
    case 1: return NearestBySize<1>(dst, src, c, bg, vector);
    case 2: return NearestBySize<2>(dst, src, c, bg, vector);
    case 4: return NearestBySize<4>(dst, src, c, bg, vector);
    case 8: return NearestBySize<8>(dst, src, c, bg, vector);
    default: return NOT_IMPLEMENTED;
  }
}

}  // namespace warp
}  // namespace rax

using rax::warp::NearestDriver;

RaxErr WarpProjectiveNearest_8(RaxImg* dst, const RaxImg* src, const double* c,
                               const void* bg) {
  return NearestDriver(dst, src, c, bg, TYP_INT8, TYP_UINT8);
}
RaxErr WarpProjectiveNearest_16(RaxImg* dst, const RaxImg* src, const double* c,
                                const void* bg) {
  return NearestDriver(dst, src, c, bg, TYP_INT16, TYP_UINT16);
}
RaxErr WarpProjectiveNearest_32(RaxImg* dst, const RaxImg* src, const double* c,
                                const void* bg) {
  return NearestDriver(dst, src, c, bg, TYP_INT32, TYP_UINT32);
}
RaxErr WarpProjectiveNearest_32F(RaxImg* dst, const RaxImg* src, const double* c,
                                 const void* bg) {
  return NearestDriver(dst, src, c, bg, TYP_REAL32, TYP_REAL32);
}
RaxErr WarpProjectiveNearest_64F(RaxImg* dst, const RaxImg* src, const double* c,
                                 const void* bg) {
  return NearestDriver(dst, src, c, bg, TYP_REAL64, TYP_REAL64);
}
RaxErr WarpProjectiveNearest_64(RaxImg* dst, const RaxImg* src, const double* c,
                                const void* bg) {
  return NearestDriver(dst, src, c, bg, TYP_INT64, TYP_UINT64);
}
