// The affine warp: nearest neighbour per element size, bilinear for 8-bit
// unsigned and single-precision images. Source positions are fixed point
// with 8 fractional bits; the column terms are tabulated once per call and
// the row terms computed once per row, each truncated on its own.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "image/core/detail/element_types.h"
#include "image/core/rax_image.h"
#include "image/resample/detail/resample_util.h"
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

// Pixel copies by element size U and channel count C (0: any count, read
// from the image).
template <class U, int C>
inline void CopyPixel(uint8_t* out, int64_t x, const uint8_t* in, int64_t ix, int ch) {
  if constexpr (C == 0) {
    const size_t bytes = static_cast<size_t>(ch) * sizeof(U);
    std::memcpy(out + x * static_cast<int64_t>(bytes), in + ix * static_cast<int64_t>(bytes), bytes);
  } else {
    std::memcpy(out + x * C * static_cast<int64_t>(sizeof(U)),
                in + ix * C * static_cast<int64_t>(sizeof(U)), C * sizeof(U));
  }
}

template <class U, int C>
void NearestRows(RaxImg* dst, const RaxImg* src, const double* c, const int32_t* cols,
                 const uint8_t* bg) {
  const int ch = dst->channels;
  const int64_t ws = src->width, hs = src->height;
  for (int64_t y = 0; y < dst->height; ++y) {
    int64_t rx, ry;
    RowTerms(y, c, &rx, &ry);
    uint8_t* out = dst->pScan0 + y * dst->stride;
    for (int64_t x = 0; x < dst->width; ++x) {
      const int64_t ix = (cols[2 * x] + rx) >> 8, iy = (cols[2 * x + 1] + ry) >> 8;
      if (ix >= 0 && ix < ws && iy >= 0 && iy < hs)
        CopyPixel<U, C>(out, x, src->pScan0 + iy * src->stride, ix, ch);
      else if (bg)
        CopyPixel<U, C>(out, x, bg, 0, ch);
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
  switch (dst->channels) {
    case 1: NearestRows<U, 1>(dst, src, c, cols, bg); break;
    case 2: NearestRows<U, 2>(dst, src, c, cols, bg); break;
    case 3: NearestRows<U, 3>(dst, src, c, cols, bg); break;
    case 4: NearestRows<U, 4>(dst, src, c, cols, bg); break;
    default: NearestRows<U, 0>(dst, src, c, cols, bg); break;
  }
  return NO_ERRORS;
}

// Bilinear value of one element, in single precision: each product left to
// right, the four products summed left to right.
inline float Blend(float tl, float tr, float bl, float br, float fx, float fy) {
  const float nfx = 1.0f - fx, nfy = 1.0f - fy;
  return tl * nfx * nfy + tr * fx * nfy + bl * nfx * fy + br * fx * fy;
}

template <class T>
inline T StoreBlend(float v) {
  if constexpr (std::is_same_v<T, float>) {
    return v;
  } else {
    // Rounded to nearest, halves up; the weights sum to one, so the value
    // stays within the byte range but for an ulp.
    const double r = static_cast<double>(v) + 0.5;
    return static_cast<uint8_t>(r <= 0.0 ? 0 : r >= 255.0 ? 255 : static_cast<int>(r));
  }
}

template <class T>
inline float ElementAt(const uint8_t* row, int64_t i) {
  return static_cast<float>(Ld<T>(row, i));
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

  const int ch = dst->channels;
  const int64_t ws = src->width, hs = src->height;
  const int64_t pixel = int64_t{ch} * static_cast<int64_t>(sizeof(T));
  for (int64_t y = 0; y < dst->height; ++y) {
    int64_t rx, ry;
    RowTerms(y, c, &rx, &ry);
    uint8_t* out = _GetRaxImageLine(dst, static_cast<int>(y), BO_VOID);
    for (int64_t x = 0; x < dst->width; ++x) {
      const int64_t px = cols[2 * x] + rx - 128, py = cols[2 * x + 1] + ry - 128;
      const int64_t ix = px >> 8, iy = py >> 8;
      uint8_t* o = out + x * pixel;
      if (ix < -1 || ix >= ws || iy < -1 || iy >= hs) {
        std::memcpy(o, bg, static_cast<size_t>(pixel));
        continue;
      }
      const float fx = static_cast<float>(px & 255) / 256.0f;
      const float fy = static_cast<float>(py & 255) / 256.0f;
      const bool in_l = ix >= 0, in_r = ix + 1 < ws, in_t = iy >= 0, in_b = iy + 1 < hs;
      const uint8_t* top = in_t ? src->pScan0 + iy * src->stride : nullptr;
      const uint8_t* bottom = in_b ? src->pScan0 + (iy + 1) * src->stride : nullptr;
      if (in_l && in_r && in_t && in_b) {
        for (int k = 0; k < ch; ++k) {
          const int64_t l = ix * ch + k, r = l + ch;
          St<T>(o, k, StoreBlend<T>(Blend(ElementAt<T>(top, l), ElementAt<T>(top, r),
                                          ElementAt<T>(bottom, l), ElementAt<T>(bottom, r), fx,
                                          fy)));
        }
        continue;
      }
      for (int k = 0; k < ch; ++k) {
        const float b = ElementAt<T>(bg, k);
        const int64_t l = ix * ch + k, r = l + ch;
        const float tl = in_t && in_l ? ElementAt<T>(top, l) : b;
        const float tr = in_t && in_r ? ElementAt<T>(top, r) : b;
        const float bl = in_b && in_l ? ElementAt<T>(bottom, l) : b;
        const float br = in_b && in_r ? ElementAt<T>(bottom, r) : b;
        St<T>(o, k, StoreBlend<T>(Blend(tl, tr, bl, br, fx, fy)));
      }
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
