// One-operand element operations: absolute value, square root, complement.
#pragma once

#include "image/core/rax_image.h"

enum : int {
  UNOP_ABS = 11,   // every type but TYP_UINT1 and TYP_REAL16
  UNOP_SQRT = 12,  // TYP_REAL32, TYP_REAL64: sqrt(max(x, 0))
  UNOP_NOT = 14,   // TYP_UINT1: bitwise complement
};

// Writes op(src) into dst, element by element; the two must agree in layout
// (strides may differ) and dst may be src. ABS leaves unsigned values as they
// are, keeps the most negative signed value (its negation does not fit) and
// clears the sign bit of reals. NOT keeps the bits after a row's last pixel.
// BAD_ARGS for layouts that differ, missing pixels or negative sizes;
// NOT_IMPLEMENTED for a code or type the table above does not list. An image
// without pixels gives NO_ERRORS whatever the code.
RaxErr UnaryOpImage(RaxImg* dst, const RaxImg* src, int op);

// A five-image selection that this library does not carry out: returns
// NOT_IMPLEMENTED at once and touches nothing. Its callers ignore the status.
RaxErr CompareSelectImage(RaxImg* dst, const RaxImg* a, const RaxImg* b, const RaxImg* c,
                          const RaxImg* d, int code);
