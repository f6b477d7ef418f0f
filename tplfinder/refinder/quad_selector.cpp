/*
 * Ranks the quadrangles that the lines of four sides can form. Select can first append a
 * picture-border line to each side. It then crosses top lines with left lines into top-left
 * corners, and bottom lines with right lines into bottom-right corners. BuildQuadCandidates pairs
 * every top-left corner with every bottom-right one and closes the other two corners by
 * intersection. Each quad scores its corners' mean, less a penalty that MeasureLineExtension reads
 * from the edge pictures. ApplyAspectRatios then lowers quads whose estimated ratio is far from
 * every expected size, and sorts the list again.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "foundation/rounding.h"
#include "tplfinder/refinder/refinder.h"

namespace vl {
namespace refinder {
namespace {

// The share of the score that lines running on past all eight corner walks
// at full strength (255 each) take away.
constexpr double kExtensionPenalty = 0.25;
// Eight walks at 255 each sum to 2040, so the penalty is at most 0.25; eight walks at 127.5 take
// 0.125.
constexpr double kExtensionFullScale = 255.0 * 8.0;
// Steps of an extension walk, in pixels of the searched picture.
constexpr double kExtensionLength = 15.0;
constexpr double kBorderLineShare = 0.2;

// Both lines are stored normalised for the later intersections. Parallel lines put the corner at
// (0, 0).
RefinderCorner MakeCorner(const RefinderLine& first, const RefinderLine& second) {
  RefinderCorner corner;
  corner.first = first.Normalized();
  corner.second = second.Normalized();
  corner.point = IntersectLines(corner.first, corner.second);
  corner.score = (first.score + second.score) / 2.0;
  return corner;
}

// The sort is stable, so equal scores keep the order in which the corners were paired.
void SortByScore(std::vector<RefinderQuad>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const RefinderQuad& a, const RefinderQuad& b) { return a.score > b.score; });
}

}  // namespace

QuadSelector::QuadSelector(const Configuration& config)
    : use_bogus_lines(config.use_bogus_lines),
      predefined_orientation(config.predefined_orientation),
      focal_length(config.focal_length),
      corner_threshold(config.corner_threshold),
      ratio_threshold(config.ratio_threshold),
      angle_threshold(config.angle_threshold),
      expected_size(config.expected_size) {}

int QuadSelector::Select(std::vector<RefinderSide>& sides, int width, int height) {
  if (sides.size() < 4) return NOT_IMPLEMENTED;
  candidates.clear();
  // The border lines are appended to the caller's sides and remain there after the call.
  if (use_bogus_lines) AddBorderLines(sides, width, height);

  std::vector<RefinderCorner> top_left, bottom_right;
  // With T, L, B and R lines per side there are T*L * B*R candidates; three found lines plus a
  // border line on each side gives 4^4 = 256.
  for (const RefinderLine& top : sides[0].lines)
    for (const RefinderLine& left : sides[3].lines) top_left.push_back(MakeCorner(top, left));
  for (const RefinderLine& bottom : sides[2].lines)
    for (const RefinderLine& right : sides[1].lines)
      bottom_right.push_back(MakeCorner(bottom, right));

  BuildQuadCandidates(sides, top_left, bottom_right);
  ApplyAspectRatios(width, height);
  return NO_ERRORS;
}

void QuadSelector::AddBorderLines(std::vector<RefinderSide>& sides, int width, int height) {
  const RefinderLine borders[4] = {
      RefinderLine(0.0, 1.0, 0.0, 0.0),           // y = 0
      RefinderLine(1.0, 0.0, width - 1.0, 0.0),   // x = W - 1
      RefinderLine(0.0, 1.0, height - 1.0, 0.0),  // y = H - 1
      RefinderLine(1.0, 0.0, 0.0, 0.0),           // x = 0
  };
  // lines[0] is read before the push, so the share always comes from a found line, never from the
  // border line itself.
  for (size_t i = 0; i < 4 && i < sides.size(); ++i) {
    RefinderLine border = borders[i];
    border.score = kBorderLineShare * (sides[i].lines.empty() ? 1.0 : sides[i].lines[0].score);
    sides[i].lines.push_back(border);
  }
}

void QuadSelector::BuildQuadCandidates(const std::vector<RefinderSide>& sides,
                                       const std::vector<RefinderCorner>& top_left,
                                       const std::vector<RefinderCorner>& bottom_right) {
  const RefinderSide& top = sides[0];
  const RefinderSide& right = sides[1];
  const RefinderSide& bottom = sides[2];
  const RefinderSide& left = sides[3];
  for (const RefinderCorner& a : top_left) {
    for (const RefinderCorner& b : bottom_right) {
      // a.first is the top line and b.second the right line; b.first and a.second are the bottom
      // and left lines.
      const vl::pnt2<double> top_right = IntersectLines(a.first, b.second);
      const vl::pnt2<double> bottom_left = IntersectLines(b.first, a.second);
      // How far each line runs on past the quadrangle's corners; a walk that
      // cannot be made counts -1, as measured.
      const double extensions[8] = {
          MeasureLineExtension(top, a.first, a.point, false, -1),
          MeasureLineExtension(top, a.first, top_right, false, +1),
          MeasureLineExtension(bottom, b.first, bottom_left, false, -1),
          MeasureLineExtension(bottom, b.first, b.point, false, +1),
          MeasureLineExtension(left, a.second, a.point, true, -1),
          MeasureLineExtension(left, a.second, bottom_left, true, +1),
          MeasureLineExtension(right, b.second, top_right, true, -1),
          MeasureLineExtension(right, b.second, b.point, true, +1),
      };
      double sum = 0.0;
      for (double e : extensions) sum += e;
      RefinderQuad quad;
      quad.corners[0] = a.point;
      quad.corners[1] = top_right;
      quad.corners[2] = b.point;
      quad.corners[3] = bottom_left;
      // For corner scores 0.6 and 0.4 and extensions summing to 408, the score is 0.5 - 0.25 * 408
      // / 2040 = 0.45. Walks that measure -1 lower the sum and so raise the score slightly.
      quad.score = (a.score + b.score) / 2.0 - kExtensionPenalty * sum / kExtensionFullScale;
      quad.aspect_ratio = 1.0;
      candidates.push_back(quad);
    }
  }
  SortByScore(candidates);
}

void QuadSelector::ApplyAspectRatios(int width, int height) {
  std::vector<double> expected;
  for (const auto& size : expected_size)
    expected.push_back(static_cast<double>(size.first) / static_cast<double>(size.second));
  for (RefinderQuad& quad : candidates) {
    double ratio = EstimateAspectRatio(quad.corners, width, height, focal_length);
    // Landscape and portrait are one document unless the orientation is
    // known; a ratio of 0 (no parallelogram) becomes infinite and far from
    // every expected size.
    if (!(ratio > 1.0) && !predefined_orientation) ratio = 1.0 / ratio;
    quad.aspect_ratio = ratio;
    // The distance stays 1e10 when there is no expected size, or when the ratio is infinite, since
    // |e - inf| is not below 1e10.
    double distance = 1e10;
    for (double e : expected) {
      const double d = std::fabs(e - ratio);
      if (d < distance) distance = d;
    }
    // With an expected ratio of 1.5, a measured ratio of 1.2 and a threshold of 0.1, the distance
    // is 0.3 and k = 6, so a score of 0.45 becomes 0.075. Any distance of 0.05 or less gives k = 1
    // and leaves the score unchanged.
    if (ratio_threshold < distance) {
      // Dividing by 20 F alone would raise scores below F = 0.05, divide by
      // zero at F = 0 and raise every negative score: the penalty only ever
      // lowers a score.
      const double k = std::max(1.0, 20.0 * distance);
      quad.score = quad.score >= 0.0 ? quad.score / k : quad.score * k;
    }
  }
  SortByScore(candidates);
}

vl::pnt2<double> IntersectLines(const RefinderLine& first, const RefinderLine& second) {
  // Cramer's rule on a1 x + b1 y = c1 and a2 x + b2 y = c2. For the lines y = 0 and x = 5, d = -1
  // and the point is (5, 0).
  const double d = second.b * first.a - second.a * first.b;
  if (std::fabs(d) < 1e-12) return vl::pnt2<double>(0.0, 0.0);
  return vl::pnt2<double>((second.b * first.c - second.c * first.b) / d,
                          (second.c * first.a - second.a * first.c) / d);
}

double MeasureLineExtension(const RefinderSide& side, const RefinderLine& line,
                            const vl::pnt2<double>& corner, bool vertical, int direction) {
  const RaxImg& edge = side.edge;
  if (edge.pScan0 == nullptr || edge.channels != 1 || edge.width <= 0 || edge.height <= 0)
    return -1.0;
  const int type = GetRaxImageType(&edge);
  if (type != TYP_UINT8 && type != TYP_REAL32) return -1.0;

  // Into the edge picture's coordinates: relative to the zone, then
  // stretched as the zone was resampled.
  const double sx = static_cast<double>(edge.width) / side.zone.width;
  const double sy = static_cast<double>(edge.height) / side.zone.height;
  RefinderLine mapped = line;
  mapped.Shift(-side.zone.x, -side.zone.y);
  mapped.Scale(sx, sy);
  // along is the corner's position along the side in edge-picture pixels. A zone 100 wide
  // resampled to 125 gives sx = 1.25 and trunc(18.75) = 18 steps.
  const double along = vertical ? (corner.y - side.zone.y) * sy : (corner.x - side.zone.x) * sx;
  const double steps = std::trunc(kExtensionLength * (vertical ? sy : sx));
  if (!(steps >= 1.0) || !std::isfinite(steps) || !std::isfinite(along)) return -1.0;

  const int64_t n = static_cast<int64_t>(steps);
  const int64_t start = vl::utils::TruncClamped(along, -(int64_t{1} << 40), int64_t{1} << 40);
  const int64_t length = vertical ? edge.height : edge.width;  // positions along the side
  const int64_t across = vertical ? edge.width : edge.height;
  // Only the steps that land inside the picture: the ones before it are
  // skipped and the walk ends where it leaves it.
  int64_t first_step, last_step;
  // Step k reads position start + k * direction, and the bounds keep that position in [0, length -
  // 1]. For example, with start 120, length 125, 18 steps and direction +1, only steps 1 to 4 are
  // read.
  if (direction >= 0) {
    first_step = std::max<int64_t>(1, -start);
    last_step = std::min<int64_t>(n, length - 1 - start);
  } else {
    first_step = std::max<int64_t>(1, start - length + 1);
    last_step = std::min<int64_t>(n, start);
  }
  const int64_t step = direction >= 0 ? 1 : -1;
  double sum = 0.0;
  for (int64_t k = first_step; k <= last_step; ++k) {
    const int64_t position = start + k * step;
    const double centre = vl::utils::RoundHalfAwayFromZero(
        vertical ? mapped.XAt(static_cast<double>(position)) : mapped.YAt(static_cast<double>(position)));
    // A centre one pixel off either edge still reads the one row of its band that lies inside the
    // picture.
    if (!(centre >= -1.0 && centre <= static_cast<double>(across))) continue;
    const int64_t c = static_cast<int64_t>(centre);
    int best = 0;
    for (int64_t q = std::max<int64_t>(c - 1, 0); q <= std::min<int64_t>(c + 1, across - 1); ++q) {
      const int64_t x = vertical ? q : position;
      const int64_t y = vertical ? position : q;
      best = std::max<int>(best, edge.pScan0[y * edge.stride + x]);
    }
    sum += best;
  }
  // The sum is divided by all n steps, so steps outside the picture count as 0, and a walk with no
  // step inside returns 0.
  return sum / static_cast<double>(n);
}

double EstimateAspectRatio(const vl::pnt2<double> corners[4], int width, int height,
                           double focal_length) {
  const double cx = static_cast<double>(width / 2);
  const double cy = static_cast<double>(height / 2);
  double x[4], y[4];
  for (int i = 0; i < 4; ++i) {
    x[i] = corners[i].x - cx;
    y[i] = corners[i].y - cy;
  }
  // The corners become rays (x, y, f) from the camera. Corner 3 sits at depth 1, which fixes the
  // scale but not the ratio.
  const double f = width * focal_length;

  // Depths of the corners that make the quadrangle the picture of a
  // parallelogram: l0 p0 + l2 p2 - l1 p1 = p3 with l1 = l0 + l2 - 1.
  const double d = (x[0] - x[1]) * (y[2] - y[1]) - (x[2] - x[1]) * (y[0] - y[1]);
  if (std::fabs(d) < 1e-9) return 0.0;
  // With l1 = l0 + l2 - 1, the equation becomes l0 (p0 - p1) + l2 (p2 - p1) = p3 - p1, which
  // Cramer's rule solves with determinant d. A quadrangle that is already a parallelogram gives l0
  // = l1 = l2 = 1.
  const double l0 = ((x[3] - x[1]) * (y[2] - y[1]) - (x[2] - x[1]) * (y[3] - y[1])) / d;
  const double l2 = ((x[0] - x[1]) * (y[3] - y[1]) - (x[3] - x[1]) * (y[0] - y[1])) / d;
  const double l1 = l0 + l2 - 1.0;
  // Every depth must be positive, putting every corner in front of the camera; the negated tests
  // also reject NaN.
  if (!(l0 > 0.0) || !(l1 > 0.0) || !(l2 > 0.0)) return 0.0;

  const double q0[3] = {l0 * x[0], l0 * y[0], l0 * f};
  const double q1[3] = {l1 * x[1], l1 * y[1], l1 * f};
  const double q2[3] = {l2 * x[2], l2 * y[2], l2 * f};
  const double top = std::sqrt((q0[0] - q1[0]) * (q0[0] - q1[0]) + (q0[1] - q1[1]) * (q0[1] - q1[1]) +
                               (q0[2] - q1[2]) * (q0[2] - q1[2]));
  const double side = std::sqrt((q1[0] - q2[0]) * (q1[0] - q2[0]) + (q1[1] - q2[1]) * (q1[1] - q2[1]) +
                                (q1[2] - q2[2]) * (q1[2] - q2[2]));
  // For an axis-aligned 200 x 100 rectangle the depths are all 1, so this gives 200 / 100 = 2.
  return top / side;
}

}  // namespace refinder
}  // namespace vl
