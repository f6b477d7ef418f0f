// Gaussian smoothing, image derivatives, differences of Gaussians and
// cumulative sums (integral images) of the image library.
//
// Free functions over RaxImg descriptors; they return a RaxErr status, never
// throw and never print. None of them allocates, frees or re-describes a
// caller's image: destinations are described and allocated by the caller.
#pragma once

#include <cstdint>

#include "image/core/rax_image.h"

// ---------------------------------------------------------------------------
// Gaussian kernels.
//
// The radius of the kernel of one standard deviation is
// r = max(1, trunc(3 * sigma + 0.5)), computed in double; a kernel has
// 2r + 1 taps, tap k weighing the sample at offset k - r.
// ---------------------------------------------------------------------------

// Fills taps[0 .. 2r] with exp(-i*i / (2 sigma^2)) for i = -r .. r, each
// rounded to float, divided by their float sum (summed in order). BAD_ARGS,
// nothing written, for a null array or r < 1.
RaxErr MakeGaussKernel32f(float* taps, int r, double sigma);
// The same in double throughout.
RaxErr MakeGaussKernel64f(double* taps, int r, double sigma);

// Turns the float taps of MakeGaussKernel32f into 2r + 1 integer weights
// (r >= 1) that sum to exactly `total` (even): an even centre weight, the
// pairs outward rounded so that the integer sum follows the ideal one, the
// outermost pair taking the remainder. When the centre weight would be 0 or
// reach the total, every weight is 0: the passes then copy their source
// unchanged. Returns `weights`.
uint8_t* QuantizeGaussKernel8u(uint8_t* weights, const float* taps, int r, uint32_t total);
uint16_t* QuantizeGaussKernel16u(uint16_t* weights, const float* taps, int r, uint32_t total);

// ---------------------------------------------------------------------------
// Gaussian filter.
// ---------------------------------------------------------------------------

// Smooths src into dst with a separable Gaussian: a vertical pass of
// standard deviation sigma_y, then a horizontal pass of sigma_x (pixels; 0
// leaves that direction alone, both 0 make the call a CopyRaxImage whatever
// the border). Every type but TYP_UINT1 and TYP_REAL16, any channel count;
// each channel is smoothed on its own. TYP_UINT8 and TYP_UINT16 use integer
// weights summing to 256 and 65536 with the sums rounded by
// (acc + total / 2) / total; the other types use float taps (double for the
// 64-bit types), integers rounding half away from zero with saturation.
//
// `border` says what the kernel sees beyond the edges: BO_REPEAT,
// BO_SYMMETRIC, BO_CYCLIC, BO_CONSTANT (channel c reads border_values[c],
// one element of the image's type per channel), BO_VOID (missing taps are
// dropped and the weights present renormalised) or BO_IGNORE (src must be a
// view into a larger image with r_x pixels left and right and r_y rows above
// and below it, which are read).
//
// dst must have src's size, channels and type and may be src itself or
// overlap it. Images of at least 16 rows (8-bit types) or 8 rows (others)
// are smoothed horizontally with the arithmetic of the vertical pass (as if
// transposed); shorter ones of TYP_UINT8, TYP_UINT16 and the real types with
// the row pass, which differs only for TYP_REAL64 (no division by the tap
// sum when no tap is missing).
//
// BAD_ARGS: null or invalid images, differing layouts or types, a negative
// or NaN sigma or one whose radius does not fit an int, an unknown border
// code, BO_CONSTANT without border values, an empty image with a non-zero
// sigma; all of these are refused before anything is written.
// NOT_IMPLEMENTED: TYP_UINT1, TYP_REAL16. NO_MEMORY: scratch memory. After a
// failure past the vertical pass dst may hold the vertically smoothed image.
RaxErr GaussFilterImage(RaxImg* dst, const RaxImg* src, double sigma_x, double sigma_y, int border,
                        const void* border_values = nullptr);

// ---------------------------------------------------------------------------
// Derivatives and difference of Gaussians.
// ---------------------------------------------------------------------------

// Central differences without halving: dx(x) = src(x + 1) - src(x - 1) and
// dy(y) = src(y + 1) - src(y - 1), per channel, in src's element type
// (integers saturate). Either output may be null. Only signed and real types
// as far as MergeImage serves them; order must be 1. Beyond the edges
// BO_SYMMETRIC repeats the edge pixel; BO_VOID makes the first and last
// column (row) zero. border_values is not read. An output must not share
// pixels with src.
// BAD_ARGS: src null, without pixels, unsigned or invalid; an output of
// another size, channel count or type. An empty src or no output: NO_ERRORS,
// nothing written. NOT_IMPLEMENTED: order other than 1; any other border
// (after the interior of that output has been written).
RaxErr DifferentiateImage(RaxImg* dx, RaxImg* dy, const RaxImg* src, int32_t order, int32_t border,
                          const void* border_values = nullptr);

// dst = Gauss(src, sigma1) - Gauss(src, sigma2), both smoothings isotropic
// with the given border, the difference by MergeImage (integers saturate).
// dst has src's size, channels and type and may be src itself. Statuses of
// GaussFilterImage and MergeImage are passed on; NO_MEMORY when the two
// scratch images cannot be allocated.
RaxErr DoGFilterImage(RaxImg* dst, const RaxImg* src, double sigma1, double sigma2, int32_t border,
                      const void* border_values = nullptr);

// ---------------------------------------------------------------------------
// Cumulative sums.
// ---------------------------------------------------------------------------

// Modes of IntegrateImage.
enum : int {
  SO_COLUMNS = 0,  // down every column
  SO_ROWS = 1,     // along every row
  SO_BOTH = 2,     // the integral image: columns, then rows of the result
};

// True when dst's element type may receive sums of src's: the same format
// at least as deep, a real format at least as deep, or (integer source) any
// type strictly deeper. Reads only format and depth.
bool IsIntegralTypeCompatible(const RaxImg* dst, const RaxImg* src);

// Inclusive cumulative sums of src in dst (same width, height and channels;
// channels never mix; no zero row or column is added). Every partial sum is
// held in dst's element type: integers wrap, reals round after each
// addition, columns adding top to bottom and rows left to right; SO_BOTH
// sums the columns, then the rows of the column sums. Source integers are
// widened by their own signedness. dst may be src itself.
// BAD_ARGS: null images, an unknown type, a pair that fails the type rule, a
// null buffer, unequal or non-positive sizes, a channel count below 1 or an
// invalid stride. NOT_IMPLEMENTED: TYP_UINT1 or TYP_REAL16 on either side
// (checked before the geometry). INTERNAL_ERROR: an unknown mode.
// NO_MEMORY: the one scratch row of SO_BOTH. Nothing is written when the
// call fails.
RaxErr IntegrateImage(RaxImg* dst, const RaxImg* src, int mode);
