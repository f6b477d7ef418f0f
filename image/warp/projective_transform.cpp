// The entry of the projective warp: per-type dispatch, the private copy of a
// source that shares memory with the destination, and the routing by
// quality.
#include "image/warp/warp.h"

namespace {

using Driver = RaxErr (*)(RaxImg*, const RaxImg*, const double*, const void*);

// A source whose pixels share memory with the destination would be read
// after it was overwritten. Equal first-row pointers are the common case; a
// region view of the destination is found by the overlap test.
bool NeedsPrivateCopy(const RaxImg* dst, const RaxImg* src) {
  // A source with no pixels is never read, so it cannot be spoiled by writes to dst and needs no
  // copy even when it shares dst's memory.
  if (src->width <= 0 || src->height <= 0 || src->channels <= 0) return false;  // nothing read
  if (src->pScan0 == dst->pScan0) return true;
  int code = OVERLAP_NONE;
  // code starts at OVERLAP_NONE, so a call that leaves it unset counts as no overlap; a negative
  // status from the check also yields false, and the warp then reads src in place.
  return CheckRaxImageOverlap(&code, dst, src) >= 0 && code != OVERLAP_NONE;
}

// Checks the arguments, makes a private copy of a source that shares memory with dst, then runs
// one driver. Every early return, including a failed clone or copy, happens before the driver is
// called, so dst is not written on those paths.
RaxErr Dispatch(int type, RaxImg* dst, const RaxImg* src, const double* coeffs,
                const void* bg, int quality, Driver nearest, Driver bilinear) {
  if (!dst || !src || !dst->pScan0 || !src->pScan0) return BAD_ARGS;
  // Only these two values pass, so the driver choice at the end never meets any other quality.
  if (quality != QO_PIXEL && quality != QO_SUBPIXEL) return BAD_ARGS;
  // A per-type entry given a source of another type stops here, so a driver never reads elements
  // at the wrong size.
  if (GetRaxImageType(src) != type) return NOT_IMPLEMENTED;
  RaxImg copy{};
  // The guard is declared in this frame, so the private copy still exists while the driver reads
  // it through `from`. When no copy is made it guards the empty `copy`.
  RaxImgGuard guard(&copy);
  const RaxImg* from = src;
  if (NeedsPrivateCopy(dst, src)) {
    // The clone only describes and allocates an image shaped like src; CopyRaxImage below fills in
    // the pixels. A clone that reports success but leaves pScan0 null is turned into NO_MEMORY.
    const RaxErr rc = CloneRaxImagePrototype(&copy, src, AO_ALLOCATE);
    if (rc < 0) return rc;
    if (!copy.pScan0) return NO_MEMORY;
    const RaxErr cc = CopyRaxImage(&copy, src);
    if (cc < 0) return cc;
    from = &copy;
  }
  // The driver reads `from`, which is either src itself or the private copy.
  return (quality == QO_PIXEL ? nearest : bilinear)(dst, from, coeffs, bg);
}

}  // namespace

RaxErr ProjectiveTransformImage_INT8(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                     const void* bg, int quality, int) {
  // The nearest driver moves whole elements by size, so the signed and unsigned 8-bit types share
  // it; bilinear is chosen by sign.
  return Dispatch(TYP_INT8, dst, src, coeffs, bg, quality, WarpProjectiveNearest_8,
                  WarpProjectiveBilinear_8s);
}
RaxErr ProjectiveTransformImage_UINT8(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                      const void* bg, int quality, int fixed8u) {
  // fixed8u only changes the bilinear driver. For example, fixed8u 2 with QO_SUBPIXEL runs
  // WarpProjectiveBilinearFixed8u, while with QO_PIXEL WarpProjectiveNearest_8 runs whatever
  // fixed8u is.
  return Dispatch(TYP_UINT8, dst, src, coeffs, bg, quality, WarpProjectiveNearest_8,
                  fixed8u >= 1 ? WarpProjectiveBilinearFixed8u : WarpProjectiveBilinear_8u);
}
RaxErr ProjectiveTransformImage_INT16(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                      const void* bg, int quality, int) {
  return Dispatch(TYP_INT16, dst, src, coeffs, bg, quality, WarpProjectiveNearest_16,
                  WarpProjectiveBilinear_16s);
}
RaxErr ProjectiveTransformImage_UINT16(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                       const void* bg, int quality, int) {
  return Dispatch(TYP_UINT16, dst, src, coeffs, bg, quality, WarpProjectiveNearest_16,
                  WarpProjectiveBilinear_16u);
}
RaxErr ProjectiveTransformImage_INT32(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                      const void* bg, int quality, int) {
  // The two 32-bit integer types share WarpProjectiveNearest_32; REAL32 takes
  // WarpProjectiveNearest_32F instead.
  return Dispatch(TYP_INT32, dst, src, coeffs, bg, quality, WarpProjectiveNearest_32,
                  WarpProjectiveBilinear_32s);
}
RaxErr ProjectiveTransformImage_UINT32(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                       const void* bg, int quality, int) {
  return Dispatch(TYP_UINT32, dst, src, coeffs, bg, quality, WarpProjectiveNearest_32,
                  WarpProjectiveBilinear_32u);
}
RaxErr ProjectiveTransformImage_REAL32(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                       const void* bg, int quality, int) {
  return Dispatch(TYP_REAL32, dst, src, coeffs, bg, quality, WarpProjectiveNearest_32F,
                  WarpProjectiveBilinear_32f);
}
RaxErr ProjectiveTransformImage_REAL64(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                       const void* bg, int quality, int) {
  return Dispatch(TYP_REAL64, dst, src, coeffs, bg, quality, WarpProjectiveNearest_64F,
                  WarpProjectiveBilinear_64f);
}
RaxErr ProjectiveTransformImage_INT64(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                      const void* bg, int quality, int) {
  // The two 64-bit integer types share WarpProjectiveNearest_64, apart from REAL64's
  // WarpProjectiveNearest_64F.
  return Dispatch(TYP_INT64, dst, src, coeffs, bg, quality, WarpProjectiveNearest_64,
                  WarpProjectiveBilinear_64s);
}
RaxErr ProjectiveTransformImage_UINT64(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                       const void* bg, int quality, int) {
  return Dispatch(TYP_UINT64, dst, src, coeffs, bg, quality, WarpProjectiveNearest_64,
                  WarpProjectiveBilinear_64u);
}

// Checks only null images and matching element layout, then routes by the source's type. Pixel
// pointers, quality and aliasing are all left to Dispatch.
RaxErr ProjectiveTransformImage(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                const void* bg, int quality, int fixed8u) {
  if (!dst || !src) return BAD_ARGS;
  // The per-type entries test only the source's type, so in this file this is the one place where
  // dst's element layout is compared with src's.
  if (dst->depth != src->depth || dst->valueKind != src->valueKind) return NOT_IMPLEMENTED;
  switch (GetRaxImageType(src)) {
    case TYP_INT8: return ProjectiveTransformImage_INT8(dst, src, coeffs, bg, quality, fixed8u);
    case TYP_UINT8: return ProjectiveTransformImage_UINT8(dst, src, coeffs, bg, quality, fixed8u);
    case TYP_INT16: return ProjectiveTransformImage_INT16(dst, src, coeffs, bg, quality, fixed8u);
    case TYP_UINT16:
      return ProjectiveTransformImage_UINT16(dst, src, coeffs, bg, quality, fixed8u);
    case TYP_INT32: return ProjectiveTransformImage_INT32(dst, src, coeffs, bg, quality, fixed8u);
    case TYP_UINT32:
      return ProjectiveTransformImage_UINT32(dst, src, coeffs, bg, quality, fixed8u);
    case TYP_REAL32:
      return ProjectiveTransformImage_REAL32(dst, src, coeffs, bg, quality, fixed8u);
    case TYP_REAL64:
      return ProjectiveTransformImage_REAL64(dst, src, coeffs, bg, quality, fixed8u);
    case TYP_INT64: return ProjectiveTransformImage_INT64(dst, src, coeffs, bg, quality, fixed8u);
    case TYP_UINT64:
      return ProjectiveTransformImage_UINT64(dst, src, coeffs, bg, quality, fixed8u);
    default: return NOT_IMPLEMENTED;  // TYP_UINT1, TYP_REAL16, invalid pairs
  }
}
