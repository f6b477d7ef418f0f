// The contrast stretch of character cells before recognition.
#pragma once

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

// Stretches the grey levels of a one-channel TYP_UINT8 image so that about
// the share `satur_black` of its pixels falls to the black level and
// `satur_white` to 255, with a bounded darkening: the black level lo of the
// histogram goes to lo / max_stretch (0 when lo is 0), never lower, and the
// white level hi to 255, through LinTransformImage.
//
// Levels that cross (hi <= lo) are repaired by `mode`: 1 keeps lo (hi =
// lo + 1), 2 keeps hi (lo = hi - 1), 3 centres a one-level range on their
// mean; the repaired pair is then clamped to 0..255 and, when it collapses
// to one value, widened by one level on each side where possible. Sound
// levels are used as they are (hi may be 256).
//
// dst may be src. When the darkening bound cannot be met (max_stretch 0,
// or so small that lo / max_stretch overflows, with lo > 0) dst receives an
// unchanged copy of src instead.
//
// Returns BAD_ARGS for null images, images without pixels or with an
// invalid descriptor, dst and src of different layout, shares outside
// [0, 1] or a max_stretch below 0 (NaN included); NOT_IMPLEMENTED for other
// element types or channel counts; INTERNAL_ERROR for crossed levels under
// any other mode; otherwise the status of the transform. dst is untouched
// on every failed check.
RaxErr AutoContrastImageThresh(RaxImg* dst, const RaxImg* src, double satur_black,
                               double satur_white, double max_stretch, int mode);
