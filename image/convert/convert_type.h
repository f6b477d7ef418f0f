// Conversion of an image into another element type, element for element,
// without scaling (a conversion with a scale and a shift is
// LinTransformImage).
#pragma once

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

// Writes every element of `src` into `dst` converted to dst's element type;
// dst must already have its buffer and src's width, height, channels and
// memorySpace (strides are free, negative ones included). Channels are not
// told apart. All eleven types TYP_UINT8 .. TYP_REAL64 convert into each
// other:
//  - between integers: sign or zero extension where the destination is
//    wider, so a narrower signed source into a wider unsigned destination
//    keeps its two's-complement pattern (-1 as TYP_INT8 gives 65535 as
//    TYP_UINT16); otherwise saturation to the destination's range;
//  - real into integer: one half added (subtracted below zero) in the
//    source's precision, truncated toward zero, saturated; a NaN gives 0,
//    except TYP_INT32 from TYP_REAL32 (2147483647), TYP_INT32 from
//    TYP_REAL64 (-2147483648) and TYP_INT64 from either (2^63 - 1);
//  - into real types: exact, or the nearest value with ties to even (64-bit
//    integers into TYP_REAL32 through double precision);
//  - TYP_REAL16 <-> TYP_REAL32 as image/convert/half.h says (exact from half
//    precision, truncating into it); TYP_REAL16 with any other type goes
//    through TYP_REAL32 by the rules above.
// Equal element types are handed to CopyRaxImage and return its status
// (overlap handled there). For different types the images must not share
// memory; this is not checked.
//
// BAD_ARGS: a null or invalid descriptor, or width, height, channels or
// memorySpace that differ. NOT_IMPLEMENTED: TYP_UINT1 on either side (a
// TYP_UINT1 destination is refused before the source is looked at), or a
// non-zero memorySpace. INTERNAL_ERROR: an empty pair (zero width, height or
// channels) of different types. dst's pixels are written only on success;
// no descriptor field is changed and nothing is allocated.
RaxErr ConvertImageType(RaxImg* dst, const RaxImg* src);
