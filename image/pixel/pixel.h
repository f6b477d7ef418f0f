// Per-element value transforms of the image library: the linear transform
// with element-type conversion (and its fixed-point 8-bit path), the
// look-up table transform and the NV21 YUV to RGB conversion.
//
// Every function is a plain function over caller-owned descriptors: it
// allocates nothing, keeps no state, never throws and returns a RaxErr.
// All checks come before the first element is written, so a failed call
// leaves the destination untouched.
#pragma once

#include <cstdint>

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

// ---------------------------------------------------------------------------
// Linear transform: dst = src * scale + shift, converted to dst's type.
// ---------------------------------------------------------------------------

// Sets every element of `dst` to the element of `src` at the same index
// times `scale` plus `shift`. Source and destination may be any two of the
// ten types TYP_UINT8..TYP_REAL64 but TYP_REAL16; every channel is treated
// alike. Into integer types the arithmetic is single precision, the result
// rounds half away from zero and saturates; into TYP_REAL32 it is single
// precision, into TYP_REAL64 double precision, without clamping.
// `dst` may be `src` itself (or a descriptor over the same buffer and
// stride with elements of the same size).
//
// A positive `fixed8u` lets a TYP_UINT8 to TYP_UINT8 call take the integer
// path (scale 0..128, shift rounded to 16 bits; the fractional product is
// truncated, so results can differ from the floating-point path by one);
// 0 or negative always takes the floating-point path.
//
// BAD_ARGS: null or invalid descriptors, sizes, channels or address-space
// words that differ. NOT_IMPLEMENTED: a TYP_UINT1 or TYP_REAL16 image, or a
// non-zero address-space word. INTERNAL_ERROR: an image without elements.
RaxErr LinTransformImage(RaxImg* dst, const RaxImg* src, double scale, double shift,
                         int fixed8u = 0);

// The dispatchers by destination type: each checks the source type and runs
// the kernel of the pair (the kernels are declared in
// image/pixel/lin_transform_kernels.h).
RaxErr LinTransformImage_INT8(RaxImg* dst, const RaxImg* src, double scale, double shift);
RaxErr LinTransformImage_UINT8(RaxImg* dst, const RaxImg* src, double scale, double shift);
RaxErr LinTransformImage_INT16(RaxImg* dst, const RaxImg* src, double scale, double shift);
RaxErr LinTransformImage_UINT16(RaxImg* dst, const RaxImg* src, double scale, double shift);
RaxErr LinTransformImage_INT32(RaxImg* dst, const RaxImg* src, double scale, double shift);
RaxErr LinTransformImage_UINT32(RaxImg* dst, const RaxImg* src, double scale, double shift);
RaxErr LinTransformImage_REAL32(RaxImg* dst, const RaxImg* src, double scale, double shift);
RaxErr LinTransformImage_REAL64(RaxImg* dst, const RaxImg* src, double scale, double shift);
RaxErr LinTransformImage_INT64(RaxImg* dst, const RaxImg* src, double scale, double shift);
RaxErr LinTransformImage_UINT64(RaxImg* dst, const RaxImg* src, double scale, double shift);

// ---------------------------------------------------------------------------
// Fixed-point 8-bit linear transform.
// ---------------------------------------------------------------------------

// Decides whether the integer path serves a call and derives its three
// parameters: the scale's whole part (0..128), its fraction in units of
// 1/65536 (rounded half up) and the shift rounded by truncating shift + 0.5
// (so negative shifts below -0.5 come out up to one unit high). Returns 0
// with the outputs written; NOT_SUPPORTED with them untouched when `permit`
// is not positive, either type is not TYP_UINT8, the single-precision scale
// lies outside 0..128 or the shift outside -32768.5..32766.5 (NaN declines).
RaxErr PrepareLinTransformFixed8u(uint8_t* intPart, uint16_t* fraction, int16_t* roundedShift,
                                  int permit, int dstType, int srcType, double scale, double shift);

// The integer kernels, one per combination of present terms; each sets
// y = clamp(x * intPart + ((x * fraction) >> 16) + roundedShift, 0, 255)
// and validates its images like the floating-point kernels. _Fill ignores
// the source values; _One* add the source byte itself.
RaxErr LinTransformFixed8u_Fill(RaxImg* dst, const RaxImg* src, uint8_t intPart, uint16_t fraction,
                                int16_t roundedShift);
RaxErr LinTransformFixed8u_Frac(RaxImg* dst, const RaxImg* src, uint8_t intPart, uint16_t fraction,
                                int16_t roundedShift);
RaxErr LinTransformFixed8u_FracShift(RaxImg* dst, const RaxImg* src, uint8_t intPart,
                                     uint16_t fraction, int16_t roundedShift);
RaxErr LinTransformFixed8u_One(RaxImg* dst, const RaxImg* src, uint8_t intPart, uint16_t fraction,
                               int16_t roundedShift);
RaxErr LinTransformFixed8u_OneShift(RaxImg* dst, const RaxImg* src, uint8_t intPart,
                                    uint16_t fraction, int16_t roundedShift);
RaxErr LinTransformFixed8u_OneFrac(RaxImg* dst, const RaxImg* src, uint8_t intPart,
                                   uint16_t fraction, int16_t roundedShift);
RaxErr LinTransformFixed8u_OneFracShift(RaxImg* dst, const RaxImg* src, uint8_t intPart,
                                        uint16_t fraction, int16_t roundedShift);
RaxErr LinTransformFixed8u_Int(RaxImg* dst, const RaxImg* src, uint8_t intPart, uint16_t fraction,
                               int16_t roundedShift);
RaxErr LinTransformFixed8u_IntShift(RaxImg* dst, const RaxImg* src, uint8_t intPart,
                                    uint16_t fraction, int16_t roundedShift);
RaxErr LinTransformFixed8u_IntFrac(RaxImg* dst, const RaxImg* src, uint8_t intPart,
                                   uint16_t fraction, int16_t roundedShift);
RaxErr LinTransformFixed8u_IntFracShift(RaxImg* dst, const RaxImg* src, uint8_t intPart,
                                        uint16_t fraction, int16_t roundedShift);

// ---------------------------------------------------------------------------
// Look-up table transform.
// ---------------------------------------------------------------------------

// Replaces every element v of channel c by entry v of column c of `table`:
// a one-row image of N pixels with the images' channel count, pixel v
// holding what v maps to in each channel. Serves TYP_UINT8, TYP_UINT16 and
// TYP_UINT32; all three images share type and channel count. Works in place.
// The table must cover every source value: at least 256 entries for 8-bit
// and 65536 for 16-bit images; for 32-bit images every value present in
// the source must be below N (checked before anything is written).
// BAD_ARGS: null descriptors or buffers; depth, format or channels that
// differ; sizes that differ or are not positive; a table of height other
// than 1 or too narrow. NOT_IMPLEMENTED: any other element type.
RaxErr TableTransformImage(RaxImg* dst, const RaxImg* src, const RaxImg* table);
RaxErr TableTransformImage_UINT8(RaxImg* dst, const RaxImg* src, const RaxImg* table);
RaxErr TableTransformImage_UINT16(RaxImg* dst, const RaxImg* src, const RaxImg* table);
RaxErr TableTransformImage_UINT32(RaxImg* dst, const RaxImg* src, const RaxImg* table);

// ---------------------------------------------------------------------------
// YUV to RGB.
// ---------------------------------------------------------------------------

// Converts a two-plane 4:2:0 frame (NV21: a chroma plane of V, U pairs) into
// a three-channel TYP_UINT8 RGB image. `luma` is TYP_UINT8 with one channel,
// `chroma` TYP_UINT8 with two channels (V first) of cw x ch pixels; `dst`
// and `luma` must be 2cw x 2ch. Each plane is walked with its own stride.
// BAD_ARGS: null or invalid descriptors, wrong element type, channels or
// size. INTERNAL_ERROR: a plane without pixels.
RaxErr YUV2RGB(RaxImg* dst, const RaxImg* luma, const RaxImg* chroma);
