#include <cstdint>

#include "image/core/rax_image.h"
#include "image/filter/filter.h"
#include "image/arith/merge.h"

namespace {

// out = a - b over three views of `cols` columns (or rows) of the images.
RaxErr SubtractViews(RaxImg* out, const RaxImg* src, bool alongX, int at, int plus, int minus,
                     int count) {
  RaxImg o{}, a{}, b{};
  const int w = alongX ? count : src->width, h = alongX ? src->height : count;
  RaxErr rc = GetRaxImageRegion(&o, out, alongX ? at : 0, alongX ? 0 : at, w, h);
  if (rc < 0) return rc;
  rc = GetRaxImageRegion(&a, src, alongX ? plus : 0, alongX ? 0 : plus, w, h);
  if (rc < 0) return rc;
  rc = GetRaxImageRegion(&b, src, alongX ? minus : 0, alongX ? 0 : minus, w, h);
  if (rc < 0) return rc;
  return MergeImage(&o, &a, &b, BIOP_SUB);
}

RaxErr ZeroLine(RaxImg* out, bool alongX, int at) {
  RaxImg o{};
  RaxErr rc = GetRaxImageRegion(&o, out, alongX ? at : 0, alongX ? 0 : at, alongX ? 1 : out->width,
                                alongX ? out->height : 1);
  if (rc < 0) return rc;
  return ZeroRaxImage(&o);
}

// One derivative: along x (columns) or along y (rows); n is the length of
// that direction.
RaxErr Derivative(RaxImg* out, const RaxImg* src, bool alongX, int border) {
  const int n = alongX ? src->width : src->height;
  if (n >= 3) {
    const RaxErr rc = SubtractViews(out, src, alongX, 1, 2, 0, n - 2);
    if (rc < 0) return rc;
  }
  if (border == BO_SYMMETRIC) {
    // The edge sample repeated beyond each edge: out[i] = src[min(i + 1,
    // n - 1)] - src[max(i - 1, 0)] at i = 0 and i = n - 1.
    RaxErr rc = SubtractViews(out, src, alongX, 0, n > 1 ? 1 : 0, 0, 1);
    if (rc < 0) return rc;
    return SubtractViews(out, src, alongX, n - 1, n - 1, n > 1 ? n - 2 : 0, 1);
  }
  const RaxErr rc = ZeroLine(out, alongX, 0);  // BO_VOID
  if (rc < 0) return rc;
  return ZeroLine(out, alongX, n - 1);
}

bool SameShape(const RaxImg* out, const RaxImg* src) {
  return out->width == src->width && out->height == src->height && out->channels == src->channels &&
         GetRaxImageType(out) == GetRaxImageType(src);
}

}  // namespace

RaxErr DifferentiateImage(RaxImg* dx, RaxImg* dy, const RaxImg* src, int32_t order, int32_t border,
                          const void* border_values) {
  (void)border_values;
  if (!src || !src->pScan0) return BAD_ARGS;
  const int type = GetRaxImageType(src);
  if (type < 0 || src->valueKind == 0 || src->width < 0 || src->height < 0 ||
      AssureRaxImageIsValid(src) != 0)
    return BAD_ARGS;
  for (RaxImg* out : {dx, dy})
    if (out && (!SameShape(out, src) || AssureRaxImageIsValid(out) != 0)) return BAD_ARGS;
  if (src->width == 0 || src->height == 0 || src->channels == 0 || (!dx && !dy)) return NO_ERRORS;
  if (order != 1) return NOT_IMPLEMENTED;
  // The border is looked at before anything is written: unknown codes are
  // bad arguments, known ones other than these two are not served.
  if (border < BO_IGNORE || border > BO_VOID) return BAD_ARGS;
  if (border != BO_SYMMETRIC && border != BO_VOID) return NOT_IMPLEMENTED;
  if (dx) {
    const RaxErr rc = Derivative(dx, src, true, border);
    if (rc < 0) return rc;
  }
  if (dy) {
    const RaxErr rc = Derivative(dy, src, false, border);
    if (rc < 0) return rc;
  }
  return NO_ERRORS;
}

RaxErr DoGFilterImage(RaxImg* dst, const RaxImg* src, double sigma1, double sigma2, int32_t border,
                      const void* border_values) {
  if (!dst || !src) return BAD_ARGS;
  RaxImg A{}, B{};
  RaxImgGuard guardA(&A), guardB(&B);
  RaxErr rc = CloneRaxImagePrototype(&A, src, AO_ALLOCATE);
  if (rc < 0) return rc;
  rc = CloneRaxImagePrototype(&B, src, AO_ALLOCATE);
  if (rc < 0) return rc;
  rc = GaussFilterImage(&A, src, sigma1, sigma1, border, border_values);
  if (rc < 0) return rc;
  rc = GaussFilterImage(&B, src, sigma2, sigma2, border, border_values);
  if (rc < 0) return rc;
  rc = MergeImage(dst, &A, &B, BIOP_SUB);
  return rc < 0 ? rc : NO_ERRORS;
}
