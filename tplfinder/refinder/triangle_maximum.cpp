/*
 * Finds the strongest response within one triangle of a single-channel 16-bit picture, with both
 * public entries going through one shared validating search.
 */
#include "tplfinder/refinder/detail/triangle_maximum.h"

#include "tplfinder/refinder/refinder.h"

namespace vl {
namespace refinder {
namespace {

// The 16-bit entry: validates, then runs the shared search.
double SearchUInt16(const RaxImg* picture, detail::HoughTriangle triangle, int* column,
                    int* row) {
  // Outputs are zeroed first, so after bad arguments or an empty picture the caller still reads
  // column 0, row 0.
  if (column) *column = 0;
  if (row) *row = 0;
  if (!picture || !column || !row || AssureRaxImageFits(picture, TYP_UINT16, 1) != 0)
    return BAD_ARGS;
  if (AssureRaxImageIsEmpty(picture) == 0) return 0.0;
  return detail::FindTriangleMaximum<uint16_t>(*picture, triangle, column, row);
}

}  // namespace

double FindUInt16ImageMaximum(const RaxImg* picture, int* column, int* row) {
  return SearchUInt16(picture, detail::HoughTriangle::kBelowAntiDiagonal, column, row);
}

double FindMaxRowResponse(const RaxImg* picture, int* column, int* row) {
  const double best =
      SearchUInt16(picture, detail::HoughTriangle::kAboveDiagonal, column, row);
  // The row is reported negated, and only when a positive maximum was found.
  if (best > 0.0) *row = -*row;
  return best;
}

}  // namespace refinder
}  // namespace vl
