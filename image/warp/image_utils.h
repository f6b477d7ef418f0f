// Helpers that join the image library to the engine: the float conversion
// the character recogniser expects, rendering a projectively warped region,
// resizing, the coefficients that map a rectangle onto a quadrangle, and
// the extension of a file name. They return RaxErr statuses and never
// throw.
#pragma once

#include <string>

#include "foundation/geo/geometry.h"
#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

namespace vl {
namespace utils {

// dst (without a buffer) becomes a newly allocated TYP_REAL32 image of src's
// size and channels holding every element times 1/255 (0 -> 0.0,
// 255 -> 1.0 for 8-bit images). BAD_ARGS for null pointers; the statuses of
// the allocation and of LinTransformImage otherwise, dst freed again when
// the conversion fails.
RaxErr ConvertImageToFloat(RaxImg* dst, const RaxImg* src);

// dst (without a buffer) becomes a newly allocated rect.width x
// rect.height image like src, showing the rectangle `rect` of the plane
// that `coeffs` (nine doubles, destination-to-source as for
// ProjectiveTransformImage) maps into src: destination pixel (u, v) shows
// what the whole warped plane shows at (rect.x + u, rect.y + v). Pixels
// whose position sees no source pixel take `background` (one pixel laid out
// like a destination pixel); with a null background they keep undefined
// contents, the new buffer's leftovers. quality: QO_PIXEL or QO_SUBPIXEL.
// BAD_ARGS for null coefficients (nothing allocated); otherwise the first
// failing status. On failure after the allocation dst still owns its
// buffer: the caller frees it (RaxImgGuard).
RaxErr WarpImageRegion(RaxImg* dst, const vl::rect2<int>& rect, const RaxImg* src,
                       const double* coeffs, int quality, const void* background = nullptr);

// dst (without a buffer) becomes a newly allocated width x height image like
// src, resampled with ScaleImage at QO_PIXEL (box averages when shrinking).
// BAD_ARGS for null pointers or a size below 1 (nothing allocated); dst is
// freed again when the scaling fails.
RaxErr ResizeImage(RaxImg* dst, const RaxImg* src, int width, int height);

// The projective coefficients (nine doubles, row by row, the last 1) that
// map the rectangle (0, 0)-(width, height) onto `quad`, corner to corner
// (top-left, top-right, bottom-right, bottom-left): X = (m0 u + m1 v + m2) /
// (m6 u + m7 v + 1), Y = (m3 u + m4 v + m5) / (m6 u + m7 v + 1). Passed to
// WarpImageRegion or ProjectiveTransformImage they cut the quadrangle out
// of a picture into a width x height image. BAD_ARGS, with coeffs
// untouched, for null coeffs or a degenerate quadrangle (its last three
// corners on one line).
RaxErr ComputeRectToQuadCoeffs(double coeffs[9], const vl::quad2<double>& quad, double width,
                               double height);

// The text after the last "." anywhere in the path (a dot in a folder name
// counts), or "" when there is none.
std::string GetFileExtension(const std::string& path);

}  // namespace utils
}  // namespace vl
