/*
 * Each image helper allocates dst as a prototype of src and fills it with one library call.
 * ConvertImageToFloat and ResizeImage free dst again when that call fails, while WarpImageRegion
 * leaves the buffer to the caller.
 */
#include "image/warp/image_utils.h"

#include "image/pixel/pixel.h"
#include "image/resample/resample.h"
#include "image/warp/warp.h"

namespace vl {
namespace utils {

RaxErr ConvertImageToFloat(RaxImg* dst, const RaxImg* src) {
  if (!dst || !src) return BAD_ARGS;
  RaxErr rc = CloneRetypedRaxImagePrototype(dst, src, TYP_REAL32, AO_ALLOCATE);
  if (rc < 0) return rc;
  rc = LinTransformImage(dst, src, 1.0 / 255.0, 0.0, 0);
  if (rc < 0) FreeRaxImage(dst);
  return rc;
}

RaxErr WarpImageRegion(RaxImg* dst, const vl::rect2<int>& rect, const RaxImg* src,
                       const double* coeffs, int quality, const void* background) {
  if (!coeffs) return BAD_ARGS;
  RaxErr rc = CloneResizedRaxImagePrototype(dst, src, rect.width, rect.height, AO_ALLOCATE);
  if (rc < 0) return rc;
  // Compose with the shift by the rectangle's corner.
  const double x = rect.x, y = rect.y;
  // Composes coeffs with the shift by (x, y): columns 0 and 1 stay, column 2 gains m0 x + m1 y.
  // Example: identity coeffs with rect.x = 10 give shifted[2] = 10.
  double shifted[9];
  for (int r = 0; r < 3; ++r) {
    const double* m = coeffs + 3 * r;
    shifted[3 * r] = m[0];
    shifted[3 * r + 1] = m[1];
    shifted[3 * r + 2] = m[0] * x + m[1] * y + m[2];
  }
  return ProjectiveTransformImage(dst, src, shifted, background, quality);
}

RaxErr ResizeImage(RaxImg* dst, const RaxImg* src, int width, int height) {
  if (!dst || !src || width <= 0 || height <= 0) return BAD_ARGS;
  RaxErr rc = CloneResizedRaxImagePrototype(dst, src, width, height, AO_ALLOCATE);
  if (rc < 0) return rc;
  rc = ScaleImage(dst, src, QO_PIXEL);
  if (rc < 0) FreeRaxImage(dst);
  return rc;
}

RaxErr ComputeRectToQuadCoeffs(double coeffs[9], const vl::quad2<double>& quad, double width,
                               double height) {
  if (!coeffs) return BAD_ARGS;
  const double x0 = quad[0].x, y0 = quad[0].y, x1 = quad[1].x, y1 = quad[1].y;
  const double x2 = quad[2].x, y2 = quad[2].y, x3 = quad[3].x, y3 = quad[3].y;
  // Zero when corners 1, 2 and 3 lie on one line; the divisions below need it nonzero.
  const double D = (y2 - y3) * (x2 - x1) - (y2 - y1) * (x2 - x3);
  if (D == 0.0) return BAD_ARGS;
  // For a parallelogram both g and k are 0. Example: the unit square gives D = -1, g = k = 0, an
  // affine map.
  const double g = ((y2 - y0) * (x2 - x1) - (y2 - y1) * (x2 - x0)) / D - 1.0;
  const double k = ((y2 - y3) * (x2 - x0) - (y2 - y0) * (x2 - x3)) / D - 1.0;
  coeffs[0] = ((k + 1.0) * x1 - x0) / width;
  coeffs[1] = ((g + 1.0) * x3 - x0) / height;
  coeffs[2] = x0;
  coeffs[3] = ((k + 1.0) * y1 - y0) / width;
  coeffs[4] = ((g + 1.0) * y3 - y0) / height;
  coeffs[5] = y0;
  coeffs[6] = k / width;
  coeffs[7] = g / height;
  coeffs[8] = 1.0;
  return NO_ERRORS;
}

std::string GetFileExtension(const std::string& path) {
  // A dot in a folder counts: "dir.v2/file" gives "v2/file".
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

}  // namespace utils
}  // namespace vl
