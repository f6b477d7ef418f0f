// Bilinear projective warp in floating point, for the ten numeric element
// types: validation, planning, the choice of row strategy, and the interior
// loop of planned rows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "image/core/detail/element_types.h"
#include "image/core/detail/vector_level.h"
#include "image/warp/detail/bilinear_avx512.h"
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

#if ZV_WARP_HAVE_SSE2
// Element types and channel classes whose interior groups have a vector
// path; every other pair takes the pixel-by-pixel loop.
template <class T, int kC>
constexpr bool kVectorInterior =
    (std::is_same_v<T, uint8_t> || std::is_same_v<T, float>) && (kC == 1 || kC == 3 || kC == 4);

inline int32_t Load32Bits(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline int32_t Load16Bits(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The interior formula on four lanes: the products and the sum in the
// order of InterpolateBilinear, so every lane gets the scalar bits.
inline __m128 InterpolateLanes(__m128 p00, __m128 p01, __m128 p10, __m128 p11, __m128 a,
                               __m128 b, __m128 fx, __m128 fy) {
  const __m128 s0 = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(p00, a), b), _mm_mul_ps(_mm_mul_ps(p01, fx), b));
  const __m128 s1 = _mm_add_ps(s0, _mm_mul_ps(_mm_mul_ps(p10, a), fy));
  return _mm_add_ps(s1, _mm_mul_ps(_mm_mul_ps(p11, fx), fy));
}

// Four 8-bit results (each at most 255.99...) truncated and saturated to
// bytes; truncation is the conversion of the scalar store.
inline __m128i TruncToBytes(__m128 v0, __m128 v1, __m128 v2, __m128 v3) {
  return _mm_packus_epi16(_mm_packs_epi32(_mm_cvttps_epi32(v0), _mm_cvttps_epi32(v1)),
                          _mm_packs_epi32(_mm_cvttps_epi32(v2), _mm_cvttps_epi32(v3)));
}

// The channels of the 8-bit pixel at p as float lanes; of three-channel
// pixels the fourth lane holds another byte of the same pixel pair (never
// stored). `right` loads the pixel to the right of p without reading past
// its last byte.
template <int kC>
inline __m128 BytesToLanes(const uint8_t* p, bool right) {
  int32_t bits;
  if (kC == 4) bits = Load32Bits(right ? p + 4 : p);
  else bits = right ? static_cast<int32_t>(static_cast<uint32_t>(Load32Bits(p + 2)) >> 8)
                    : Load32Bits(p);
  const __m128i z = _mm_setzero_si128();
  const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), z), z);
  return _mm_cvtepi32_ps(v);
}

// The same for 32-bit real pixels of three or four channels; the fourth
// lane of a three-channel pixel is a neighbouring element (never stored).
template <int kC>
inline __m128 RealsToLanes(const uint8_t* p, bool right) {
  if (kC == 4) return _mm_loadu_ps(reinterpret_cast<const float*>(right ? p + 16 : p));
  if (!right) return _mm_loadu_ps(reinterpret_cast<const float*>(p));
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  return _mm_castsi128_ps(_mm_srli_si128(v, 4));
}

template <int J>
inline __m128 Broadcast(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(J, J, J, J));
}

// One pixel of three or four channels, its channels in the lanes.
template <class T, int kC, int J>
inline __m128 PixelLanes(const uint8_t* p, int64_t stride, __m128 a, __m128 b, __m128 fx,
                         __m128 fy) {
  const uint8_t* q = p + stride;
  __m128 p00, p01, p10, p11;
  if constexpr (std::is_same_v<T, uint8_t>) {
    p00 = BytesToLanes<kC>(p, false);
    p01 = BytesToLanes<kC>(p, true);
    p10 = BytesToLanes<kC>(q, false);
    p11 = BytesToLanes<kC>(q, true);
  } else {
    p00 = RealsToLanes<kC>(p, false);
    p01 = RealsToLanes<kC>(p, true);
    p10 = RealsToLanes<kC>(q, false);
    p11 = RealsToLanes<kC>(q, true);
  }
  return InterpolateLanes(p00, p01, p10, p11, Broadcast<J>(a), Broadcast<J>(b),
                          Broadcast<J>(fx), Broadcast<J>(fy));
}

// A group of four interior columns at once: positions as GroupPositions
// computes them, then, when all four pixels have their neighbours inside
// the source, the interpolation with the scalar loop's operations lane by
// lane. Returns false, having written nothing, when any pixel fails the
// test; the caller then takes the pixel-by-pixel loop.
template <class T, int kC>
bool InteriorGroupSse(uint8_t* d, const float* t, float Xr, float Yr, float Qr,
                      const uint8_t* base, int64_t stride, int32_t Ws, int32_t Hs) {
  constexpr int64_t P = static_cast<int64_t>(sizeof(T)) * kC;
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 r = _mm_div_ps(_mm_set1_ps(1.0f), _mm_add_ps(_mm_loadu_ps(t + 8), _mm_set1_ps(Qr)));
  const __m128 sx = _mm_sub_ps(_mm_mul_ps(_mm_add_ps(_mm_loadu_ps(t), _mm_set1_ps(Xr)), r), half);
  const __m128 sy =
      _mm_sub_ps(_mm_mul_ps(_mm_add_ps(_mm_loadu_ps(t + 4), _mm_set1_ps(Yr)), r), half);
  // 0 <= s < 2^31 (false for NaN), then the truncations below the last
  // column and row.
  const __m128 zero = _mm_setzero_ps(), lim = _mm_set1_ps(2147483648.0f);
  const __m128 ok = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(sx, zero), _mm_cmpge_ps(sy, zero)),
                               _mm_and_ps(_mm_cmplt_ps(sx, lim), _mm_cmplt_ps(sy, lim)));
  if (_mm_movemask_ps(ok) != 0xF) return false;
  const __m128i ix = _mm_cvttps_epi32(sx), iy = _mm_cvttps_epi32(sy);
  const __m128i in = _mm_and_si128(_mm_cmplt_epi32(ix, _mm_set1_epi32(Ws - 1)),
                                   _mm_cmplt_epi32(iy, _mm_set1_epi32(Hs - 1)));
  if (_mm_movemask_epi8(in) != 0xFFFF) return false;
  const __m128 fx = _mm_sub_ps(sx, _mm_cvtepi32_ps(ix));
  const __m128 fy = _mm_sub_ps(sy, _mm_cvtepi32_ps(iy));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 a = _mm_sub_ps(one, fx), b = _mm_sub_ps(one, fy);
  alignas(16) int32_t cx[4], cy[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(cx), ix);
  _mm_store_si128(reinterpret_cast<__m128i*>(cy), iy);
  const uint8_t* p[4];
  for (int j = 0; j < 4; ++j) p[j] = base + cy[j] * stride + cx[j] * P;

  if constexpr (kC == 1) {
    __m128 p00, p01, p10, p11;
    if constexpr (std::is_same_v<T, uint8_t>) {
      // (left, right) of each pixel's top and bottom rows as one 16-bit load.
      const __m128i top = _mm_setr_epi32(Load16Bits(p[0]), Load16Bits(p[1]), Load16Bits(p[2]),
                                         Load16Bits(p[3]));
      const __m128i bot = _mm_setr_epi32(Load16Bits(p[0] + stride), Load16Bits(p[1] + stride),
                                         Load16Bits(p[2] + stride), Load16Bits(p[3] + stride));
      const __m128i lo = _mm_set1_epi32(0xFF);
      p00 = _mm_cvtepi32_ps(_mm_and_si128(top, lo));
      p01 = _mm_cvtepi32_ps(_mm_srli_epi32(top, 8));
      p10 = _mm_cvtepi32_ps(_mm_and_si128(bot, lo));
      p11 = _mm_cvtepi32_ps(_mm_srli_epi32(bot, 8));
    } else {
      // (left, right) pairs of two pixels in one register, then split.
      auto pair = [](const uint8_t* u, const uint8_t* w) {
        return _mm_castsi128_ps(
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w))));
      };
      const __m128 t01 = pair(p[0], p[1]), t23 = pair(p[2], p[3]);
      const __m128 b01 = pair(p[0] + stride, p[1] + stride);
      const __m128 b23 = pair(p[2] + stride, p[3] + stride);
      p00 = _mm_shuffle_ps(t01, t23, _MM_SHUFFLE(2, 0, 2, 0));
      p01 = _mm_shuffle_ps(t01, t23, _MM_SHUFFLE(3, 1, 3, 1));
      p10 = _mm_shuffle_ps(b01, b23, _MM_SHUFFLE(2, 0, 2, 0));
      p11 = _mm_shuffle_ps(b01, b23, _MM_SHUFFLE(3, 1, 3, 1));
    }
    const __m128 v = InterpolateLanes(p00, p01, p10, p11, a, b, fx, fy);
    if constexpr (std::is_same_v<T, uint8_t>) {
      const int32_t bytes = _mm_cvtsi128_si32(TruncToBytes(v, v, v, v));
      std::memcpy(d, &bytes, 4);
    } else {
      _mm_storeu_ps(reinterpret_cast<float*>(d), v);
    }
  } else {
    const __m128 v0 = PixelLanes<T, kC, 0>(p[0], stride, a, b, fx, fy);
    const __m128 v1 = PixelLanes<T, kC, 1>(p[1], stride, a, b, fx, fy);
    const __m128 v2 = PixelLanes<T, kC, 2>(p[2], stride, a, b, fx, fy);
    const __m128 v3 = PixelLanes<T, kC, 3>(p[3], stride, a, b, fx, fy);
    if constexpr (std::is_same_v<T, uint8_t>) {
      const __m128i bytes = TruncToBytes(v0, v1, v2, v3);
      if constexpr (kC == 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d), bytes);
      else StoreFourPixelsC3(d, bytes);
    } else if constexpr (kC == 4) {
      float* f = reinterpret_cast<float*>(d);
      _mm_storeu_ps(f, v0);
      _mm_storeu_ps(f + 4, v1);
      _mm_storeu_ps(f + 8, v2);
      _mm_storeu_ps(f + 12, v3);
    } else {
      // Each store's fourth float lands on the next pixel's first channel,
      // which the next store then writes; the last pixel stores three.
      float* f = reinterpret_cast<float*>(d);
      _mm_storeu_ps(f, v0);
      _mm_storeu_ps(f + 3, v1);
      _mm_storeu_ps(f + 6, v2);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(f + 9), _mm_castps_si128(v3));
      const float last = _mm_cvtss_f32(_mm_movehl_ps(v3, v3));
      std::memcpy(f + 11, &last, 4);
    }
  }
  return true;
}
#endif

// The interior of a planned row, columns [s1, s2) in groups of four. The
// spans promise four neighbours inside the source for every column; a
// column where rounding broke that promise is handed to the plain kernel,
// which then gives it the value every other mode gives it.
// blocked, when not null, holds the terms of whole blocks of sixteen
// columns for the AVX-512 kernel of three-channel bytes; a block it cannot
// take goes by groups of four.
template <class T, int kC>
void InteriorRun(uint8_t* row, int s1, int s2, int C, const float* grouped, const float* terms,
                 float Xr, float Yr, float Qr, const void* bg, const RaxImg* src, bool vector,
                 const float* blocked) {
  const int64_t P = static_cast<int64_t>(sizeof(T)) * C;
  const int64_t stride = src->stride;
  const int32_t Ws = src->width, Hs = src->height;
  const uint8_t* base = src->pScan0;
  alignas(16) float sx[4], sy[4];
  int blockEnd = s1;  // columns before it were offered to the block kernel
  for (int g = s1; g < s2; g += 4) {
    if constexpr (std::is_same_v<T, uint8_t> && kC == 3) {
      if (blocked && g >= blockEnd && g % 16 == 0 && g + 16 <= s2) {
        blockEnd = g + 16;
        if (InteriorBlock16U8C3Avx512(row + g * P, blocked + 3 * static_cast<int64_t>(g), Xr,
                                      Yr, Qr, base, stride, Ws, Hs)) {
          g += 12;
          continue;
        }
      }
    }
#if ZV_WARP_HAVE_SSE2
    if constexpr (kVectorInterior<T, kC>) {
      if (vector && InteriorGroupSse<T, kC>(row + g * P, grouped + 3 * static_cast<int64_t>(g),
                                            Xr, Yr, Qr, base, stride, Ws, Hs))
        continue;
    }
#endif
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
                    int level) {
  const bool vector = UsableVectorLevel(level) >= kVectorSse2;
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
  // Three-channel bytes take blocks of sixteen columns where the processor
  // has AVX-512 and every byte offset of the source fits 32 bits.
  const bool wide = std::is_same_v<T, uint8_t> && kC == 3 && mode == kModeSpans &&
                    UsableVectorLevel(level) >= kVectorAvx512 &&
                    std::llabs(src->stride) * src->height + 3 * int64_t{src->width} <= INT32_MAX;
  Scratch blocked(wide ? 3 * static_cast<int64_t>(W & ~15) * 4 : 0);
  if (!blocked.ok()) return NO_MEMORY;
  if (wide) PrecomputeWarpColumnTermsBlocked16(blocked.as<float>(), m, W);
  const float* bt = wide ? blocked.as<float>() : nullptr;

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
      InteriorRun<T, kC>(row, s[1], s[2], C, gt, ct, Xr, Yr, Qr, bg, src, vector, bt);
      WarpRowBilinear<T, kC>(row, s[2], s[3], C, ct, Xr, Yr, Qr, bg, src);
      if (bg) FillPixelSpanFor<T, kC>(row, s[3], W, C, bg);
    }
  }
  return NO_ERRORS;
}

template <class T>
RaxErr BilinearByClass(RaxImg* dst, const RaxImg* src, const double* c, const void* bg,
                       int level) {
  return DispatchChannelClass(src->channels, [&](auto cls) {
    return BilinearBody<T, decltype(cls)::value>(dst, src, c, bg, level);
  });
}

RaxErr BilinearDriver(int type, RaxImg* dst, const RaxImg* src, const double* c,
                      const void* bg) {
  const RaxErr rc = ValidateWarpImages(dst, src, c);
  if (rc != NO_ERRORS) return rc;
  if (GetRaxImageType(src) != type) return NOT_IMPLEMENTED;
  return WarpProjectiveBilinearImpl(dst, src, c, bg, kVectorAvx512);
}

}  // namespace

RaxErr WarpProjectiveBilinearImpl(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg, int level) {
  const RaxErr rc = ValidateWarpImages(dst, src, c);
  if (rc != NO_ERRORS) return rc;
  if (src->channels == 0) return NO_ERRORS;  // nothing to write
  return DispatchNumericElementType(GetRaxImageType(src), [&](auto tag) {
    using T = typename decltype(tag)::type;
    return BilinearByClass<T>(dst, src, c, bg, level);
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
