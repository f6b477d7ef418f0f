// Element-wise operations on two images, or on an image and a constant:
// minimum, maximum, sums, differences, products, means, magnitudes,
// quotients, sums of squares, powers and bitwise logic.
#pragma once

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

// Operation codes of MergeImage (a is the first operand's element, b the
// second's). Codes 11, 12, 14 and everything outside 1..17 exist in no form.
enum : int {
  BIOP_MIN = 1,     // b < a ? b : a
  BIOP_MAX = 2,     // a < b ? b : a
  BIOP_ADD = 3,     // a + b
  BIOP_SUB = 4,     // a - b
  BIOP_ADF = 5,     // |a - b|
  BIOP_MUL = 6,     // a * b
  BIOP_AVE = 7,     // mean, rounded up on integers
  BIOP_MAG = 8,     // sqrt(a^2 + b^2); not with a single value
  BIOP_DIV = 9,     // a / b, integers rounded to nearest (ties away from 0)
  BIOP_SUMSQ = 10,  // a^2 + b^2; not with a single value
  BIOP_POW = 13,    // a to the power b
  BIOP_AND = 15,    // bitwise, integer types only
  BIOP_OR = 16,
  BIOP_XOR = 17,
};

// dst = op(src1, src2), element by element. dst's pixels must exist; the
// descriptor is never changed, nothing is allocated for the caller.
//
// Operand forms: src1 always agrees with dst (size, channels, type; strides
// free). src2 either agrees with dst too, or is a 1 x 1 image of dst's type
// with one channel (its element is b for every element) or with dst's
// channel count (channel c is b for channel c of every pixel). Gap-free
// images are combined as one run of elements, so gap-free images of the
// same pixel count agree even when their shapes differ.
//
// Arithmetic: 8- and 16-bit integers saturate, 32- and 64-bit integers
// wrap, reals follow IEEE arithmetic in their own precision. Integer
// division by zero gives the type's maximum for a positive dividend, its
// minimum for a negative one and 0 for 0. On one-bit images the codes are
// bit logic (MIN, MUL: and; MAX, ADD, AVE: or; SUB: and-not; ADF: xor; POW:
// a or not b); the bits after a row's last element are kept.
//
// dst may be src1 or src2 (same pixels, same stride), and src1 may be
// src2: the result is that of separate images. Other overlaps are not
// detected.
//
// BAD_ARGS: null or disagreeing images, a dst without elements, bitwise
// codes on reals, MAG/DIV/SUMSQ on one-bit images. NOT_IMPLEMENTED:
// TYP_REAL16, codes a form does not carry out (MAG and SUMSQ with a single
// value), a per-channel pixel on one-bit images, a non-zero memorySpace.
// INTERNAL_ERROR: a typed image without usable rows (null pixels, a stride
// shorter than a row). Every check comes before the first write: on failure
// dst is unchanged.
RaxErr MergeImage(RaxImg* dst, const RaxImg* src1, const RaxImg* src2, int op);
