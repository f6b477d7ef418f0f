// The geometry of matching one form, below Refinder::Match: the reference
// frame, the corner and side zones of a contour's pins, and the conversion
// of the results for the entry points.
#pragma once

#include <vector>

#include "tplfinder/refinder/refinder.h"

namespace vl {
namespace refinder {
namespace detail {

// The largest rectangle of aspect 4 by 3 centred in a width x height
// picture: u = min(width / 4, height / 3), the frame round(4u) x round(3u),
// and the margins the picture leaves around it (split evenly by the users).
struct ReferenceFrame {
  int width = 0;
  int height = 0;
  int h_margin = 0;
  int v_margin = 0;
};
ReferenceFrame ComputeReferenceFrame(int width, int height);

// The zones of a four-pin contour in a width x height picture. Corner zone i
// holds pin i both placed in the reference frame and stretched over the
// whole picture, cut to the picture ((0, 0, 0, 0) when nothing is left);
// side zone i holds corner zones i and i + 1 (an empty one counting as
// (0, 0, 0, 0)). A side's margin is half the pin's width along a horizontal
// side and half its height along a vertical one.
struct FormZones {
  vl::rect2<int> corners[4];
  vl::rect2<int> sides[4];
  double side_margins[4] = {0.0, 0.0, 0.0, 0.0};
};
// `pins` holds at least four pins; further ones are ignored.
FormZones ComputeFormZones(const std::vector<RefinderPin>& pins, int width, int height);

// Every result converted in order into *out (replaced only when all
// convert); throws std::runtime_error "Can't convert refinder result to
// FindQuadResult" at the first that does not.
void ConvertRefinderResults(const std::vector<RefinderResult>& results,
                            std::vector<FindQuadResult>* out);

}  // namespace detail
}  // namespace refinder
}  // namespace vl
