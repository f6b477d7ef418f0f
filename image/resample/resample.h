// Geometric resampling of images: box shrinking, scaling, the affine warp,
// rotation and shear about the image centres, and the reduction of a
// pixel's channels to one value.
//
// Pixel geometry: pixel (i, j) covers [i, i + 1) x [j, j + 1) and has its
// centre at (i + 0.5, j + 0.5). Every function writes into a destination
// that the caller has described and allocated, returns a RaxErr status and
// never throws. Temporaries are released on every path.
#pragma once

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

// Operation codes of ReduceImageChannels.
enum : int {
  OP_MIN = 1,  // smallest channel value
  OP_MAX = 2,  // largest channel value
  OP_ADF = 5,  // largest minus smallest
  OP_AVE = 7,  // mean, with the rounding of box shrinking
};

// ---------------------------------------------------------------------------
// Box shrinking. Source row (or column) m belongs to destination row
// floor((2m + 1) Ld / (2 Ls)), the one that holds its centre; each
// destination element is the mean of its group. Integer means round to
// nearest, halves up for unsigned and away from zero for signed types;
// reals divide in their own precision; 64-bit integers sum in double and
// truncate. Shrinking in both directions runs the vertical pass first, so
// integer results are the rounded mean of rounded column means.
// Every type but TYP_UINT1; TYP_REAL16 is only copied at equal sizes
// (NOT_IMPLEMENTED otherwise). BAD_ARGS for null or mismatched images
// (depth, valueKind, channels), a destination larger than the source in a
// direction, or a source without pixels while the destination has some; a
// destination without pixels succeeds without writing. dst may be src
// itself (same pixels and stride) for the vertical pass. A failure after
// the first written row leaves dst partly written.
// ---------------------------------------------------------------------------
RaxErr BoxShrinkImage(RaxImg* dst, const RaxImg* src);
// Equal widths, destination height at most the source's.
RaxErr ShrinkImageVert(RaxImg* dst, const RaxImg* src);
// Equal heights, destination width at most the source's. A one-channel
// source exactly three times as wide as dst takes a direct path whose
// 64-bit integer means round to nearest (the general path truncates them).
RaxErr ShrinkImageHorz(RaxImg* dst, const RaxImg* src);

// ---------------------------------------------------------------------------
// Scaling to the destination's size. A direction that shrinks is box
// averaged (above) whatever the quality; a direction that grows is filled by
// nearest neighbour (QO_PIXEL) or bilinear interpolation (QO_SUBPIXEL);
// when one shrinks and the other grows the source is first shrunk into a
// temporary of the smaller size in each direction. Equal sizes copy, for
// every type. Size changes: TYP_UINT1 gives NOT_IMPLEMENTED; TYP_REAL16
// only enlarges with QO_PIXEL. Any other quality: NOT_IMPLEMENTED.
// Bilinear integer results are computed in single precision and truncated
// (not rounded), so equal neighbours may give one less than their value.
// ---------------------------------------------------------------------------
RaxErr ScaleImage(RaxImg* dst, const RaxImg* src, int quality);
// dst at least as large as src in both directions; BAD_ARGS otherwise.
RaxErr EnlargeImageNearest(RaxImg* dst, const RaxImg* src);
RaxErr EnlargeImageBilinear(RaxImg* dst, const RaxImg* src);

// ---------------------------------------------------------------------------
// Affine warp. coeffs holds c0..c5, which take the destination pixel centre
// (x + 0.5, y + 0.5) to the source position
//   (c0 (x + 0.5) + c1 (y + 0.5) + c2,  c3 (x + 0.5) + c4 (y + 0.5) + c5).
// Positions are carried in fixed point with 8 fractional bits, column and
// row terms truncated separately. QO_PIXEL copies the source pixel that
// contains the position (every 8-, 16-, 32- and 64-bit type); QO_SUBPIXEL
// interpolates bilinearly between pixel centres (TYP_UINT8, rounded to
// nearest, and TYP_REAL32), blending with the background pixel up to one
// pixel beyond the outermost centres.
// background: one pixel laid out like a destination pixel. Outside the
// source it is written; nearest neighbour with a null background leaves
// those pixels unchanged, bilinear refuses a null background (BAD_ARGS).
// dst may share memory with src: the source is then read from a copy.
// BAD_ARGS: null images or coefficients, null pixels, a quality other than
// 0 or 1, different channel counts, nearest neighbour with a width or height
// below 1, coefficients whose fixed-point terms leave the 32-bit range.
// NOT_IMPLEMENTED: different depth or valueKind, TYP_UINT1, TYP_REAL16,
// QO_SUBPIXEL for a type without a bilinear kernel. NO_MEMORY: tables or
// the copy. Nothing is written before every check has passed.
// ---------------------------------------------------------------------------
RaxErr AffineTransformImage(RaxImg* dst, const RaxImg* src, const double* coeffs,
                            const void* background, int quality);

// Turns src by `angle` radians about the centres of source and destination
// (counter-clockwise on a screen with rows running down), through
// AffineTransformImage, whose status it returns; BAD_ARGS for null images.
// The coefficients are those of ComputeRotationCoeffs below.
RaxErr RotateImage(RaxImg* dst, const RaxImg* src, double angle, const void* background,
                   int quality);
// The six destination-to-source coefficients, as AffineTransformImage takes
// them, with which RotateImage turns a src_width x src_height image by
// `angle` radians into a dst_width x dst_height one. Code that maps points
// between the two images uses them too, so both agree to the last bit.
void ComputeRotationCoeffs(double coeffs[6], double angle, int src_width, int src_height,
                           int dst_width, int dst_height);
// Slants src about the centres by `k` pixels per pixel of distance: rows
// move along x (vertical == 0) or columns along y (vertical != 0).
RaxErr ShearImage(RaxImg* dst, const RaxImg* src, double k, uint8_t vertical,
                  const void* background, int quality);

// ---------------------------------------------------------------------------
// One-channel dst (src's width, height and element type) from the channels
// of each pixel of src: OP_MIN, OP_MAX, OP_ADF (max - min, saturated for
// 8- and 16-bit types) or OP_AVE (the box-shrink mean of the channels; for
// 64-bit integers with three channels rounded, otherwise truncated). A
// one-channel src is copied whatever the code. BAD_ARGS: mismatched sizes or
// types, dst with more than one channel; NOT_IMPLEMENTED: another code,
// TYP_REAL16 with two or more channels (for OP_AVE). dst may be partly
// written when a late step fails.
// ---------------------------------------------------------------------------
RaxErr ReduceImageChannels(RaxImg* dst, const RaxImg* src, int op);
// dst row j = op folded over src rows j n .. j n + n - 1, op a MergeImage
// code (BIOP_MIN, BIOP_MAX, ...). dst has one channel and src's width; the
// source height is a multiple of n. BAD_ARGS for n < 2 or another channel
// count; MergeImage's status otherwise.
RaxErr ReduceImageRowGroups(RaxImg* dst, const RaxImg* src, int n, int op);
