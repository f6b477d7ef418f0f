// Histograms, automatic contrast, gamma correction and value bounds of
// images. The histogram and contrast routines serve one-channel 8-bit
// images; the value bounds every numeric element type.
#pragma once

#include <cstdint>

#include "image/core/rax_image.h"

// Counts the pixels of a one-channel TYP_UINT8 `src` into the one-row,
// one-channel TYP_UINT32 `hist` over the window lo = window[0] .. hi =
// window[1]: bin v - lo for value v, values below lo in bin 0 and above hi in
// bin hi - lo. The whole histogram image is zeroed first. BAD_ARGS for null
// pointers, a bad histogram shape, a source of more than one channel or with
// rows shorter than its width, lo >= hi, or a histogram narrower than
// hi - lo + 1 bins; NOT_IMPLEMENTED for other element types; INTERNAL_ERROR
// when the histogram cannot be cleared. An empty source gives zeros.
RaxErr ComputeHistogramImage(RaxImg* hist, const uint8_t* window, const RaxImg* src);

// Counts the pixels of a one-channel TYP_UINT8 `src` into `count` bins, one
// per value; every bin is overwritten. Values without a bin (>= count) are
// not counted. BAD_ARGS for null pointers, count <= 0 or more than one
// channel; NOT_IMPLEMENTED for other element types.
RaxErr ComputeHistogram(int32_t* bins, int count, const RaxImg* src);

// Stretches the grey levels of a one-channel TYP_UINT8 image: a share
// `satur_black` of the pixels goes to 0 and `satur_white` to 255, with the
// black and white points found to a fraction of a level inside their bins.
// `max_gain` > 0 caps the slope and `placement` (0..1) then positions the
// narrower output range. A range that collapses to one point binarises the
// image there. dst may be src. Statuses are those of the checks and of the
// routine that finally writes dst; dst is untouched on a failed check.
RaxErr AutoContrastImage(RaxImg* dst, const RaxImg* src, double satur_black,
                         double satur_white, double max_gain, double placement);

// The body of AutoContrastImage for a caller that has the 256-bin histogram
// of src already (taken as it is). `out_hist`, when not null, receives the
// 256-bin histogram of the result.
RaxErr AutoContrastImageByHistogram(RaxImg* dst, const RaxImg* src, int32_t* out_hist,
                                    const int32_t* hist, double satur_black,
                                    double satur_white, double max_gain, double placement);

// out = 256 * (in / 256)^gamma, rounded and clamped to 0..255, for every
// channel of a TYP_UINT8 image, through a 256-entry table. dst may be src.
// BAD_ARGS for null pointers, sizes or channels that differ, a gamma that is
// not positive (NaN included); NOT_IMPLEMENTED for other types; NO_MEMORY when
// the table cannot be allocated.
RaxErr GammaCorrectImage(RaxImg* dst, const RaxImg* src, double gamma);

// Writes the smallest and the largest element of the image, over all pixels
// and channels, into *minval and *maxval in the image's own representation.
// Real images compare in order: NaN elements are skipped, except that a NaN
// first element makes both bounds NaN. BAD_ARGS for null pointers, an
// invalid type pair or an image without pixels; NOT_IMPLEMENTED for
// TYP_UINT1, TYP_REAL16 and a non-zero address-space word.
RaxErr GetImageValueBounds(void* minval, void* maxval, const RaxImg* image);
