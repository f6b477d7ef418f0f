// The quadrangle search of the object-detector finder and of the template
// matcher's object-detector quadrangle detector: one search with options for
// what the detector does differently, and the small pieces of arithmetic it
// is built from.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/geo/geometry.h"
#include "image/core/rax_image.h"
#include "tplfinder/objed_quad_finder.h"

namespace vl {
namespace tplfinder {
namespace detail {

// What the template matcher's detector turns on. All three act only in the
// coarse-to-fine scan; the ordinary scan never reads or writes the hint.
struct QuadScanOptions {
  // Try the angles nearest the hinted one first (when a non-zero hint is
  // given).
  bool order_angles_by_hint = false;
  // Group each round's windows afresh: the best scale's and those of every
  // smaller scale scanned so far, instead of the cumulative list.
  bool regroup_each_round = false;
  // Write the angle of every accepted candidate through the hint.
  bool write_hint = false;
};

// The search (ObjectQuadDetectorSession::DetectQuad documents it); `hint`
// may be null and is used only as the options say.
vl::quad2<double> ScanForQuad(const ObjedQuadDetectorResources& resources, const RaxImg* image,
                              double* score, int32_t* hint, const QuadScanOptions& options);

// ---- the pieces -------------------------------------------------------------

// min, min + step, ... by repeated addition while not above max; empty when
// min > max. A step too small to move the value ends the list there (it
// would never end otherwise). step > 0.
std::vector<double> ScaleList(double min_scale, double max_scale, double step);

// The first scale, from min in steps of 0.001 (repeated addition) while not
// above max, at which a cw x ch window fits into wr * f x hr * f; min when
// there is none.
double CoarseStartScale(double min_scale, double max_scale, int cw, int ch, int wr, int hr);

// from + k (to - from) / n for k = 0 .. n - 1.
std::vector<double> SpreadScales(double from, double to, int n);

// The score of a group of `count` windows: max(0, 1 - 1 / ln(count + 1)).
double GroupScore(int count);

// How a candidate angle turns the scaled picture: q = floor(a / 90 + 0.5)
// quarter turns; the canvas has the picture's shape for even q and the
// transposed one for odd q (negative q too). Exact multiples of 90 turn by
// -q quarter turns, other angles rotate freely.
struct AngleTurn {
  int32_t quarter_turns;
  bool swapped_canvas;
  bool exact_quarter;
};
AngleTurn TurnForAngle(int32_t angle);

// How many times a fine detection of one coarse-to-fine scale counts:
// (wr - cw0)(hr - ch0) / g truncated, g = 1 + the fine grid points of a cw x
// ch window; 0 becomes 1 and anything above 3 becomes 3.
uint32_t DetectionWeight(int wr, int hr, int cw0, int ch0, int cw, int ch, int x_step,
                         int y_step);

// A copy of the angles, stably sorted by distance from the hint.
std::vector<int32_t> OrderAnglesByHint(const std::vector<int32_t>& angles, int32_t hint);

}  // namespace detail
}  // namespace tplfinder
}  // namespace vl
