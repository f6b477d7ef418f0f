// The spread, per row of a fast Hough transform, of the mean value along
// that row's lines: which direction of lines varies most from line to line.
#pragma once

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

// For every row r in 0 .. rows - 1 of `hough`, with `lengths` the transform
// of an image of ones (the number of pixels each line crosses): over the
// columns c, left to right, whose length d = lengths[r][c] is not zero, with
// m = hough[r][c] / d,
//   S = sum d,  S1 = sum m * d,  S2 = sum m * m * d,
//   variances[r] = S2 / S - (S1 / S)^2,
// all in single precision. A row whose lengths are all zero gets 0.
//
// Both images are one-channel TYP_UINT16 with the same prototype (strides
// free); 0 <= rows <= their height. variances holds at least `rows` floats.
// BAD_ARGS for null pointers, images that are invalid or disagree, a row
// count out of range; NOT_IMPLEMENTED for another element type or channel
// count; INTERNAL_ERROR when a row cannot be addressed. variances is
// written only from the first row on, row by row, so on a failure its rows
// before the failing one are already set.
RaxErr ComputeHoughRowVariances(float* variances, int rows, const RaxImg* hough,
                                const RaxImg* lengths);

// Writes the element of value 1 of element type `type` into `element` (room
// for 8 bytes, unaligned): the pixel that fills an image whose transform
// then counts the pixels each line crosses. Integers little-endian, reals
// as 1.0 (0x3C00 for TYP_REAL16); for TYP_UINT1 a byte of ones, so that the
// first bits of the pattern are set whatever the channel count. BAD_ARGS
// for a null pointer or a code outside 0..11.
RaxErr SetUnitElement(void* element, int type);
