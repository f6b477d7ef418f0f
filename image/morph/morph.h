// Rectangular minimum and maximum filters (erosion, dilation, opening,
// closing) and the labelling of connected components.
#pragma once

#include "image/core/rax_image.h"

// Operation codes of ExtremumFilterImage (the same as MergeImage's minimum
// and maximum).
enum : int {
  EXTREMUM_MIN = 1,
  EXTREMUM_MAX = 2,
};

// Replaces every element by the minimum (op 1) or maximum (op 2) of its own
// channel over the window of columns x - rx .. x + rx and rows y - ry ..
// y + ry. Radii are at least 0; 0 leaves that direction unfiltered, and both
// 0 make the call a CopyRaxImage. What stands beyond the edges is given by
// `border`, the same in both directions: BO_REPEAT, BO_SYMMETRIC and
// BO_CYCLIC extend the image, BO_CONSTANT puts border_values[c] in channel c
// (border_values: one element of the image's type per channel), BO_VOID cuts
// the window to the image, and BO_IGNORE reads the memory around the image,
// which must then be a view with rx more pixels left and right and ry more
// rows above and below. dst may be src. Every type but TYP_UINT1 and
// TYP_REAL16; every result is a copy of a source element or a border value.
// The cost per element does not grow with the radius beyond 15 columns and
// 12 rows. BAD_ARGS: missing or unequal images, negative radii, a bad op or
// border code, BO_CONSTANT without values. NOT_IMPLEMENTED: TYP_UINT1,
// TYP_REAL16. NO_MEMORY: scratch space. When the vertical pass succeeded and
// the horizontal one fails, dst holds the vertically filtered image.
RaxErr ExtremumFilterImage(RaxImg* dst, const RaxImg* src, int rx, int ry, int op, int border,
                           const void* border_values);

RaxErr ErodeImage(RaxImg* dst, const RaxImg* src, int rx, int ry, int border,
                  const void* border_values);
RaxErr DilateImage(RaxImg* dst, const RaxImg* src, int rx, int ry, int border,
                   const void* border_values);
// Erosion from src into dst, then dilation of dst in place, with the same
// radii, border and border values.
RaxErr MorphOpenImage(RaxImg* dst, const RaxImg* src, int rx, int ry, int border,
                      const void* border_values);
// Dilation, then erosion.
RaxErr MorphCloseImage(RaxImg* dst, const RaxImg* src, int rx, int ry, int border,
                       const void* border_values);

// Numbers the 4-connected regions of zero pixels of a one-channel TYP_UINT8
// image 1, 2, ... in the raster order of their first pixel and writes every
// pixel's number into the one-channel TYP_UINT32 `labels` (0 for non-zero
// pixels and for label pixels beyond the source), and the count into *count.
// BAD_ARGS for bad descriptors, a label image smaller than the source or a
// null count; NO_MEMORY when the work queue cannot grow; INTERNAL_ERROR when
// region numbers run out.
RaxErr LabelImageComponents(RaxImg* labels, const RaxImg* src, int* count);
