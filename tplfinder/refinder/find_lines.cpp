#include <climits>
#include <cmath>
#include <utility>
#include <vector>

#include "image/core/layout.h"
#include "image/core/simple_image.h"
#include "image/resample/resample.h"
#include "tplfinder/refinder/detail/line_detection.h"

namespace vl {
namespace refinder {
namespace {

// A transposed copy of `src` in `dst` (zero-filled on entry); on failure dst
// holds nothing.
int TransposedCopy(RaxImg* dst, const RaxImg& src) {
  int rc = CloneTransposedRaxImagePrototype(dst, &src, AO_ALLOCATE);
  if (rc >= 0) rc = TransposeRaxImage(dst, &src);
  if (rc < 0) FreeRaxImage(dst);
  return rc;
}

// The search of one side's region: the side is turned to run along x, the
// region resampled to L x H so that the central H x H square leaves the
// margins out, the edge picture built in params->edge and the square searched.
// Lines come back in the region's coordinates; the edge picture is turned
// back for a vertical side.
int SearchSide(const RaxImg& region, bool vertical, LineDetectionParams* params,
               std::vector<RefinderLine>* lines) {
  RaxImg turned{};
  RaxImgGuard turned_guard(&turned);
  int rc = 0;
  if (vertical && (rc = TransposedCopy(&turned, region)) < 0) return rc;
  const RaxImg& work = vertical ? turned : region;

  const int height = work.height;
  const double stretched = std::trunc(height / (1.0 - 2.0 * params->side_margin));
  // A margin of a half or more leaves no width (or an infinite one).
  if (!(stretched >= INT_MIN && stretched <= INT_MAX)) return BAD_ARGS;
  const int length = static_cast<int>(stretched);
  const int left = (length - height) / 2;

  RaxImg resampled{};
  RaxImgGuard resampled_guard(&resampled);
  if ((rc = CloneResizedRaxImagePrototype(&resampled, &work, length, height, AO_ALLOCATE)) < 0)
    return rc;
  if ((rc = ScaleImage(&resampled, &work, QO_PIXEL)) < 0) return rc;
  if ((rc = NewRaxImagePrototype(&params->edge, length, height, 1, GetRaxImageType(&work))) < 0)
    return rc;
  if ((rc = ComputeEdgeImage(&params->edge, resampled, *params)) < 0) return rc;
  RaxImg square{};
  if ((rc = GetRaxImageRegion(&square, &params->edge, left, 0, height, height)) < 0) return rc;
  std::vector<RefinderLine> found;
  if ((rc = FindHoughLines(square, *params, &found)) < 0) return rc;

  // Back from the square to the working picture; the scale across the side
  // is 1, and the lines are left unnormalised until the caller's step.
  for (RefinderLine& line : found) {
    line.Shift(left, 0.0);
    line.Scale(static_cast<double>(work.width) / length, 1.0);
    if (vertical) line.SwapAxes();
  }
  if (vertical) {
    RaxImg upright{};
    if ((rc = TransposedCopy(&upright, params->edge)) < 0) return rc;
    FreeRaxImage(&params->edge);
    params->edge = upright;
  }
  *lines = std::move(found);
  return NO_ERRORS;
}

}  // namespace

int Refinder::FindLines(const RaxImg& picture, const vl::rect2<int>& zone,
                        const Configuration& config, RefinderSide* side, bool vertical,
                        double side_margin) {
  const RaxImg region = vl::utils::GetRaxImageRegionOrThrow(picture, zone);
  if (!side) return BAD_ARGS;
  LineDetectionParams params(config, side_margin);
  std::vector<RefinderLine> lines;
  int rc = SearchSide(region, vertical, &params, &lines);
  if (rc < 0) return rc;
  for (RefinderLine& line : lines) {
    line = line.Normalized();
    line.Shift(zone.x, zone.y);
    line = line.Normalized();
  }
  if ((rc = side->SetEdge(params.edge)) < 0) return rc;
  side->lines = std::move(lines);
  return NO_ERRORS;
}

}  // namespace refinder
}  // namespace vl
