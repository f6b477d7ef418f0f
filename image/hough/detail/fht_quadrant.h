// The quadrant transform behind FastHoughTransform and
// FastHoughTransformQuadrant, with the choices the public calls fix: the
// source may stop short of the loaded shape (the rest reads as zeros), the
// last level may place its rows flipped and rotated straight into dst, and
// the vector width of the combining rows is bounded by maxLevel (a
// VectorLevel; the tests hold every level to the scalar twin).
#pragma once

#include <cstdint>

#include "foundation/rax_err.h"
#include "image/core/detail/vector_level.h"
#include "image/core/rax_image.h"

namespace rax {
namespace hough {

// Where the last level puts line i: row reversed ? n - 1 - i : i of dst,
// rotated right by shifts[that row] positions (shifts null: no rotation).
struct RowPlacement {
  bool reversed = false;
  const int64_t* shifts = nullptr;
};

// dst (W' x n) receives the transform of src, loaded by rows (src n rows of
// at most W' positions) or by columns (src n columns of at most W'
// positions); positions beyond src are zeros. The second buffer of the
// levels is the top-left W' x n of `scratch` when given (dst's type and
// channels), else allocated here. Statuses as FastHoughTransformQuadrant,
// whose shape checks the caller makes.
// The top `streamedLevels` levels are made line by line instead of level by
// level (fewer where the family has too few rows); -1 chooses by the size
// of the family against the cache. Every choice gives the same result.
RaxErr TransformQuadrant(const RaxImg* dst, const RaxImg* src, int op, bool byRows,
                         bool direction, double skew, const RowPlacement& placement,
                         int maxLevel, const RaxImg* scratch = nullptr, int streamedLevels = -1);

// FastHoughTransform with the vector width bounded by maxLevel.
RaxErr FastHoughTransformAt(RaxImg* dst, const RaxImg* src, int range, int op, int centred,
                            int maxLevel, int streamedLevels = -1);

// FastHoughTransformQuadrant with the vector width bounded by maxLevel.
RaxErr FastHoughTransformQuadrantAt(RaxImg* dst, const RaxImg* src, int op, bool byRows,
                                    bool direction, double skew, int maxLevel,
                                    int streamedLevels = -1);

}  // namespace hough
}  // namespace rax
