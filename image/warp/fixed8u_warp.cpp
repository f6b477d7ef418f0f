// Fixed-point bilinear projective warp of 8-bit unsigned images: geometry in
// single precision as the floating-point warp does, positions quantised to
// 1/32 pixel, integer weights from the Q15 table and values rounded to
// nearest.
#include <cmath>
#include <cstdint>

#include "image/warp/detail/fixed8u_kernels.h"
#include "image/warp/detail/warp_common.h"
#include "image/warp/detail/warp_drivers.h"
#include "image/warp/warp.h"

namespace rax {
namespace warp {
namespace {

// Round to nearest, ties to even, into 32 bits; INT32_MIN when the value
// cannot be represented, as the vector conversion answers.
inline int32_t RoundEvenOrMin(float v) {
  const float r = std::nearbyint(v);
  if (!(r >= -2147483648.0f && r < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(r);
}

// 1/32-pixel positions of the four columns of a group:
// t = (X + Xrow) * (32 / (D + Wrow)) - 16, rounded to nearest even.
inline void GroupFixedPositions(const float* g, float Xrow, float Yrow, float Wrow, bool vector,
                                int32_t* tx, int32_t* ty) {
#if ZV_WARP_HAVE_SSE2
  if (vector) {
    const __m128 sixteen = _mm_set1_ps(16.0f);
    const __m128 r = _mm_div_ps(_mm_set1_ps(32.0f), _mm_add_ps(_mm_loadu_ps(g + 8), _mm_set1_ps(Wrow)));
    const __m128 x = _mm_sub_ps(_mm_mul_ps(_mm_add_ps(_mm_loadu_ps(g), _mm_set1_ps(Xrow)), r), sixteen);
    const __m128 y =
        _mm_sub_ps(_mm_mul_ps(_mm_add_ps(_mm_loadu_ps(g + 4), _mm_set1_ps(Yrow)), r), sixteen);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tx), _mm_cvtps_epi32(x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ty), _mm_cvtps_epi32(y));
    return;
  }
#endif
  (void)vector;
  for (int j = 0; j < 4; ++j) {
    const float r = 32.0f / (g[8 + j] + Wrow);
    tx[j] = RoundEvenOrMin((g[j] + Xrow) * r - 16.0f);
    ty[j] = RoundEvenOrMin((g[4 + j] + Yrow) * r - 16.0f);
  }
}

// Weight index of an interior column that must take the edge kernel.
constexpr uint16_t kOut = 0xFFFF;

#if ZV_WARP_HAVE_SSE2
// Offsets and weight indices of the four columns of a group, as the scalar
// loop of FixedRow::Interior forms them; returns whether all four are
// inside. The offset c0 C + r0 stride comes from one 16-bit multiply-add
// over the pairs (c0, r0) and (C, stride): exact for columns, rows, channel
// counts and strides that fit 16 bits (the planned mode ensures it), and
// only kept where the column is inside.
inline bool GroupOffsetsSse(const float* g, float Xrow, float Yrow, float Wrow, int32_t Ws,
                            int32_t Hs, int C, int32_t stride, int32_t* offsets,
                            uint16_t* indices) {
  const __m128 sixteen = _mm_set1_ps(16.0f);
  const __m128 r = _mm_div_ps(_mm_set1_ps(32.0f), _mm_add_ps(_mm_loadu_ps(g + 8), _mm_set1_ps(Wrow)));
  const __m128i tx = _mm_cvtps_epi32(
      _mm_sub_ps(_mm_mul_ps(_mm_add_ps(_mm_loadu_ps(g), _mm_set1_ps(Xrow)), r), sixteen));
  const __m128i ty = _mm_cvtps_epi32(
      _mm_sub_ps(_mm_mul_ps(_mm_add_ps(_mm_loadu_ps(g + 4), _mm_set1_ps(Yrow)), r), sixteen));
  const __m128i c0 = _mm_srai_epi32(tx, 5), r0 = _mm_srai_epi32(ty, 5);
  const __m128i minus1 = _mm_set1_epi32(-1);
  const __m128i in = _mm_and_si128(
      _mm_and_si128(_mm_cmpgt_epi32(c0, minus1), _mm_cmplt_epi32(c0, _mm_set1_epi32(Ws - 1))),
      _mm_and_si128(_mm_cmpgt_epi32(r0, minus1), _mm_cmplt_epi32(r0, _mm_set1_epi32(Hs - 1))));
  const __m128i pairs =
      _mm_or_si128(_mm_and_si128(c0, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(r0, 16));
  const __m128i factors = _mm_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(C))) |
      (static_cast<uint32_t>(static_cast<uint16_t>(stride)) << 16)));
  const __m128i off = _mm_and_si128(_mm_madd_epi16(pairs, factors), in);
  const __m128i m31 = _mm_set1_epi32(31);
  const __m128i idx = _mm_or_si128(
      _mm_or_si128(_mm_slli_epi32(_mm_and_si128(ty, m31), 5), _mm_and_si128(tx, m31)),
      _mm_andnot_si128(in, minus1));  // kOut where outside
  _mm_storeu_si128(reinterpret_cast<__m128i*>(offsets), off);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(indices), _mm_packs_epi32(idx, idx));
  return _mm_movemask_epi8(in) == 0xFFFF;
}
#endif

template <int kC>
struct FixedRow {
  uint8_t* row;
  int C;
  const float* terms;
  const float* grouped;
  int32_t* offsets;
  uint16_t* indices;
  float Xrow, Yrow, Wrow;
  const void* bg;
  const RaxImg* src;
  bool vector;

  // Columns [s1, s2): offsets and weight indices, then the row routine,
  // then the pixels it leaves. A column whose rounded position broke the
  // spans' promise of four neighbours inside the source goes through the
  // edge kernel instead of being read out of bounds.
  void Interior(int s1, int s2) {
    const int32_t Ws = src->width, Hs = src->height, stride = src->stride;
    bool all_inside = true;
    alignas(16) int32_t tx[4], ty[4];
    bool indexed = false;
#if ZV_WARP_HAVE_SSE2
    if (vector) {
      for (int g = s1; g < s2; g += 4)
        all_inside &= GroupOffsetsSse(grouped + 3 * static_cast<int64_t>(g), Xrow, Yrow, Wrow,
                                      Ws, Hs, C, stride, offsets + g, indices + g);
      indexed = true;
    }
#endif
    for (int g = s1; g < s2 && !indexed; g += 4) {
      GroupFixedPositions(grouped + 3 * static_cast<int64_t>(g), Xrow, Yrow, Wrow, vector, tx, ty);
      for (int j = 0; j < 4; ++j) {
        const int32_t c0 = tx[j] >> 5, r0 = ty[j] >> 5;
        const bool in = c0 >= 0 && c0 < Ws - 1 && r0 >= 0 && r0 < Hs - 1;
        all_inside = all_inside && in;
        offsets[g + j] = in ? c0 * C + r0 * stride : 0;
        indices[g + j] = in ? static_cast<uint16_t>((ty[j] & 31) * 32 + (tx[j] & 31)) : kOut;
      }
    }
    const uint8_t* base = src->pScan0;
    int x = s1;
    if (all_inside) {
      x += vector ? WarpRowBilinearFixed8u(row + static_cast<int64_t>(s1) * C, base, offsets + s1,
                                           indices + s1, C, stride, s2 - s1)
                  : WarpRowBilinearFixed8uScalar(row + static_cast<int64_t>(s1) * C, base,
                                                 offsets + s1, indices + s1, C, stride, s2 - s1);
    }
    for (; x < s2; ++x) {
      if (indices[x] == kOut) {
        WarpRowBilinearFixedEdge8uT<kC, false>(row, x, x + 1, C, terms, Xrow, Yrow, Wrow, bg, src);
        continue;
      }
      InterpolateFixedPixel(row + static_cast<int64_t>(x) * C, base + offsets[x],
                            kC > 0 ? kC : C, stride, BilinearWeightsQ15.w[indices[x]]);
    }
  }
};

template <int kC>
RaxErr FixedBody(RaxImg* dst, const RaxImg* src, const double* c, const void* bg, bool vector) {
  const int W = dst->width, H = dst->height, C = src->channels;
  const int64_t W4 = W & ~3;
  Scratch terms(3 * static_cast<int64_t>(W) * 4);
  Scratch grouped(3 * W4 * 4);
  Scratch offsets(W4 * 4);
  Scratch indices(W4 * 2);
  if (!terms.ok() || !grouped.ok() || !offsets.ok() || !indices.ok()) return NO_MEMORY;
  WarpPlan plan;
  PlanWarp(&plan, c, W, H, src->width, src->height);
  PrecomputeWarpColumnTerms(terms.as<float>(), plan.m, W);
  if (vector)
    PrecomputeWarpColumnTermsSse(grouped.as<float>(), plan.m, W);
  else
    PrecomputeWarpColumnTermsGrouped(grouped.as<float>(), plan.m, W);
  const float* m = plan.m;

  // The interior forms offsets from 16-bit columns, rows, channel counts and
  // strides; sources beyond those ranges are served by the edge kernels,
  // which address in 64 bits.
  const bool fits16 = src->width <= 32767 && src->height <= 32767 && C <= 32767 &&
                      src->stride >= -32768 && src->stride <= 32767;
  WarpMode mode = kModeWhole;
  if (W <= 24 || src->width < 2 || src->height < 2 || !plan.inverted ||
      !plan.denominator_safe || !fits16)
    mode = kModeGuarded;
  else if (plan.convex)
    mode = kModeSpans;

  FixedRow<kC> fr{nullptr, C, terms.as<float>(), grouped.as<float>(), offsets.as<int32_t>(),
                  indices.as<uint16_t>(), 0, 0, 0, bg, src, vector};
  for (int y = 0; y < H; ++y) {
    uint8_t* row = _GetRaxImageLine(dst, y, BO_VOID, nullptr);
    const float v = static_cast<float>(y) + 0.5f;
    const float Xrow = v * m[1] + m[2], Yrow = v * m[4] + m[5], Wrow = v * m[7] + m[8];
    if (mode == kModeGuarded) {
      WarpRowBilinearFixedEdge8uT<kC, true>(row, 0, W, C, fr.terms, Xrow, Yrow, Wrow, bg, src);
    } else if (mode == kModeWhole) {
      WarpRowBilinearFixedEdge8uT<kC, false>(row, 0, W, C, fr.terms, Xrow, Yrow, Wrow, bg, src);
    } else {
      int s[4];
      ComputeWarpRowSpans(s, v, W, plan.outer, plan.inner);
      if (bg) FillPixelSpanFor<uint8_t, kC>(row, 0, s[0], C, bg);
      WarpRowBilinearFixedEdge8uT<kC, false>(row, s[0], s[1], C, fr.terms, Xrow, Yrow, Wrow, bg,
                                             src);
      if (s[1] < s[2]) {
        fr.row = row;
        fr.Xrow = Xrow;
        fr.Yrow = Yrow;
        fr.Wrow = Wrow;
        fr.Interior(s[1], s[2]);
      }
      WarpRowBilinearFixedEdge8uT<kC, false>(row, s[2], s[3], C, fr.terms, Xrow, Yrow, Wrow, bg,
                                             src);
      if (bg) FillPixelSpanFor<uint8_t, kC>(row, s[3], W, C, bg);
    }
  }
  return NO_ERRORS;
}

}  // namespace

RaxErr WarpProjectiveBilinearFixed8uImpl(RaxImg* dst, const RaxImg* src, const double* c,
                                         const void* bg, bool vector) {
  if (GetRaxImageType(dst) != TYP_UINT8 || GetRaxImageType(src) != TYP_UINT8)
    return INTERNAL_ERROR;
  const RaxErr rc = ValidateWarpImages(dst, src, c);
  if (rc != NO_ERRORS) return rc;
  if (src->channels == 0) return NO_ERRORS;
  return DispatchChannelClass(src->channels, [&](auto cls) {
    return FixedBody<decltype(cls)::value>(dst, src, c, bg, vector);
  });
}

}  // namespace warp
}  // namespace rax

RaxErr WarpProjectiveBilinearFixed8u(RaxImg* dst, const RaxImg* src, const double* c,
                                     const void* bg) {
  return rax::warp::WarpProjectiveBilinearFixed8uImpl(dst, src, c, bg, rax::warp::kVectorDefault);
}
