#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/rounding.h"
#include "image/hough/hough.h"
#include "image/arith/merge.h"
#include "tplfinder/refinder/detail/line_detection.h"
#include "tplfinder/refinder/detail/triangle_maximum.h"

namespace vl {
namespace refinder {

// The sums run in 32 bits: in 16 bits a line of more than 257 full-strength
// pixels (65535 / 255) would saturate, and tall zones would all score alike.
// For squares up to 257 pixels the results are those of 16-bit sums.
int FindHoughLines(const RaxImg& square, const LineDetectionParams& params,
                   std::vector<RefinderLine>* lines) {
  if (!lines || AssureRaxImageFits(&square, TYP_UINT8, 1) != 0 || square.width != square.height)
    return BAD_ARGS;
  const int side = square.width;
  RaxImg work{};
  RaxImgGuard work_guard(&work);
  int rc = CloneRaxImagePrototype(&work, &square, AO_ALLOCATE);
  if (rc < 0 || (rc = CopyRaxImage(&work, &square)) < 0) return rc;
  RaxImg sums{};
  RaxImgGuard sums_guard(&sums);
  if ((rc = NewRaxImagePrototype(&sums, side, 2 * side, 1, TYP_UINT32)) < 0) return rc;
  RaxImg mirrored{}, plain{};
  if ((rc = GetRaxImageRegion(&mirrored, &sums, 0, 0, side, side)) < 0) return rc;
  if ((rc = GetRaxImageRegion(&plain, &sums, 0, side, side, side)) < 0) return rc;

  std::vector<RefinderLine> found;
  for (int k = 0; k < params.lines_count; ++k) {
    if (k > 0 && (rc = EraseLineNeighbourhood(&work, found.back())) < 0) return rc;
    if ((rc = FastHoughTransformQuadrant(&mirrored, &work, BIOP_ADD, false, true, 0.0)) < 0)
      return rc;
    if ((rc = FastHoughTransformQuadrant(&plain, &work, BIOP_ADD, false, false, 0.0)) < 0)
      return rc;
    found.push_back(HoughCellToLine(mirrored, plain));
  }
  *lines = std::move(found);
  return NO_ERRORS;
}

RefinderLine HoughCellToLine(const RaxImg& mirrored, const RaxImg& plain) {
  const int side = plain.width;
  if (AssureRaxImageFits(&plain, TYP_UINT32, 1, side, side) != 0 ||
      AssureRaxImageFits(&mirrored, TYP_UINT32, 1, side, side) != 0 || side == 0)
    return RefinderLine();
  int plain_column = 0, plain_row = 0, mirrored_column = 0, mirrored_row = 0;
  const double plain_best = detail::FindTriangleMaximum<uint32_t>(
      plain, detail::HoughTriangle::kAboveDiagonal, &plain_column, &plain_row);
  const double mirrored_best = detail::FindTriangleMaximum<uint32_t>(
      mirrored, detail::HoughTriangle::kBelowAntiDiagonal, &mirrored_column, &mirrored_row);
  // The line runs from (0, start) to (side - 1, start + drop); a tie keeps
  // the plain transform's line.
  int start = plain_column, drop = -plain_row;
  double best = plain_best;
  if (mirrored_best > plain_best) {
    start = mirrored_column;
    drop = mirrored_row;
    best = mirrored_best;
  }
  const double length = side - 1;
  return RefinderLine(drop, -length, -length * start, best / (255.0 * side));
}

int EraseLineNeighbourhood(RaxImg* picture, const RefinderLine& line) {
  if (!picture || AssureRaxImageFits(picture, TYP_UINT8, 1) != 0) return BAD_ARGS;
  const double last_row = picture->height - 1;
  for (int x = 0; x < picture->width; ++x) {
    const double y = line.YAt(x);
    // Compared in double: a line parallel to the columns has no y, and one
    // far off the picture has a y beyond any int.
    const double top = std::max(vl::utils::RoundHalfAwayFromZero(y - 1.0), 0.0);
    const double bottom = std::min(vl::utils::RoundHalfAwayFromZero(y + 1.0), last_row);
    if (!std::isfinite(y) || !(top <= bottom)) continue;
    for (int r = static_cast<int>(top); r <= static_cast<int>(bottom); ++r)
      picture->pScan0[static_cast<int64_t>(r) * picture->stride + x] = 0;
  }
  return NO_ERRORS;
}

}  // namespace refinder
}  // namespace vl
