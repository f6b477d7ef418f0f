/*
 * Computes the feature images of character recognition from real-valued images: edge responses
 * from Gaussian-smoothed derivatives, plain first-derivative gradients, structure tensors, line
 * means through the image centre at many angles, a nearest-neighbour shrink and a fit to an aspect
 * ratio. The gradient entry points share one argument check and read only channel 0, which a
 * multichannel source gives through a temporary copy. The structure tensor builds on those
 * gradients, and the aspect fit ends with the shrink. Temporaries live in RaxImg descriptors whose
 * guards free them on every return path.
 */
#include "charrec/feature_images.h"

#include <cmath>
#include <cstring>

#include "image/arith/unary_op.h"
#include "image/core/layout.h"
#include "image/filter/filter.h"
#include "image/arith/merge.h"

namespace {

bool HasPixels(const RaxImg* img) { return img != nullptr && img->pScan0 != nullptr; }

// Rounding half away from zero, the walker's pixel index of a coordinate.
// Coordinates stay within a few image sizes of the image, so they fit.
int RoundAway(double v) { return v > 0 ? static_cast<int>(v + 0.5) : static_cast<int>(v - 0.5); }

// Index of v wrapped into [0, n), moving v by whole periods so that later
// steps keep comparing against the same index.
int WrapCoordinate(double* v, int n) {
  // Shifts by one period at most once each way; for example n = 10 and v = -0.7 give r = -1, then
  // v = 9.3 and r = 9.
  int r = RoundAway(*v);
  if (r < 0) {
    *v += n;
    r = RoundAway(*v);
  }
  if (r >= n) {
    *v -= n;
    r = RoundAway(*v);
  }
  // Reached only when v lies more than a period outside; for example n = 10 and v = 25 give r = 15
  // after the first shift, then m = 5, v = 5 and r = 5.
  if (r < 0 || r >= n) {
    const int m = ((r % n) + n) % n;
    *v += static_cast<double>(m) - r;
    r = RoundAway(*v);
    if (r < 0 || r >= n) r = m;  // a half-way value that flipped sign
  }
  return r;
}

// Checks shared by the gradient operations: gx and gy of one layout, one
// channel, src's width and height and element type, with pixels; src a
// valid signed or real image with at least one channel.
RaxErr CheckGradientArgs(const RaxImg* gx, const RaxImg* gy, const RaxImg* src) {
  if (gx == nullptr || gy == nullptr || src == nullptr) return BAD_ARGS;
  if (CompareRaxImagePrototypes(gx, gy) != 0) return BAD_ARGS;
  if (gx->channels != 1) return BAD_ARGS;
  if (src->width < 0 || src->height < 0 || src->channels < 1) return BAD_ARGS;
  const int type = GetRaxImageType(src);
  if (type < 0 || src->valueKind == 0) return BAD_ARGS;
  // An empty source succeeds before any pixel check, so callers must test for emptiness again
  // before reading pixels.
  if (src->width == 0 || src->height == 0) return NO_ERRORS;
  if (AssureRaxImageIsValid(src) != 0 || !HasPixels(src)) return BAD_ARGS;
  if (!HasPixels(gx) || !HasPixels(gy)) return BAD_ARGS;
  // gx and gy were already matched to each other, so checking gx against src covers both.
  if (gx->width != src->width || gx->height != src->height || GetRaxImageType(gx) != type)
    return BAD_ARGS;
  return NO_ERRORS;
}

// A view of channel 0 of src: src itself when it has one channel, else a
// copy of that channel in *holder (which the caller frees).
RaxErr FirstChannel(const RaxImg** out, RaxImg* holder, const RaxImg* src) {
  if (src->channels == 1) {
    *out = src;
    return NO_ERRORS;
  }
  // A one-channel image with src's size and type; the caller's guard frees it.
  RaxErr rc = CloneDimensionedRaxImagePrototype(holder, src, 1, AO_ALLOCATE);
  if (rc < 0) return rc;
  const int32_t from = 0, to = 0;
  rc = CopyRaxImageChannels(holder, src, &to, &from, 1);
  if (rc < 0) return rc;
  *out = holder;
  return NO_ERRORS;
}

enum class TensorKind { kFirstChannel, kPerChannel };

RaxErr StructureTensor(TensorKind kind, const StructureTensorImages* out, const RaxImg* src,
                       double sigma_x, double sigma_y, bool subtract, int border,
                       const void* border_values) {
  if (out == nullptr || out->Jxx == nullptr || out->Jxy == nullptr || out->Jyy == nullptr ||
      src == nullptr)
    return BAD_ARGS;
  if (CompareRaxImagePrototypes(out->Jxx, out->Jxy) != 0 ||
      CompareRaxImagePrototypes(out->Jxx, out->Jyy) != 0)
    return BAD_ARGS;
  // The outputs must be one-channel with src's size and type for the first-channel kind, and must
  // match src's whole layout for the per-channel kind.
  if (kind == TensorKind::kFirstChannel) {
    RaxImg proto{};
    // AO_EMPTY only describes the layout for comparison, so nothing needs freeing.
    const RaxErr rc = CloneDimensionedRaxImagePrototype(&proto, src, 1, AO_EMPTY);
    if (rc < 0) return rc;
    if (CompareRaxImagePrototypes(out->Jxx, &proto) != 0) return BAD_ARGS;
  } else if (CompareRaxImagePrototypes(out->Jxx, src) != 0) {
    return BAD_ARGS;
  }

  RaxImg gx{}, gy{}, tmp{};
  RaxImgGuard gx_guard(&gx), gy_guard(&gy), tmp_guard(&tmp);
  // The gradients take the outputs' layout, which the checks above tied to src.
  RaxErr rc = CloneRaxImagePrototype(&gx, out->Jxx, AO_ALLOCATE);
  if (rc < 0) return rc;
  rc = CloneRaxImagePrototype(&gy, out->Jxx, AO_ALLOCATE);
  if (rc < 0) return rc;

  if (kind == TensorKind::kFirstChannel)
    rc = GradientImageMultichannel(&gx, &gy, src, border, border_values);
  else
    rc = DifferentiateImage(&gx, &gy, src, 1, border, border_values);
  if (rc < 0) return rc;

  // The raw products must be formed before gx and gy are smoothed below, because the subtraction
  // pass reuses the same buffers for G(gx) and G(gy).
  if ((rc = MergeImage(out->Jxx, &gx, &gx, BIOP_MUL)) < 0) return rc;
  if ((rc = MergeImage(out->Jxy, &gx, &gy, BIOP_MUL)) < 0) return rc;
  if ((rc = MergeImage(out->Jyy, &gy, &gy, BIOP_MUL)) < 0) return rc;
  for (RaxImg* j : {out->Jxx, out->Jxy, out->Jyy}) {
    if ((rc = GaussFilterImage(j, j, sigma_x, sigma_y, border, border_values)) < 0) return rc;
  }
  if (!subtract) return NO_ERRORS;

  if ((rc = GaussFilterImage(&gx, &gx, sigma_x, sigma_y, border, border_values)) < 0) return rc;
  if ((rc = GaussFilterImage(&gy, &gy, sigma_x, sigma_y, border, border_values)) < 0) return rc;
  if ((rc = CloneRaxImagePrototype(&tmp, out->Jxx, AO_ALLOCATE)) < 0) return rc;
  struct Term {
    RaxImg* j;
    const RaxImg* a;
    const RaxImg* b;
  };
  // Each term forms J minus the product of its two smoothed gradients; Jxy uses G(gx) G(gy).
  const Term terms[] = {{out->Jxx, &gx, &gx}, {out->Jxy, &gx, &gy}, {out->Jyy, &gy, &gy}};
  for (const Term& t : terms) {
    if ((rc = MergeImage(&tmp, t.a, t.b, BIOP_MUL)) < 0) return rc;
    if ((rc = MergeImage(t.j, t.j, &tmp, BIOP_SUB)) < 0) return rc;
  }
  return NO_ERRORS;
}

}  // namespace

RaxErr DirectionalGaussDerivativeImage(RaxImg* dst, const RaxImg* src, int direction,
                                       double sigma_first, double sigma_second) {
  // Any direction other than 1 and 2 is treated as the y direction.
  if (dst == nullptr || src == nullptr || !HasPixels(src) || direction == 2) return BAD_ARGS;
  if (GetRaxImageType(src) != TYP_REAL32) return NOT_IMPLEMENTED;
  const bool along_x = direction == 1;

  RaxImg copy{};
  RaxImgGuard copy_guard(&copy);
  // The smoothing works on a copy, so src is never changed.
  if (CloneRaxImagePrototype(&copy, src, AO_ALLOCATE) < 0) return INTERNAL_ERROR;
  if (CopyRaxImage(&copy, src) < 0) return INTERNAL_ERROR;
  // Direction 1 first smooths across x, that is along y, with sigma_first; sigma 0 leaves an axis
  // unsmoothed.
  if (GaussFilterImage(&copy, &copy, along_x ? 0.0 : sigma_first, along_x ? sigma_first : 0.0,
                       BO_SYMMETRIC) < 0)
    return INTERNAL_ERROR;

  // A dst without pixels is described and allocated here; a dst with pixels must already have the
  // one-channel layout of src.
  if (dst->pScan0 == nullptr) {
    if (CloneDimensionedRaxImagePrototype(dst, src, 1, AO_ALLOCATE) < 0) return INTERNAL_ERROR;
  } else {
    RaxImg proto{};
    if (CloneDimensionedRaxImagePrototype(&proto, src, 1, AO_EMPTY) < 0 ||
        CompareRaxImagePrototypes(dst, &proto) != 0)
      return INTERNAL_ERROR;
  }
  // A null output tells DifferentiateImage to skip that derivative.
  if (DifferentiateImage(along_x ? dst : nullptr, along_x ? nullptr : dst, &copy, 1, BO_SYMMETRIC) <
      0)
    return INTERNAL_ERROR;
  if (UnaryOpImage(dst, dst, UNOP_ABS) < 0) return INTERNAL_ERROR;
  if (GaussFilterImage(dst, dst, along_x ? sigma_second : 0.0, along_x ? 0.0 : sigma_second,
                       BO_SYMMETRIC) < 0)
    return INTERNAL_ERROR;
  return NO_ERRORS;
}

RaxErr SmoothedGradientImage(RaxImg* gx, RaxImg* gy, const RaxImg* src, double sigma_first,
                             double sigma_second) {
  RaxErr rc = CheckGradientArgs(gx, gy, src);
  if (rc < 0) return rc;
  // Needed because CheckGradientArgs returns success for an empty source without checking pixels.
  if (src->width == 0 || src->height == 0) return NO_ERRORS;
  RaxImg holder{};
  RaxImgGuard holder_guard(&holder);
  const RaxImg* channel0 = nullptr;
  if ((rc = FirstChannel(&channel0, &holder, src)) < 0) return rc;
  // Inner failures are reported: a caller must not read responses that
  // were never written.
  if ((rc = DirectionalGaussDerivativeImage(gx, channel0, 1, sigma_first, sigma_second)) < 0)
    return rc;
  // Direction 0 gives the y response, so gy holds horizontal edges.
  return DirectionalGaussDerivativeImage(gy, channel0, 0, sigma_first, sigma_second);
}

RaxErr GradientImageMultichannel(RaxImg* gx, RaxImg* gy, const RaxImg* src, int border,
                                 const void* border_values) {
  RaxErr rc = CheckGradientArgs(gx, gy, src);
  if (rc < 0) return rc;
  if (src->width == 0 || src->height == 0) return NO_ERRORS;
  RaxImg holder{};
  RaxImgGuard holder_guard(&holder);
  const RaxImg* channel0 = nullptr;
  if ((rc = FirstChannel(&channel0, &holder, src)) < 0) return rc;
  return DifferentiateImage(gx, gy, channel0, 1, border, border_values);
}

RaxErr StructureTensorImage(const StructureTensorImages* outputs, const RaxImg* src, double sigma_x,
                            double sigma_y, bool subtract, int border, const void* border_values) {
  return StructureTensor(TensorKind::kFirstChannel, outputs, src, sigma_x, sigma_y, subtract,
                         border, border_values);
}

RaxErr StructureTensorImage1(const StructureTensorImages* outputs, const RaxImg* src,
                             double sigma_x, double sigma_y, bool subtract, int border,
                             const void* border_values) {
  return StructureTensor(TensorKind::kPerChannel, outputs, src, sigma_x, sigma_y, subtract, border,
                         border_values);
}

int AccumulateAlongRay(double x0, double y0, double c, double d, int skip, int channel,
                       const RaxImg* src, double angle, float* sum) {
  const int w = src->width, h = src->height;
  // skip = 1 starts one step past the centre, so the second half does not count the centre pixel
  // again.
  double x = x0 + skip * c;
  double y = y0 + skip * d;
  int count = 0;
  for (;;) {
    int col, row;
    // Below 45 degrees the line runs mainly along x, so y wraps around the image and the walk ends
    // when x leaves it; otherwise the roles are exchanged.
    if (angle < 45) {
      row = WrapCoordinate(&y, h);
      col = RoundAway(x);
      if (col < 0 || col >= w) break;
    } else {
      row = RoundAway(y);
      if (row < 0 || row >= h) break;
      col = WrapCoordinate(&x, w);
    }
    // Elements are interleaved: channel k of column col sits at (col * channels + k) floats into
    // the row.
    const uint8_t* line = src->pScan0 + static_cast<int64_t>(row) * src->stride;
    float v;
    std::memcpy(&v, line + (static_cast<int64_t>(col) * src->channels + channel) * sizeof(float),
                sizeof(float));
    *sum = *sum + v;
    ++count;
    // Steps until the rounded position changes, so each pixel met is added once; y decreases
    // because rows grow downward.
    do {
      x += c;
      y -= d;
    } while (RoundAway(x) == col && RoundAway(y) == row);
  }
  return count;
}

float LineMeanThroughCentre(const RaxImg* src, int offset, double angle, int channel) {
  // std::acos(-1.0) is pi, which converts degrees to radians.
  const double t = std::acos(-1.0) * angle / 180.0;
  double s, c;
  // The computed component has the larger magnitude and the other is derived through the square
  // root, so c >= 0 below 45 degrees and s >= 0 above; at 90 degrees c is about 0 and s = 1.
  if (angle < 45) {
    s = std::sin(t);
    c = std::sqrt(1.0 - s * s);
  } else {
    c = std::cos(t);
    s = std::sqrt(1.0 - c * c);
  }
  // Integer halves, so a width of 5 puts the centre at column 2.
  double cx = static_cast<double>(src->width / 2);
  double cy = static_cast<double>(src->height / 2);
  if (angle < 45)
    cy += offset;
  else
    cx += offset;
  float sum = 0.0f;
  // The two halves walk in opposite directions from the same centre, and their counts add up to
  // the number of pixels in the mean.
  const int a = AccumulateAlongRay(cx, cy, c, s, 0, channel, src, angle, &sum);
  const int b = AccumulateAlongRay(cx, cy, -c, -s, 1, channel, src, angle, &sum);
  return sum / static_cast<float>(a + b);
}

RaxErr RadonTransformImage(RaxImg* dst, const RaxImg* src) {
  if (!HasPixels(dst) || !HasPixels(src)) return BAD_ARGS;
  if (AssureRaxImageIsValid(src) != 0 || AssureRaxImageIsValid(dst) != 0) return BAD_ARGS;
  if (GetRaxImageType(src) != TYP_REAL32) return NOT_IMPLEMENTED;
  const int w = src->width, h = src->height, ch = src->channels;
  if (GetRaxImageType(dst) != TYP_REAL32 || dst->height < h ||
      static_cast<int64_t>(dst->width) * dst->channels < static_cast<int64_t>(w) * ch)
    return BAD_ARGS;
  for (int i = 0; i < h; ++i) {
    // With h = 4 the rows map to -45, 0, 45 and 90 degrees.
    const double angle = (2.0 * i / h - 1.0) * 90.0 + 45.0;
    uint8_t* line = dst->pScan0 + static_cast<int64_t>(i) * dst->stride;
    for (int j = 0; j < w; ++j) {
      for (int k = 0; k < ch; ++k) {
        // With w = 5 the columns map to the offsets -2 to 2.
        const float v = LineMeanThroughCentre(src, j - w / 2, angle, k);
        std::memcpy(line + (static_cast<int64_t>(j) * ch + k) * sizeof(float), &v, sizeof(float));
      }
    }
  }
  return NO_ERRORS;
}

RaxErr ShrinkImageNearest(RaxImg* dst, const RaxImg* src) {
  if (!HasPixels(dst) || !HasPixels(src)) return BAD_ARGS;
  if (dst->width > src->width || dst->height > src->height) return BAD_ARGS;
  RaxImg proto{};
  // A prototype of src at dst's size; comparing against it checks dst's channels and type.
  if (CloneResizedRaxImagePrototype(&proto, src, dst->width, dst->height, AO_EMPTY) < 0)
    return INTERNAL_ERROR;
  if (CompareRaxImagePrototypes(dst, &proto) != 0) return BAD_ARGS;
  if (AssureRaxImageIsValid(src) != 0 || AssureRaxImageIsValid(dst) != 0) return BAD_ARGS;
  // A depth of 0 marks a type smaller than a byte, which the byte copy below cannot address.
  if (src->depth == 0) return NOT_IMPLEMENTED;
  const int64_t pixel = static_cast<int64_t>(src->channels) * src->depth;
  const double ws = src->width, hs = src->height, wd = dst->width, hd = dst->height;
  for (int y = 0; y < dst->height; ++y) {
    // Because src is at least as large as dst, the index stays in [0, Hs - 1]. For example Hs = 10
    // and Hd = 5 give rows 0, 2, 4, 6 and 8, and equal sizes give the identity.
    const int sy = static_cast<int>((y + 0.5) * hs / hd + 0.5) - 1;
    const uint8_t* s = src->pScan0 + static_cast<int64_t>(sy) * src->stride;
    uint8_t* d = dst->pScan0 + static_cast<int64_t>(y) * dst->stride;
    for (int x = 0; x < dst->width; ++x) {
      const int sx = static_cast<int>((x + 0.5) * ws / wd + 0.5) - 1;
      std::memcpy(d + x * pixel, s + sx * pixel, static_cast<size_t>(pixel));
    }
  }
  return NO_ERRORS;
}

RaxErr FitImageToAspect(RaxImg* dst, const RaxImg* src, const void* fill, int fill_size,
                        double aspect) {
  if (!HasPixels(dst) || !HasPixels(src) || src->width <= 0 || src->height <= 0) return BAD_ARGS;
  // Adding 0.5 rounds; for example a height of 31 and an aspect of 43/31 give 43.5, and so a width
  // of 43.
  const double wt_exact = src->height * aspect + 0.5;
  // This form also rejects NaN; values in (-1, 0) truncate to a width of 0.
  if (!(wt_exact > -1.0 && wt_exact < 2147483648.0)) return BAD_ARGS;
  const int wt = static_cast<int>(wt_exact);
  RaxImg tmp{};
  RaxImgGuard tmp_guard(&tmp);
  RaxErr rc = CloneResizedRaxImagePrototype(&tmp, src, wt, src->height, AO_ALLOCATE);
  if (rc < 0) return rc;
  if ((rc = FillRaxImage(&tmp, fill, fill_size)) < 0) return rc;
  // A width of 0 leaves only the fill, and the copy is skipped.
  if (wt > 0) {
    RaxImg from{}, to{};
    if (src->width > wt) {
      // A wider src is cropped to its centred part; a width of 50 and wt = 43 start at column 3.
      rc = GetRaxImageRegion(&from, src, (src->width - wt) / 2, 0, wt, src->height);
      if (rc < 0) return rc;
      rc = CopyRaxImage(&tmp, &from);
    } else {
      // A narrower src is copied into the centred region of the filled temporary.
      rc = GetRaxImageRegion(&to, &tmp, (wt - src->width) / 2, 0, src->width, src->height);
      if (rc < 0) return rc;
      rc = CopyRaxImage(&to, src);
    }
    if (rc < 0) return rc;
  }
  return ShrinkImageNearest(dst, &tmp);
}
