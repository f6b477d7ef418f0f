// Binarisation of one-channel images: at a fixed threshold of the source's
// own element type, and at the threshold Otsu's criterion finds in the
// 256-bin histogram of an 8-bit image.
#pragma once

#include <cstdint>

#include "image/core/rax_image.h"

// Writes 255 into the one-channel TYP_UINT8 `dst` where the one-channel
// `src` element is at or above *threshold (read as one element of src's
// type) and 0 where it is below; `invert` swaps the two. Real sources compare
// with an ordered "t > v", so a NaN pixel or a NaN threshold is never below.
// Every type but TYP_UINT1 and TYP_REAL16 is served; dst may be src for a
// TYP_UINT8 source. BAD_ARGS: null descriptors or threshold, an invalid
// source type, missing pixels, sizes that differ or are not positive, channel
// counts other than 1; NOT_IMPLEMENTED: TYP_UINT1 or TYP_REAL16 source, or a
// destination that is not TYP_UINT8. dst is written only on success.
RaxErr ThresholdImage(RaxImg* dst, const RaxImg* src, const void* threshold, bool invert);

// The TYP_UINT8 kernel behind ThresholdImage, for callers that already know
// the source type.
RaxErr ThresholdImage_UINT8(RaxImg* dst, const RaxImg* src, uint8_t threshold, bool invert);

struct OtsuThresholdResult {
  double betweenVariance;  // largest between-class value / total weight^2
  double withinVariance;   // total index variance (raw counts) minus the above
  int32_t threshold;       // bins below it are dark, bins from it on bright
};

// Otsu's threshold of a one-row, one-channel TYP_UINT32 histogram of n bins,
// searching the candidates lo..hi (0 <= lo < hi < n). Every bin weighs its
// count plus 1/n, so an empty histogram still has a threshold; the first
// candidate reaching the maximum wins. Allocates nothing. BAD_ARGS for null
// pointers, a histogram that is not one row of one channel, or a bad range;
// NOT_IMPLEMENTED for a histogram that is not TYP_UINT32. *result is written
// only on success.
RaxErr ComputeOtsuThreshold(OtsuThresholdResult* result, const RaxImg* histogram, int32_t lo,
                            int32_t hi);

// Binarises a one-channel TYP_UINT8 image at its Otsu threshold over 0..255
// (255 at or above it, swapped by `invert`). Checks as ThresholdImage_UINT8,
// NOT_IMPLEMENTED unless both images are TYP_UINT8; INTERNAL_ERROR when the
// histogram or the threshold cannot be computed.
RaxErr AutoThresholdImage(RaxImg* dst, const RaxImg* src, bool invert);
