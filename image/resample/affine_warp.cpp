// The affine warp: nearest neighbour per element size, bilinear for 8-bit
// unsigned and single-precision images. Source positions are fixed point
// with 8 fractional bits; the column terms are tabulated once per call and
// the row terms computed once per row, each truncated on its own.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "image/core/detail/element_types.h"
#include "image/core/detail/vector_level.h"
#include "image/core/rax_image.h"
#include "image/resample/detail/resample_util.h"
#include "image/resample/detail/warp_rows.h"
#include "image/resample/resample.h"

namespace rax {
namespace resample {
namespace {

// T(v * 256): truncation toward zero into 32 bits, or false when the value
// leaves that range (or is not a number), so no conversion is undefined.
inline bool FixedPoint(double v, int32_t* out) {
  const double s = v * 256;
  if (!(s > -2147483649.0 && s < 2147483648.0)) return false;
  *out = static_cast<int32_t>(s);
  return true;
}

// Column table: Cx(x) = T(((x + 0.5) c0) 256) at [2x], Cy(x) at [2x + 1].
// Also checks that the row terms of the first and last row fit; they are
// monotonic in the row, so every row between fits as well.
RaxErr BuildColumnTable(const RaxImg* dst, const double* c, Scratch* table) {
  int32_t* t = table->as<int32_t>();
  for (int64_t x = 0; x < dst->width; ++x) {
    if (!FixedPoint((x + 0.5) * c[0], &t[2 * x]) || !FixedPoint((x + 0.5) * c[3], &t[2 * x + 1]))
      return BAD_ARGS;
  }
  for (int64_t y : {int64_t{0}, int64_t{dst->height} - 1}) {
    int32_t unused;
    if (!FixedPoint((y + 0.5) * c[1] + c[2], &unused) ||
        !FixedPoint((y + 0.5) * c[4] + c[5], &unused))
      return BAD_ARGS;
  }
  return NO_ERRORS;
}

inline void RowTerms(int64_t y, const double* c, int64_t* rx, int64_t* ry) {
  int32_t a = 0, b = 0;
  FixedPoint((y + 0.5) * c[1] + c[2], &a);
  FixedPoint((y + 0.5) * c[4] + c[5], &b);
  *rx = a;
  *ry = b;
}

// Both kernels walk the destination in strips of columns: the source rows
// that a strip's rows visit stay in the cache from one row to the next,
// which a turned image's full rows would not. Pixels do not depend on each
// other, so the order changes no value. A strip covers about kStripBytes
// bytes of a destination row.
constexpr int64_t kStripBytes = 1024;
inline int64_t StripWidth(int64_t pixel_bytes) {
  return std::max<int64_t>(64, kStripBytes / pixel_bytes);
}

// Source lines are asked for this many destination rows ahead.
constexpr int64_t kAheadRows = 4;

// Rows by pixel byte count C (0: any count, read from the row), in strips
// of columns for the cache; the widest kernel the machine has takes whole
// blocks of a row where every position fits 32 bits.
template <int C>
void NearestRows(RaxImg* dst, const RaxImg* src, const double* c, const int32_t* cols,
                 const uint8_t* bg, int64_t pixel) {
  NearestRow row{cols, 0, 0, src->pScan0, src->stride, src->width, src->height, bg,
                 static_cast<int>(pixel), nullptr};
#if ZV_RESAMPLE_SSE2
  const bool vector = MachineVectorLevel() >= kVectorAvx512 && (C == 1 || C == 3 || C == 4);
  int64_t min_cx = cols[0], max_cx = cols[0], min_cy = cols[1], max_cy = cols[1];
  for (int64_t x = 1; vector && x < dst->width; ++x) {
    min_cx = std::min<int64_t>(min_cx, cols[2 * x]);
    max_cx = std::max<int64_t>(max_cx, cols[2 * x]);
    min_cy = std::min<int64_t>(min_cy, cols[2 * x + 1]);
    max_cy = std::max<int64_t>(max_cy, cols[2 * x + 1]);
  }
  auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
#endif
  const int64_t strip = StripWidth(pixel);
  for (int64_t x0 = 0; x0 < dst->width; x0 += strip) {
    const int64_t x1 = std::min<int64_t>(x0 + strip, dst->width);
    for (int64_t y = 0; y < dst->height; ++y) {
      RowTerms(y, c, &row.rx, &row.ry);
      int64_t farRx, farRy;
      RowTerms(y + kAheadRows, c, &farRx, &farRy);
      row.aheadRx = farRx - row.rx;
      row.aheadRy = farRy - row.ry;
      row.out = dst->pScan0 + y * dst->stride;
      int64_t done = x0;
#if ZV_RESAMPLE_SSE2
      if (vector && fits(min_cx + row.rx) && fits(max_cx + row.rx) && fits(min_cy + row.ry) &&
          fits(max_cy + row.ry))
        done = NearestRowU8Avx512(row, x0, x1);
#endif
      NearestPixels<C>(row, done, x1);
    }
  }
}

template <class U>
RaxErr WarpAffineNearest(RaxImg* dst, const RaxImg* src, const double* c, const uint8_t* bg) {
  if (!dst || !src || !dst->pScan0 || !src->pScan0) return BAD_ARGS;
  if (dst->channels != src->channels || dst->width < 1 || dst->height < 1 || src->width < 1 ||
      src->height < 1)
    return BAD_ARGS;
  if (dst->depth != src->depth || dst->valueKind != src->valueKind) return NOT_IMPLEMENTED;
  if (AssureRaxImageIsValid(dst) != 0 || AssureRaxImageIsValid(src) != 0) return BAD_ARGS;
  Scratch table(int64_t{dst->width} * 2 * 4);
  if (!table.ok()) return NO_MEMORY;
  const RaxErr rc = BuildColumnTable(dst, c, &table);
  if (rc != NO_ERRORS) return rc;
  const int32_t* cols = table.as<int32_t>();
  // Pixels are copied whole, so only their byte count matters.
  const int64_t pixel = int64_t{dst->channels} * static_cast<int64_t>(sizeof(U));
  switch (pixel) {
    case 1: NearestRows<1>(dst, src, c, cols, bg, pixel); break;
    case 2: NearestRows<2>(dst, src, c, cols, bg, pixel); break;
    case 3: NearestRows<3>(dst, src, c, cols, bg, pixel); break;
    case 4: NearestRows<4>(dst, src, c, cols, bg, pixel); break;
    case 6: NearestRows<6>(dst, src, c, cols, bg, pixel); break;
    case 8: NearestRows<8>(dst, src, c, cols, bg, pixel); break;
    default: NearestRows<0>(dst, src, c, cols, bg, pixel); break;
  }
  return NO_ERRORS;
}

// Positions are moved back by half a pixel so that integer parts index pixel
// centres; neighbours in column -1 or Ws, or row -1 or Hs, are the
// background pixel.
template <class T>
RaxErr WarpAffineBilinear(RaxImg* dst, const RaxImg* src, const double* c, const uint8_t* bg) {
  int rc = AssureRaxImageIsValid(src);
  if (rc < 0) return static_cast<RaxErr>(rc);
  rc = AssureRaxImageIsValid(dst);
  if (rc < 0) return static_cast<RaxErr>(rc);
  if (CompareRaxImagePixels(src, dst) != 0) return BAD_ARGS;
  if (GetRaxImageType(dst) != TypeCode<T>::value) return INTERNAL_ERROR;
  if (!bg) return BAD_ARGS;
  if (!HasPixels(dst)) return NO_ERRORS;
  if (!HasPixels(src)) return FillRaxImage(dst, bg);
  Scratch table(int64_t{dst->width} * 2 * 4);
  if (!table.ok()) return NO_MEMORY;
  const RaxErr err = BuildColumnTable(dst, c, &table);
  if (err != NO_ERRORS) return err;
  const int32_t* cols = table.as<int32_t>();

#if ZV_RESAMPLE_SSE2
  // Extremes of the column terms: a row whose positions all fit 32 bits
  // may take the vector kernel.
  int64_t min_cx = cols[0], max_cx = cols[0], min_cy = cols[1], max_cy = cols[1];
  for (int64_t x = 1; x < dst->width; ++x) {
    min_cx = std::min<int64_t>(min_cx, cols[2 * x]);
    max_cx = std::max<int64_t>(max_cx, cols[2 * x]);
    min_cy = std::min<int64_t>(min_cy, cols[2 * x + 1]);
    max_cy = std::max<int64_t>(max_cy, cols[2 * x + 1]);
  }
  auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
#endif

  BilinearRow row{cols, 0, 0, src->pScan0, src->stride, src->width, src->height, bg,
                  dst->channels, nullptr};
  const int64_t strip = StripWidth(int64_t{dst->channels} * static_cast<int64_t>(sizeof(T)));
  for (int64_t x0 = 0; x0 < dst->width; x0 += strip) {
    const int64_t x1 = std::min<int64_t>(x0 + strip, dst->width);
    for (int64_t y = 0; y < dst->height; ++y) {
      RowTerms(y, c, &row.rx, &row.ry);
      row.out = _GetRaxImageLine(dst, static_cast<int>(y), BO_VOID);
      int64_t done = x0;
#if ZV_RESAMPLE_SSE2
      if constexpr (std::is_same_v<T, uint8_t>) {
        if (fits(min_cx + row.rx - 128) && fits(max_cx + row.rx - 128) &&
            fits(min_cy + row.ry - 128) && fits(max_cy + row.ry - 128))
          done = BilinearRowU8Vector(row, x0, x1);
      }
#endif
      BilinearPixels<T>(row, done, x1);
    }
  }
  return NO_ERRORS;
}

// QO_SUBPIXEL for a class without a bilinear kernel: validated, then refused.
RaxErr RefuseBilinear(const RaxImg* dst, const RaxImg* src) {
  if (dst->channels != src->channels || dst->width < 1 || dst->height < 1 || src->width < 1 ||
      src->height < 1)
    return BAD_ARGS;
  return NOT_IMPLEMENTED;
}

// One driver per class: U the element size for nearest neighbour, B the
// bilinear element type (void when the class has none).
template <class U, class B>
RaxErr WarpDriver(RaxImg* dst, const RaxImg* src, const double* c, const uint8_t* bg,
                  int quality) {
  if (!dst->pScan0 || !src->pScan0) return BAD_ARGS;
  if (quality != QO_PIXEL && quality != QO_SUBPIXEL) return BAD_ARGS;
  // The bilinear kernels read the background for every pixel and neighbour
  // outside the source, so they cannot run without one.
  if (quality == QO_SUBPIXEL && !std::is_void_v<B> && !bg) return BAD_ARGS;

  // A source that shares any byte with the destination is read from a copy,
  // since the warp writes pixels that later pixels may still read.
  bool shares = dst->pScan0 == src->pScan0;
  if (!shares && AssureRaxImageIsValid(dst) == 0 && AssureRaxImageIsValid(src) == 0 &&
      HasPixels(dst) && HasPixels(src)) {
    int code = OVERLAP_NONE;
    shares = CheckRaxImageOverlap(&code, dst, src) != NO_ERRORS || code != OVERLAP_NONE;
  }
  RaxImg copy{};
  const RaxImg* from = src;
  if (shares) {
    RaxErr err = CloneRaxImagePrototype(&copy, src, AO_ALLOCATE);
    if (err != NO_ERRORS) return err;
    if (!copy.pScan0) return NO_MEMORY;
  }
  imgGuard guard(copy);
  if (shares) {
    const RaxErr err = CopyRaxImage(&copy, src);
    if (err != NO_ERRORS) return err;
    from = &copy;
  }

  if (quality == QO_PIXEL) return WarpAffineNearest<U>(dst, from, c, bg);
  if constexpr (std::is_void_v<B>) return RefuseBilinear(dst, from);
  else return WarpAffineBilinear<B>(dst, from, c, bg);
}

}  // namespace
}  // namespace resample
}  // namespace rax

RaxErr AffineTransformImage(RaxImg* dst, const RaxImg* src, const double* coeffs,
                            const void* background, int quality) {
  using rax::resample::WarpDriver;
  if (!dst || !src || !coeffs) return BAD_ARGS;
  if (dst->depth != src->depth || dst->valueKind != src->valueKind) return NOT_IMPLEMENTED;
  const auto* bg = static_cast<const uint8_t*>(background);
  switch (GetRaxImageType(src)) {
    case TYP_UINT8: return WarpDriver<uint8_t, uint8_t>(dst, src, coeffs, bg, quality);
    case TYP_INT8: return WarpDriver<uint8_t, void>(dst, src, coeffs, bg, quality);
    case TYP_UINT16:
    case TYP_INT16: return WarpDriver<uint16_t, void>(dst, src, coeffs, bg, quality);
    case TYP_UINT32:
    case TYP_INT32: return WarpDriver<uint32_t, void>(dst, src, coeffs, bg, quality);
    case TYP_REAL32: return WarpDriver<uint32_t, float>(dst, src, coeffs, bg, quality);
    case TYP_UINT64:
    case TYP_INT64:
    case TYP_REAL64: return WarpDriver<uint64_t, void>(dst, src, coeffs, bg, quality);
    default: return NOT_IMPLEMENTED;
  }
}
