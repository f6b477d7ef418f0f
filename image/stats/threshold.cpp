#include "image/stats/threshold.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "image/stats/detail/threshold_rows.h"
#include "image/stats/statistics.h"
#include "image/core/detail/element_types.h"

namespace {

// One kernel for every source type: "below" is t > v, which is the signed or
// unsigned comparison of the integer types and the ordered comparison of the
// real ones.
template <class T>
RaxErr ThresholdKernel(RaxImg* dst, const RaxImg* src, T t, bool invert) {
  if (!src || !dst) return BAD_ARGS;
  if (!src->pScan0 || !dst->pScan0) return BAD_ARGS;
  if (src->width != dst->width || dst->width <= 0) return BAD_ARGS;
  if (src->height != dst->height || dst->height <= 0) return BAD_ARGS;
  if (src->channels != dst->channels || dst->channels != 1) return BAD_ARGS;
  if (GetRaxImageType(dst) != TYP_UINT8) return NOT_IMPLEMENTED;

  const uint8_t below = invert ? 255 : 0;
  const uint8_t above = invert ? 0 : 255;
  const int w = dst->width;
  if constexpr (std::is_same_v<T, uint8_t>) {
    // Solid images are one long row.
    const bool solid = src->stride == w && dst->stride == w;
    const int64_t n = solid ? static_cast<int64_t>(w) * dst->height : w;
    const int rows = solid ? 1 : dst->height;
    for (int y = 0; y < rows; ++y)
      rax::convert::detail::ThresholdRowU8Fast(
          src->pScan0 + static_cast<int64_t>(y) * src->stride,
          dst->pScan0 + static_cast<int64_t>(y) * dst->stride, n, t, invert);
    return NO_ERRORS;
  }
  for (int y = 0; y < dst->height; ++y) {
    const uint8_t* s = src->pScan0 + static_cast<int64_t>(y) * src->stride;
    uint8_t* d = dst->pScan0 + static_cast<int64_t>(y) * dst->stride;
    for (int x = 0; x < w; ++x) {
      T v;
      std::memcpy(&v, s + static_cast<size_t>(x) * sizeof(T), sizeof(T));
      d[x] = t > v ? below : above;
    }
  }
  return NO_ERRORS;
}

}  // namespace

RaxErr ThresholdImage_UINT8(RaxImg* dst, const RaxImg* src, uint8_t threshold, bool invert) {
  return ThresholdKernel<uint8_t>(dst, src, threshold, invert);
}

RaxErr ThresholdImage(RaxImg* dst, const RaxImg* src, const void* threshold, bool invert) {
  if (!src || !dst) return BAD_ARGS;
  // A missing threshold would be read through a null pointer.
  if (!threshold) return BAD_ARGS;
  const int type = GetRaxImageType(src);
  if (type < 0) return BAD_ARGS;
  return rax::DispatchNumericElementType(type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    T t;
    std::memcpy(&t, threshold, sizeof(T));
    return ThresholdKernel<T>(dst, src, t, invert);
  });
}

RaxErr ComputeOtsuThreshold(OtsuThresholdResult* result, const RaxImg* histogram, int32_t lo,
                            int32_t hi) {
  if (!result || !histogram || !histogram->pScan0) return BAD_ARGS;
  if (histogram->width < 1 || histogram->height != 1 || histogram->channels != 1)
    return BAD_ARGS;
  if (hi <= lo) return BAD_ARGS;
  if (GetRaxImageType(histogram) != TYP_UINT32) return NOT_IMPLEMENTED;
  if (lo < 0 || hi >= histogram->width) return BAD_ARGS;

  const int n = histogram->width;
  const auto bin = [histogram](int i) {
    uint32_t h;
    std::memcpy(&h, histogram->pScan0 + static_cast<size_t>(i) * 4, 4);
    return h;
  };

  // Every bin carries one n-th of a pixel more than its count, so no bin has
  // zero weight. Totals first; the running sums are rebuilt in the search
  // pass, so nothing is allocated and the call cannot fail for memory.
  const double e = 1.0 / n;
  double W = 0, T = 0, Q = 0;
  for (int i = 0; i < n; ++i) {
    const double f = bin(i) + e;
    W = W + f;
    T = static_cast<double>(i) * f + T;
    Q += static_cast<double>(bin(i)) * (static_cast<double>(i) * i);
  }

  double best = 0;
  int32_t t = 0;
  double P = 0, M = 0;  // P(a), M(a): weight and moment of the bins below a
  for (int a = 0; a <= hi; ++a) {
    if (a >= lo) {
      const double w0 = P;
      const double d = M / w0 - (T - M) / (W - w0);
      const double s = (d * d) * ((W - w0) * w0);
      if (s > best) {  // a NaN never is; the first maximum stays
        best = s;
        t = a;
      }
    }
    const double f = bin(a) + e;
    P = P + f;
    M = static_cast<double>(a) * f + M;
  }

  result->betweenVariance = best / (W * W);
  result->withinVariance = Q / W - (T / W) * (T / W) - result->betweenVariance;
  result->threshold = t;
  return NO_ERRORS;
}

RaxErr AutoThresholdImage(RaxImg* dst, const RaxImg* src, bool invert) {
  if (!src || !dst) return BAD_ARGS;
  if (!src->pScan0 || !dst->pScan0) return BAD_ARGS;
  if (src->width != dst->width || dst->width <= 0) return BAD_ARGS;
  if (src->height != dst->height || dst->height <= 0) return BAD_ARGS;
  if (src->channels != dst->channels || dst->channels != 1) return BAD_ARGS;
  if (GetRaxImageType(src) != TYP_UINT8 || GetRaxImageType(dst) != TYP_UINT8)
    return NOT_IMPLEMENTED;

  uint32_t counts[256];
  RaxImg hist{};
  if (WrapLineBufferWithRaxImage(&hist, counts, 256, 1, TYP_UINT32) < 0) return INTERNAL_ERROR;
  const uint8_t window[2] = {0, 255};
  if (ComputeHistogramImage(&hist, window, src) < 0) return INTERNAL_ERROR;
  OtsuThresholdResult otsu{};
  if (ComputeOtsuThreshold(&otsu, &hist, 0, 255) < 0) return INTERNAL_ERROR;
  return ThresholdImage_UINT8(dst, src, static_cast<uint8_t>(otsu.threshold), invert);
}
