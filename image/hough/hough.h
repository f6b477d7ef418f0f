// The fast Hough transform: for every digital straight line of a range of
// orientations it combines (by default sums) the image values along the
// line, in about N log N operations per line family instead of N^2, and
// turns a point of the result back into its line.
#pragma once

#include <cstdint>

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

// Ranges of line orientations, named by the direction of the line's normal
// in degrees (x to the right, y downward): vertical lines are at 0,
// horizontal ones at 90, lines falling to the right at 135 (= 315).
enum : int {
  ARO_0_45 = 0,      // H rows
  ARO_45_90 = 1,     // W rows
  ARO_90_135 = 2,    // W rows
  ARO_315_0 = 3,     // H rows
  ARO_315_45 = 4,    // 2H - 1 rows: ARO_315_0, then ARO_0_45
  ARO_45_135 = 5,    // 2W - 1 rows: ARO_45_90, then ARO_90_135
  ARO_315_135 = 6,   // 2(W + H) - 3 rows: the four 45-degree parts
  ARO_CTR_HOR = 7,   // W rows: slopes -1/2 .. +1/2 around the horizontal
  ARO_CTR_VER = 8,   // H rows: slopes -1/2 .. +1/2 around the vertical
};

// Integer points and segments of the line geometry.
struct RaxPoint {
  int32_t x;
  int32_t y;
};
struct RaxSegment {
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
};

// Describes in dst the Hough image of a W x H source over `range`: width
// W + H, the range's height (see the codes above), src's channels and
// memorySpace, element type `type` (any code 0..11 is described; the
// transform refuses TYP_UINT1 and TYP_REAL16). allocate == 1 allocates it
// (rows aligned to 16); the caller frees it. BAD_ARGS for a null src or
// dst, a type or range outside its codes, a negative size, or a dst that
// already has pixels; otherwise the allocation status (the description
// stays filled in without pixels).
RaxErr CloneFHTRaxImagePrototype(RaxImg* dst, const RaxImg* src, int type, int range,
                                 int allocate = 1);

// The fast Hough transform of src over `range` into dst, which must have
// the layout CloneFHTRaxImagePrototype gives (strides free, so a view into
// a larger image serves). Row t is one slope, the rows following the
// orientations in increasing order; the parts of a composite range share
// their boundary row. Column k of an uncentred row is the line starting at
// position k, lines running beyond the source picking up zeros; with
// centred == 1 every row is rotated so that the lines of one column meet
// near the middle of the source. op is BIOP_ADD, BIOP_MIN, BIOP_MAX or
// BIOP_AVE in dst's element type (8- and 16-bit sums saturate, wider ones
// wrap; the mean is a tree of pairwise means). src: any type but one-bit.
// BAD_ARGS for null or pixel-less images, an empty source, a layout other
// than the prototype's; NOT_IMPLEMENTED for a one-bit source, a one-bit or
// TYP_REAL16 dst or another op (the latter two after dst was written);
// allocation, conversion and layout statuses are passed on. dst is not
// written before the checks pass; after a later failure it is undefined.
RaxErr FastHoughTransform(RaxImg* dst, const RaxImg* src, int range, int op = 3,
                          int centred = 1);

// The transform of one 45-degree family of lines, lines wrapping around
// (positions taken modulo dst's width). byRows: the lines cross src's rows
// and dst has src's shape; otherwise they cross its columns and dst has
// the transposed shape. Row i of dst holds the lines whose displacement
// over the crossed rows is i, column k the line that starts at position k:
// byRows, direction false: (k, 0) to (k + i, n - 1); byRows, direction
// true: to (k - i, n - 1); not byRows, direction false: (0, k) to (n - 1,
// k - i); not byRows, direction true: to (n - 1, k + i). A positive skew
// shifts crossed row r by round(r * skew) positions against the lean
// (0.5 centres the family on the crossing direction). src is converted into
// dst's type first (ConvertImageType). op and types as FastHoughTransform.
// BAD_ARGS for null or pixel-less images, a dst without rows or columns,
// sizes or channels that do not match, a skew that is not finite;
// NOT_IMPLEMENTED for a one-bit dst (before any work), a TYP_REAL16 dst or
// another op (after the source was loaded into dst). dst may be a view.
RaxErr FastHoughTransformQuadrant(RaxImg* dst, const RaxImg* src, int op, bool byRows,
                                  bool direction, double skew);

// The segment, in the coordinates of a W x H source (only its size is
// read), of the line that Hough point (x = column, y = row) of `range`
// stands for, for a transform with the given centring. The first point is
// on the first crossed row (y0 = 0) or column (x0 = 0). flags bit 0 set:
// the whole line, even where it runs outside the source (lines wrapping
// around are shifted back by W + H); clear: the segment clipped to the
// source. BAD_ARGS for null pointers, y < 0, x >= W + H, a row beyond the
// last part, a range outside the codes, a clipping edge not reached;
// INTERNAL_ERROR when the line misses the source and clipping was asked
// for (segment untouched) or a crossing is degenerate.
RaxErr HoughPoint2Line(RaxSegment* segment, RaxPoint point, const RaxImg* src, int range,
                       int centred = 1, int flags = 1);

// The crossing point of segments a and b, rounded half away from zero.
// BAD_ARGS when either has equal end points, both lie on one line, or
// they do not cross (touching counts as crossing); INTERNAL_ERROR for a
// degenerate crossing.
RaxErr IntersectSegments(RaxPoint* point, const RaxSegment* a, const RaxSegment* b);
