// Projective warp of images: every destination pixel takes the source at
// the image of its centre under a 3 x 3 homography, by nearest neighbour or
// by bilinear interpolation.
//
// Coefficients: nine doubles h0..h8, a matrix stored row by row, that take
// the destination pixel centre (X, Y) = (x + 0.5, y + 0.5) to the source
// position ((h0 X + h1 Y + h2) / (h6 X + h7 Y + h8), (h3 X + h4 Y + h5) /
// (h6 X + h7 Y + h8)), source pixel (i, j) covering [i, i + 1) x [j, j + 1).
// The map runs from destination to source. Positions are computed in single
// precision for every element type (the coefficients are rounded to single
// precision first), so images of different element types select the same
// source pixels.
//
// Background: null, or one pixel laid out like a destination pixel. Pixels
// whose position sees no source pixel take it; with null they keep their
// values.
#pragma once

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

// Warps src into the allocated dst (any size). Every element type but
// TYP_UINT1 and TYP_REAL16, any channel count (equal in both). `fixed8u`
// of 1 or more selects, for TYP_UINT8 with QO_SUBPIXEL only, the
// fixed-point bilinear warp (positions quantised to 1/32 pixel, values
// rounded to nearest); otherwise it is ignored.
//
// A source that shares any memory with the destination is first copied, so
// the result is that of a warp from a separate copy.
//
// BAD_ARGS: a null image or pixel pointer, quality neither QO_PIXEL nor
// QO_SUBPIXEL, different channel counts, a width or height below 1, null
// coefficients, or a descriptor outside the image rules. NOT_IMPLEMENTED:
// different depth or format, TYP_UINT1, TYP_REAL16 or an invalid type.
// NO_MEMORY: the private copy or the working tables. On failure dst is
// untouched. A singular map, or one whose denominator vanishes inside the
// destination, is no failure: every pixel is then tested on its own.
RaxErr ProjectiveTransformImage(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                const void* background, int quality, int fixed8u = 0);

// The per-type dispatchers behind ProjectiveTransformImage (same contract;
// the source's type must be the dispatcher's, else NOT_IMPLEMENTED).
RaxErr ProjectiveTransformImage_INT8(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                     const void* background, int quality, int fixed8u = 0);
RaxErr ProjectiveTransformImage_UINT8(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                      const void* background, int quality, int fixed8u = 0);
RaxErr ProjectiveTransformImage_INT16(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                      const void* background, int quality, int fixed8u = 0);
RaxErr ProjectiveTransformImage_UINT16(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                       const void* background, int quality, int fixed8u = 0);
RaxErr ProjectiveTransformImage_INT32(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                      const void* background, int quality, int fixed8u = 0);
RaxErr ProjectiveTransformImage_UINT32(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                       const void* background, int quality, int fixed8u = 0);
RaxErr ProjectiveTransformImage_REAL32(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                       const void* background, int quality, int fixed8u = 0);
RaxErr ProjectiveTransformImage_REAL64(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                       const void* background, int quality, int fixed8u = 0);
RaxErr ProjectiveTransformImage_INT64(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                      const void* background, int quality, int fixed8u = 0);
RaxErr ProjectiveTransformImage_UINT64(RaxImg* dst, const RaxImg* src, const double* coeffs,
                                       const void* background, int quality, int fixed8u = 0);

// The single-precision inverse of a 3 x 3 matrix (row by row; out and m
// distinct). False, with out untouched, when |det| < 1e-6 (a NaN
// determinant passes). Each element is a cofactor divided by det.
bool InvertMatrix3x3(float out[9], const float m[9]);

// The drivers, without the aliasing copy (src and dst must not share
// memory). Nearest neighbour, one per element size: _8 for TYP_INT8 and
// TYP_UINT8, _16, _32 (integers), _32F, _64F, _64 (integers). BAD_ARGS and
// NOT_IMPLEMENTED as above, NO_MEMORY for the working tables.
RaxErr WarpProjectiveNearest_8(RaxImg* dst, const RaxImg* src, const double* c, const void* bg);
RaxErr WarpProjectiveNearest_16(RaxImg* dst, const RaxImg* src, const double* c, const void* bg);
RaxErr WarpProjectiveNearest_32(RaxImg* dst, const RaxImg* src, const double* c, const void* bg);
RaxErr WarpProjectiveNearest_32F(RaxImg* dst, const RaxImg* src, const double* c,
                                 const void* bg);
RaxErr WarpProjectiveNearest_64F(RaxImg* dst, const RaxImg* src, const double* c,
                                 const void* bg);
RaxErr WarpProjectiveNearest_64(RaxImg* dst, const RaxImg* src, const double* c, const void* bg);

// Bilinear, one per element type. Integer results are truncated toward
// zero; near the source's edges only the neighbours inside count, their
// weights renormalised. A value past a 32- or 64-bit integer range (only
// at the very ends of those ranges) is clamped to the range.
RaxErr WarpProjectiveBilinear_8s(RaxImg* dst, const RaxImg* src, const double* c, const void* bg);
RaxErr WarpProjectiveBilinear_8u(RaxImg* dst, const RaxImg* src, const double* c, const void* bg);
RaxErr WarpProjectiveBilinear_16s(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg);
RaxErr WarpProjectiveBilinear_16u(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg);
RaxErr WarpProjectiveBilinear_32s(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg);
RaxErr WarpProjectiveBilinear_32u(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg);
RaxErr WarpProjectiveBilinear_32f(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg);
RaxErr WarpProjectiveBilinear_64f(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg);
RaxErr WarpProjectiveBilinear_64s(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg);
RaxErr WarpProjectiveBilinear_64u(RaxImg* dst, const RaxImg* src, const double* c,
                                  const void* bg);

// Fixed-point bilinear warp of TYP_UINT8 images. INTERNAL_ERROR when either
// image is missing or not TYP_UINT8; otherwise as the bilinear drivers.
RaxErr WarpProjectiveBilinearFixed8u(RaxImg* dst, const RaxImg* src, const double* c,
                                     const void* bg);
