#include "ocr/auto_contrast.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "image/stats/statistics.h"
#include "image/pixel/pixel.h"

namespace {

// Leaves dst holding src's pixels; nothing to do when they are one image.
RaxErr CopyUnchanged(RaxImg* dst, const RaxImg* src) {
  if (dst->pScan0 == src->pScan0 && dst->stride == src->stride) return NO_ERRORS;
  return CopyRaxImage(dst, src);
}

}  // namespace

RaxErr AutoContrastImageThresh(RaxImg* dst, const RaxImg* src, double satur_black,
                               double satur_white, double max_stretch, int mode) {
  if (!dst || !src || !dst->pScan0 || !src->pScan0) return BAD_ARGS;
  if (!(satur_black >= 0 && satur_black <= 1) || !(satur_white >= 0 && satur_white <= 1) ||
      !(max_stretch >= 0))
    return BAD_ARGS;
  const int layout = CompareRaxImagePrototypes(dst, src);
  if (layout < 0) return layout;
  if (layout != 0) return BAD_ARGS;
  if (AssureRaxImageIsValid(dst) != 0 || AssureRaxImageIsValid(src) != 0) return BAD_ARGS;
  if (GetRaxImageType(dst) != TYP_UINT8 || dst->channels != 1) return NOT_IMPLEMENTED;

  const int64_t n = int64_t{src->width} * src->height;
  const int64_t nb = static_cast<int64_t>(static_cast<double>(n) * satur_black + 0.5);
  const int64_t nw = static_cast<int64_t>(static_cast<double>(n) * satur_white + 0.5);

  int32_t hist[256];
  if (n > 0) {
    const RaxErr rc = ComputeHistogram(hist, 256, src);
    if (rc < 0) return rc;
  } else {
    std::fill(hist, hist + 256, 0);
  }

  // The black and white levels, found to a fraction of a level inside the
  // bin where the clipped share is reached. The fraction is measured from
  // the far side of the black bin, (c - nb) / H, not (nb - c_before) / H:
  // off by under one level against the plain interpolation, but the
  // recognisers' models were trained on cells stretched exactly so.
  double lo = 0.0;
  int64_t c = 0;
  for (int i = 0; i < 256 && c < nb; ++i) {
    c += hist[i];
    if (c >= nb) lo = i + static_cast<double>(c - nb) / hist[i];
  }
  double hi = 256.0;
  int64_t t = 0;
  for (int i = 255; i >= 0 && t < nw; --i) {
    if (t + hist[i] >= nw) hi = i + static_cast<double>(nw - t) / hist[i];
    t += hist[i];
  }

  if (lo < 0 || hi <= lo || hi > 256) {
    switch (mode) {
      case 1:
        hi = lo + 1;
        break;
      case 2:
        lo = hi - 1;
        break;
      case 3:
        lo = (lo + hi) / 2;
        hi = lo + 1;
        break;
      default:
        return INTERNAL_ERROR;
    }
    lo = lo > 0 ? lo : 0.0;
    hi = hi < 255 ? hi : 255.0;
    if (lo == hi) {
      hi = std::min(hi + 1, 255.0);
      lo = std::max(lo - 1, 0.0);
    }
  }

  // The black level goes down to lo / max_stretch, never to 0 unless lo is.
  double m = 0.0;
  if (lo > 0) {
    m = lo / max_stretch;
    // max_stretch 0 (or tiny) asks for an unbounded darkening: there is no
    // transform that does it, so the cell goes on as it is.
    if (!std::isfinite(m)) return CopyUnchanged(dst, src);
  }
  const double scale = (255 - m) / (hi - lo);
  const double shift = m - scale * lo;
  if (!std::isfinite(scale) || !std::isfinite(shift)) return CopyUnchanged(dst, src);
  const RaxErr rc = LinTransformImage(dst, src, scale, shift);
  return rc < 0 ? rc : NO_ERRORS;
}
