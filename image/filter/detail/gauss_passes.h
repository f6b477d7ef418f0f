// The two one-dimensional passes of the Gaussian filter, one instance per
// element type (all but TYP_UINT1 and TYP_REAL16).
#pragma once

#include "image/core/rax_image.h"

namespace rax {
namespace filter {

// Horizontal pass: convolves every row of dst's shape (channels interleaved,
// each channel on its own) with the kernel of sigma; channel c reads
// border_values[c] under BO_CONSTANT. Only for element types with a row
// pass (TYP_UINT8, TYP_UINT16, TYP_REAL32, TYP_REAL64); BAD_ARGS for the
// others. dst may be src or overlap it: the source is then read from a copy
// (under BO_IGNORE the copy takes the r pixels beyond each end along).
template <class T>
RaxErr GaussFilterRows(RaxImg* dst, const RaxImg* src, double sigma, int border,
                       const void* border_values);

// Vertical pass over one-channel images: convolves every column. Under
// BO_CONSTANT the rows beyond the edges hold border_values[i mod n] at
// column i. dst may be src or overlap it: the result is then formed in a
// scratch image and copied.
template <class T>
RaxErr GaussFilterColumns(RaxImg* dst, const RaxImg* src, double sigma, int border,
                          const void* border_values, int n);

// The horizontal smoothing of images too tall for the row pass: every row
// of the one-channel (flattened) image `from`, whose pixels are C elements
// apart, convolved with the column kernel and its arithmetic, as if the
// image had been transposed and smoothed by GaussFilterColumns one channel
// at a time; the results are bit for bit those of that route, without the
// transposed copies. Under BO_IGNORE the C * r elements beyond both ends of
// every row of `from` are read. dst may be `from` (each row is read into a
// buffer before it is written); other overlaps are not supported.
template <class T>
RaxErr GaussFilterRowsByColumnKernel(RaxImg* dst, const RaxImg* from, int C, double sigma,
                                     int border, const void* border_values);

// Both smoothings of a one-channel (flattened) image whose pixels are C
// elements apart: GaussFilterColumns with sigma_y, then
// GaussFilterRowsByColumnKernel with sigma_x, bit for bit, one row at a time
// so that the vertically smoothed rows are never stored. Any border but
// BO_IGNORE; both sigmas positive. dst may be src or overlap it (the two
// passes then run one after the other).
template <class T>
RaxErr GaussFilterSeparable(RaxImg* dst, const RaxImg* src, int C, double sigma_x, double sigma_y,
                            int border, const void* border_values);

}  // namespace filter
}  // namespace rax
