/*
 * AutoContrastImage counts a single-channel byte image into 256 bins and hands them to
 * AutoContrastImageByHistogram. That function locates the fractional levels lo and hi, below which
 * fb of the pixels lie and above which fw of them lie. It stretches [lo, hi] over the 256 outputs
 * with LinTransformImage, or binarises with ThresholdImage when the scale collapses to zero.
 * GammaCorrectImage instead builds a 256-entry table and applies it with TableTransformImage.
 */
#include <cmath>
#include <cstdint>

#include "image/stats/statistics.h"
#include "image/stats/threshold.h"
#include "image/pixel/pixel.h"

namespace {

// floor(count * fraction + 0.5) for a non-negative, non-NaN fraction; values
// beyond 2^63 are capped there, which is more than any count of pixels.
uint64_t SaturationCount(uint64_t count, double fraction) {
  const double v = static_cast<double>(count) * fraction + 0.5;
  // The negated test sends any value not below 2^63 to the cap.
  if (!(v < 9223372036854775808.0)) return UINT64_C(1) << 63;
  return static_cast<uint64_t>(v);
}

}  // namespace

RaxErr AutoContrastImage(RaxImg* dst, const RaxImg* src, double satur_black,
                         double satur_white, double max_gain, double placement) {
  int32_t hist[256];
  const RaxErr rc = ComputeHistogram(hist, 256, src);
  if (rc < 0) return rc;
  return AutoContrastImageByHistogram(dst, src, nullptr, hist, satur_black, satur_white,
                                      max_gain, placement);
}

RaxErr AutoContrastImageByHistogram(RaxImg* dst, const RaxImg* src, int32_t* out_hist,
                                    const int32_t* hist, double fb, double fw, double gmax,
                                    double pl) {
  // NaN parameters are refused like negative ones: they would turn the
  // transform's scale and shift into NaN.
  if (!(fb >= 0) || !(fw >= 0) || std::isnan(gmax)) return BAD_ARGS;
  double L = 0;
  if (gmax > 0) {
    if (!(pl >= 0 && pl <= 1)) return BAD_ARGS;
    // L is the least scale allowed, so the gain 1 / s never exceeds gmax; with gmax <= 0, L stays
    // 0 and the gain is uncapped.
    L = 1 / gmax;
  } else {
    pl = 0;
  }
  if (!hist) return BAD_ARGS;
  if (!dst || AssureRaxImageIsValid(dst) != 0) return BAD_ARGS;
  if (!src || AssureRaxImageIsValid(src) != 0) return BAD_ARGS;
  if (CompareRaxImagePrototypes(dst, src) != 0) return BAD_ARGS;
  if (dst->width == 0 || dst->height == 0 || dst->channels == 0) return NO_ERRORS;
  if (GetRaxImageType(dst) != TYP_UINT8 || dst->channels != 1) return NOT_IMPLEMENTED;

  // Cumulative counts in 64 bits: 256 bins of up to 2^32 - 1 pixels each.
  uint64_t h[256], C[256];
  uint64_t run = 0;
  for (int v = 0; v < 256; ++v) {
    // Bins are read as unsigned 32-bit, so counts above INT32_MAX stored in int32 come back whole.
    h[v] = static_cast<uint32_t>(hist[v]);
    run += h[v];
    C[v] = run;
  }
  const uint64_t N = C[255];
  if (N == 0) return BAD_ARGS;
  const uint64_t B = SaturationCount(N, fb);
  const uint64_t W = SaturationCount(N, fw);
  if (B > N || W > N - B) return BAD_ARGS;

  int k;
  double frac, lo, hi;
  if (B == N) {
    k = 255, frac = 0.5, lo = hi = 255.5;
  } else if (W == N) {
    k = 0, frac = -0.5, lo = hi = -0.5;
  } else {
    // k is the first bin whose cumulative count passes B, and frac is the share of bin k still
    // needed. With h[0] = 10, h[1] = 30 and B = 20, k = 1 and frac = 10 / 30, so lo = 1.33.
    k = 0;
    while (C[k] <= B) ++k;
    const uint64_t below = k > 0 ? C[k - 1] : 0;
    frac = static_cast<double>(B - below) / static_cast<double>(h[k]);
    lo = k + frac;
    if (B + W == N) {
      hi = lo;
    } else {
      int m = k;
      while (C[m] < N - W) ++m;
      // The share of bin m past N - W is taken off its upper edge. With C[m] = 98, h[m] = 10 and N
      // - W = 95, hi = m + 0.7.
      hi = m + 1 - static_cast<double>(C[m] - (N - W)) / static_cast<double>(h[m]);
    }
  }
  const double R = hi - lo;

  if (out_hist)
    for (int v = 0; v < 256; ++v) out_hist[v] = 0;
  // s is input levels per output level: R = 128 gives s = 0.5 and gain 2, unless L is larger.
  const double s = R / 256 > L ? R / 256 : L;

  if (s == 0) {
    // Collapsed range: binarise at the point.
    const int t = frac >= 0.5 ? k + 1 : k;
    if (out_hist) {
      // dark counts every bin below t.
      const uint64_t dark = frac >= 0.5 ? C[k] : C[k] - h[k];
      out_hist[0] = static_cast<int32_t>(dark);
      out_hist[255] = static_cast<int32_t>(N - dark);
    }
    // A threshold above 255 puts every pixel below it; as a byte it would
    // wrap to 0 and make every pixel white.
    if (lo == 255.5 || t > 255) return ZeroRaxImage(dst);
    const uint8_t level = static_cast<uint8_t>(t);
    return ThresholdImage(dst, src, &level, false);
  }

  const double g = 1 / s;
  // 256 - g R is the output span left over when the gain cap binds; pl sets how much of it enters
  // the offset.
  const double o = (256 - g * R) * pl + (0.5 - lo) * g - 0.5;
  if (out_hist) {
    // The output histogram comes from running the same transform over all 256 levels and moving
    // each bin's count to its mapped level.
    uint8_t levels[256], mapped[256];
    for (int v = 0; v < 256; ++v) levels[v] = static_cast<uint8_t>(v);
    RaxImg in{}, out{};
    WrapLineBufferWithRaxImage(&in, levels, 256, 1, TYP_UINT8);
    WrapLineBufferWithRaxImage(&out, mapped, 256, 1, TYP_UINT8);
    const RaxErr rc = LinTransformImage(&out, &in, g, o, 1);
    if (rc < 0) return rc;
    for (int v = 0; v < 256; ++v) out_hist[mapped[v]] += static_cast<int32_t>(h[v]);
  }
  return LinTransformImage(dst, src, g, o, 1);
}

RaxErr GammaCorrectImage(RaxImg* dst, const RaxImg* src, double gamma) {
  if (!src || !dst || !src->pScan0 || !dst->pScan0) return BAD_ARGS;
  if (src->width != dst->width || dst->width <= 0) return BAD_ARGS;
  if (src->height != dst->height || dst->height <= 0) return BAD_ARGS;
  if (src->channels != dst->channels || !(gamma > 0)) return BAD_ARGS;
  if (GetRaxImageType(src) != TYP_UINT8 || GetRaxImageType(dst) != TYP_UINT8)
    return NOT_IMPLEMENTED;

  RaxImg table{};
  RaxImgGuard guard(&table);
  CloneResizedRaxImagePrototype(&table, dst, 256, 1, AO_ALLOCATE);
  // Allocation failure shows as a null pScan0, since the clone's return code is not read.
  if (!table.pScan0) return NO_MEMORY;
  const int ch = table.channels;
  for (int i = 0; i < 256; ++i) {
    // 0.00390625 is 1 / 256. With gamma 0.5, i = 64 gives 0.5 * 256 = 128.
    double v = std::trunc(std::pow(i * 0.00390625, gamma) * 256 + 0.5);
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    for (int c = 0; c < ch; ++c) table.pScan0[i * ch + c] = static_cast<uint8_t>(v);
  }
  return TableTransformImage(dst, src, &table);
}
