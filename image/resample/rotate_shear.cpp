// Rotation and shear about the centres of source and destination: both only
// compute the six coefficients of the affine warp (destination pixel centre
// to source position) and leave every other check to it.
#include <cmath>

#include "image/resample/resample.h"

RaxErr RotateImage(RaxImg* dst, const RaxImg* src, double angle, const void* background,
                   int quality) {
  if (!dst || !src) return BAD_ARGS;
  double coeffs[6];
  ComputeRotationCoeffs(coeffs, angle, src->width, src->height, dst->width, dst->height);
  return AffineTransformImage(dst, src, coeffs, background, quality);
}

void ComputeRotationCoeffs(double coeffs[6], double angle, int src_width, int src_height,
                           int dst_width, int dst_height) {
  const double s = std::sin(angle), c = std::cos(angle);
  const double ws = src_width, hs = src_height, wd = dst_width, hd = dst_height;
  coeffs[0] = c;
  coeffs[1] = -s;
  coeffs[2] = ((ws - wd * c) - hd * (-s)) * 0.5;
  coeffs[3] = s;
  coeffs[4] = c;
  coeffs[5] = ((hs - wd * s) - hd * c) * 0.5;
}

RaxErr ShearImage(RaxImg* dst, const RaxImg* src, double k, uint8_t vertical,
                  const void* background, int quality) {
  if (!dst || !src) return BAD_ARGS;
  const double ws = src->width, hs = src->height, wd = dst->width, hd = dst->height;
  const double c1 = vertical ? 0.0 : -k;
  const double c3 = vertical ? -k : 0.0;
  const double coeffs[6] = {
      1.0, c1,  ((ws - wd) - hd * c1) * 0.5,
      c3,  1.0, ((hs - wd * c3) - hd) * 0.5,
  };
  return AffineTransformImage(dst, src, coeffs, background, quality);
}
