#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "image/core/detail/element_types.h"
#include "image/core/layout.h"
#include "image/morph/detail/extremum_kernels.h"
#include "image/morph/morph.h"

namespace rax {
namespace morph {
namespace {

// Radii up to these are scanned directly; longer windows take the
// prefix/suffix kernel, whose cost does not grow with the radius.
constexpr int kDirectRowRadius = 15;
constexpr int kDirectColumnRadius = 12;

template <class T>
RaxErr FilterColumnsDirectOp(RaxImg* dst, const RaxImg* src, int r, int op, int border,
                             const T* values, int n) {
  if (op == EXTREMUM_MIN) return FilterColumnsDirect<T, MinOp>(dst, src, r, border, values, n);
  if (op == EXTREMUM_MAX) return FilterColumnsDirect<T, MaxOp>(dst, src, r, border, values, n);
  return BAD_ARGS;
}

// The column pass over one-channel images: window of 2r + 1 rows. dst may
// share memory with src; the direct kernel then reads a copy.
template <class T>
RaxErr ExtremumFilterColumns(RaxImg* dst, const RaxImg* src, int r, int op, int border,
                             const T* values, int n) {
  if (CompareRaxImagePrototypes(dst, src) != 0 || r <= 0 || src->channels > 1 ||
      src->width <= 0 || src->height <= 0 || !src->pScan0 || !dst->pScan0 ||
      (border == BO_CONSTANT && !values))
    return BAD_ARGS;
  if (r > kDirectColumnRadius) {
    if (op == EXTREMUM_MIN) return FilterColumnsLong<T, MinOp>(dst, src, r, border, values, n);
    if (op == EXTREMUM_MAX) return FilterColumnsLong<T, MaxOp>(dst, src, r, border, values, n);
    return BAD_ARGS;
  }
  int code = 0;
  RaxErr rc = CheckRaxImageOverlap(&code, dst, src);
  if (rc < 0) return rc;
  if (code == OVERLAP_NONE) return FilterColumnsDirectOp<T>(dst, src, r, op, border, values, n);

  RaxImg copy{};
  RaxImgGuard guard(&copy);
  if (border != BO_IGNORE) {
    rc = CloneRaxImagePrototype(&copy, src, AO_ALLOCATE);
    if (rc < 0) return rc;
    rc = CopyRaxImage(&copy, src);
    if (rc < 0) return rc;
    return FilterColumnsDirectOp<T>(dst, &copy, r, op, border, values, n);
  }
  // Under BO_IGNORE the rows beyond the edges are read too: copy them along.
  const int64_t rows = static_cast<int64_t>(src->height) + 2 * static_cast<int64_t>(r);
  if (rows > INT32_MAX) return NO_MEMORY;
  RaxImg widened{};
  rc = GetRaxImageRegion(&widened, src, 0, -r, src->width, static_cast<int>(rows),
                         RO_IGNORE_BOUNDS);
  if (rc < 0) return rc;
  rc = CloneRaxImagePrototype(&copy, &widened, AO_ALLOCATE);
  if (rc < 0) return rc;
  rc = CopyRaxImage(&copy, &widened);
  if (rc < 0) return rc;
  RaxImg inner{};
  rc = GetRaxImageRegion(&inner, &copy, 0, r, src->width, src->height);
  if (rc < 0) return rc;
  return FilterColumnsDirectOp<T>(dst, &inner, r, op, BO_IGNORE, values, n);
}

template <class T>
RaxErr FilterRowsDirectOp(RaxImg* dst, const RaxImg* src, int rx, int op, int border,
                          const T* values, int C) {
  if (op == EXTREMUM_MIN)
    return FilterRowsDirect<T, MinOp>(dst, src, rx, border, MinOp::Neutral<T>(), values, C);
  if (op == EXTREMUM_MAX)
    return FilterRowsDirect<T, MaxOp>(dst, src, rx, border, MaxOp::Neutral<T>(), values, C);
  return BAD_ARGS;
}

// The horizontal pass under BO_IGNORE: the source widened by rx pixels on
// each side (memory around the image), optionally filtered vertically,
// transposed, filtered down the columns per channel and transposed back.
template <class T>
RaxErr FilterIgnoringBorders(RaxImg* dstU, const RaxImg* srcU, int rx, int ry, int op, int C) {
  const int64_t e = static_cast<int64_t>(rx) * C;
  const int64_t wideCols = static_cast<int64_t>(srcU->width) + 2 * e;
  if (wideCols > INT32_MAX) return NO_MEMORY;
  RaxImg V{}, T_{}, A{};
  RaxImgGuard guardT(&T_), guardA(&A);
  RaxErr rc = GetRaxImageRegion(&V, srcU, static_cast<int>(-e), 0, static_cast<int>(wideCols),
                                srcU->height, RO_IGNORE_BOUNDS);
  if (rc < 0) return rc;
  rc = CloneTransposedRaxImagePrototype(&T_, &V, AO_ALLOCATE);
  if (rc < 0) return rc;
  if (ry > 0) {
    rc = CloneRaxImagePrototype(&A, &V, AO_ALLOCATE);
    if (rc < 0) return rc;
    rc = ExtremumFilterColumns<T>(&A, &V, ry, op, BO_IGNORE, nullptr, 1);
    if (rc < 0) return rc;
    rc = TransposeRaxImage(&T_, &A);
  } else {
    rc = TransposeRaxImage(&T_, &V);
  }
  if (rc < 0) return rc;
  RaxImg F{};
  rc = GetRaxImageRegion(&F, &T_, 0, static_cast<int>(e), srcU->height, srcU->width);
  if (rc < 0) return rc;
  for (int c = 0; c < C; ++c) {
    RaxImg S{};
    rc = GetRaxImageRowSlice(&S, &F, c, C);
    if (rc < 0) return rc;
    rc = ExtremumFilterColumns<T>(&S, &S, rx, op, BO_IGNORE, nullptr, 1);
    if (rc < 0) return rc;
  }
  return TransposeRaxImage(dstU, &F);
}

template <class T>
RaxErr ExtremumFilter2D(RaxImg* dst, const RaxImg* src, int rx, int ry, int op, int border,
                        const T* values) {
  if (rx < 0 || ry < 0) return BAD_ARGS;
  if (rx == 0 && ry == 0) return CopyRaxImage(dst, src);
  // The passes see unrolled views of W * C columns; images whose channel
  // counts differ could unroll to the same width and be filtered with the
  // wrong step, so the layouts are compared whole.
  if (CompareRaxImagePrototypes(dst, src) != 0) return BAD_ARGS;
  if (border < BO_IGNORE || border > BO_VOID) return BAD_ARGS;
  RaxImg srcU{}, dstU{};
  RaxErr rc = UnrollRaxImageChannels(&srcU, src);
  if (rc < 0) return rc;
  rc = UnrollRaxImageChannels(&dstU, dst);
  if (rc < 0) return rc;
  const int C = src->channels;

  // Integer extrema do not depend on the order of selection: both passes run
  // at once, row by row, whenever the image is not filtered through a
  // partial overlap.
  if constexpr (std::is_integral_v<T>) {
    if (border != BO_IGNORE && (op == EXTREMUM_MIN || op == EXTREMUM_MAX) &&
        (border != BO_CONSTANT || values) && srcU.width > 0 && srcU.height > 0 &&
        srcU.pScan0 && dstU.pScan0) {
      int code = 0;
      const bool apart = CheckRaxImageOverlap(&code, &dstU, &srcU) >= 0 && code == OVERLAP_NONE;
      const bool same = dstU.pScan0 == srcU.pScan0 && dstU.stride == srcU.stride &&
                        (border != BO_CYCLIC || ry >= srcU.height);
      const auto size = static_cast<int64_t>(sizeof(T));
      if ((apart || same) && FusedScratchFits(srcU.width, rx, ry, C, size, !apart)) {
        if (op == EXTREMUM_MIN)
          return FilterRectIntegers<T, MinOp>(&dstU, &srcU, rx, ry, border, values, C, !apart);
        return FilterRectIntegers<T, MaxOp>(&dstU, &srcU, rx, ry, border, values, C, !apart);
      }
    }
  }
  if (border == BO_IGNORE) {
    if (rx == 0) return ExtremumFilterColumns<T>(&dstU, &srcU, ry, op, BO_IGNORE, nullptr, 1);
    return FilterIgnoringBorders<T>(&dstU, &srcU, rx, ry, op, C);
  }
  if (ry > 0) {
    rc = ExtremumFilterColumns<T>(&dstU, &srcU, ry, op, border, values, C);
    if (rc < 0) return rc;
  }
  if (rx == 0) return NO_ERRORS;
  const RaxImg* h = ry > 0 ? &dstU : &srcU;
  if (rx <= kDirectRowRadius) return FilterRowsDirectOp<T>(&dstU, h, rx, op, border, values, C);

  if (op != EXTREMUM_MIN && op != EXTREMUM_MAX) return BAD_ARGS;
  RaxImg T_{};
  RaxImgGuard guard(&T_);
  rc = CloneTransposedRaxImagePrototype(&T_, h, AO_ALLOCATE);
  if (rc < 0) return rc;
  rc = TransposeRaxImage(&T_, h);
  if (rc < 0) return rc;
  for (int c = 0; c < C; ++c) {
    RaxImg S{};
    rc = GetRaxImageRowSlice(&S, &T_, c, C);
    if (rc < 0) return rc;
    rc = ExtremumFilterColumns<T>(&S, &S, rx, op, border, values ? values + c : nullptr, 1);
    if (rc < 0) return rc;
  }
  return TransposeRaxImage(&dstU, &T_);
}

// Steps shared by every entry: both images present, one valid element type
// served by the filters. Returns the type code or a negative status.
int FilterType(const RaxImg* dst, const RaxImg* src) {
  if (!src || !dst) return BAD_ARGS;
  const int t = GetRaxImageType(src);
  if (t < 0 || t != GetRaxImageType(dst)) return BAD_ARGS;
  if (t == TYP_UINT1 || t == TYP_REAL16) return NOT_IMPLEMENTED;
  return t;
}

RaxErr Run2D(int type, RaxImg* dst, const RaxImg* src, int rx, int ry, int op, int border,
             const void* values) {
  return DispatchNumericElementType(type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    return ExtremumFilter2D<T>(dst, src, rx, ry, op, border, static_cast<const T*>(values));
  });
}

RaxErr TwoPasses(RaxImg* dst, const RaxImg* src, int rx, int ry, int first, int second,
                 int border, const void* values) {
  const int t = FilterType(dst, src);
  if (t < 0) return t;
  const RaxErr rc = Run2D(t, dst, src, rx, ry, first, border, values);
  if (rc < 0) return rc;
  return ExtremumFilterImage(dst, dst, rx, ry, second, border, values);
}

}  // namespace
}  // namespace morph
}  // namespace rax

RaxErr ExtremumFilterImage(RaxImg* dst, const RaxImg* src, int rx, int ry, int op, int border,
                           const void* border_values) {
  const int t = rax::morph::FilterType(dst, src);
  if (t < 0) return t;
  return rax::morph::Run2D(t, dst, src, rx, ry, op, border, border_values);
}

RaxErr ErodeImage(RaxImg* dst, const RaxImg* src, int rx, int ry, int border,
                  const void* border_values) {
  return ExtremumFilterImage(dst, src, rx, ry, EXTREMUM_MIN, border, border_values);
}

RaxErr DilateImage(RaxImg* dst, const RaxImg* src, int rx, int ry, int border,
                   const void* border_values) {
  return ExtremumFilterImage(dst, src, rx, ry, EXTREMUM_MAX, border, border_values);
}

RaxErr MorphOpenImage(RaxImg* dst, const RaxImg* src, int rx, int ry, int border,
                      const void* border_values) {
  return rax::morph::TwoPasses(dst, src, rx, ry, EXTREMUM_MIN, EXTREMUM_MAX, border,
                               border_values);
}

RaxErr MorphCloseImage(RaxImg* dst, const RaxImg* src, int rx, int ry, int border,
                       const void* border_values) {
  return rax::morph::TwoPasses(dst, src, rx, ry, EXTREMUM_MAX, EXTREMUM_MIN, border,
                               border_values);
}
