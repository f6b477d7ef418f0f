// Zone geometry: the slope and box of a zone's lines, the quadrangle of a
// zone seen at a slant, and the region a zone is cut from.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "foundation/rounding.h"
#include "mrz/engine/detail/anywhere_steps.h"

namespace MRZCORE {
namespace detail {

using vl::utils::RoundToInt32;
using vl::utils::TruncToInt32;

// The bounding box of the points turned by -a about the origin.
vl::rect2<int> TurnedBox(const std::vector<vl::pnt2<int>>& points, double a) {
  const double c = std::cos(a), s = std::sin(a);
  int min_x = std::numeric_limits<int>::max(), min_y = min_x;
  int max_x = std::numeric_limits<int>::min(), max_y = max_x;
  for (const vl::pnt2<int>& p : points) {
    const int x = TruncToInt32(p.x * c + p.y * s);
    const int y = TruncToInt32(p.y * c - p.x * s);
    min_x = std::min(min_x, x), max_x = std::max(max_x, x);
    min_y = std::min(min_y, y), max_y = std::max(max_y, y);
  }
  return vl::rect2<int>(min_x, min_y, max_x - min_x + 1, max_y - min_y + 1);
}

bool PooledSlope(const std::vector<std::vector<vl::pnt2<int>>>& lines, double* angle) {
  // Per line the centred sums, exact in integers; one line alone gives the
  // plain least-squares slope computed as ComponentBox computes it.
  double numerator = 0, denominator = 0;
  int used = 0;
  for (const std::vector<vl::pnt2<int>>& line : lines) {
    int64_t sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const vl::pnt2<int>& p : line) {
      sx += p.x, sy += p.y;
      sxx += int64_t{p.x} * p.x, sxy += int64_t{p.x} * p.y;
    }
    const int64_t m = static_cast<int64_t>(line.size());
    const int64_t d = m * sxx - sx * sx;
    if (m == 0 || d == 0) continue;
    const int64_t c = m * sxy - sx * sy;
    if (lines.size() == 1) {
      *angle = std::atan(static_cast<double>(c) / static_cast<double>(d));
      return true;
    }
    numerator += static_cast<double>(c) / static_cast<double>(m);
    denominator += static_cast<double>(d) / static_cast<double>(m);
    ++used;
  }
  if (used == 0) return false;
  *angle = std::atan(numerator / denominator);
  return true;
}

namespace {

// A straight fit y = at + slope x of points of the turned frame, and how
// far the points reach above (low, at most 0) and below (high) it.
struct LineFit {
  double at = 0, slope = 0, low = 0, high = 0;
  double Y(double x) const { return at + slope * x; }
};

bool FitTurnedLine(const std::vector<vl::pnt2<int>>& points, double c, double s, LineFit* fit) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  const double m = static_cast<double>(points.size());
  for (const vl::pnt2<int>& p : points) {
    const double x = p.x * c + p.y * s, y = p.y * c - p.x * s;
    sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  const double d = m * sxx - sx * sx;
  if (points.size() < 2 || !(d > 0)) return false;
  fit->slope = (m * sxy - sx * sy) / d;
  fit->at = (sy - fit->slope * sx) / m;
  fit->low = fit->high = 0;
  for (const vl::pnt2<int>& p : points) {
    const double x = p.x * c + p.y * s, y = p.y * c - p.x * s;
    fit->low = std::min(fit->low, y - fit->Y(x));
    fit->high = std::max(fit->high, y - fit->Y(x));
  }
  return true;
}

}  // namespace

bool KeystoneQuad(const std::vector<std::vector<vl::pnt2<int>>>& lines, double angle,
                  const vl::rect2<int>& box, vl::quad2<double>* quad) {
  if (lines.size() < 2 || box.width <= 0) return false;
  const double c = std::cos(angle), s = std::sin(angle);
  LineFit top, bottom;
  if (!FitTurnedLine(lines.front(), c, s, &top) || !FitTurnedLine(lines.back(), c, s, &bottom))
    return false;
  const double left = box.x, right = box.x + box.width;
  const auto apart = [&](double x) { return bottom.Y(x) - top.Y(x); };
  const double dl = apart(left), dr = apart(right), dm = apart((left + right) / 2);
  if (!(dl > 0 && dr > 0 && dm > 0)) return false;
  if (std::max(dl, dr) < kKeystone * std::min(dl, dr)) return false;

  const double dw = kZoneMargin * box.width;
  const double xs[2] = {left - dw, right + dw};
  double mid[2], half[2];
  for (int e = 0; e < 2; ++e) {
    const double scale = apart(xs[e]) / dm;
    if (!(scale > 0)) return false;
    const double upper = top.Y(xs[e]) + top.low * scale;
    const double lower = bottom.Y(xs[e]) + bottom.high * scale;
    mid[e] = (upper + lower) / 2;
    half[e] = (lower - upper) / 2;
  }
  const double width = xs[1] - xs[0], height = half[0] + half[1];
  const double grow = std::max(1 + 2 * kZoneMargin, width / (kRegionMaxAspect * height));
  const auto unturned = [&](double x, double y) {
    return vl::pnt2<double>(x * c - y * s, x * s + y * c);
  };
  *quad = vl::quad2<double>(unturned(xs[0], mid[0] - grow * half[0]),
                            unturned(xs[1], mid[1] - grow * half[1]),
                            unturned(xs[1], mid[1] + grow * half[1]),
                            unturned(xs[0], mid[0] + grow * half[0]));
  return true;
}

std::vector<std::vector<vl::pnt2<int>>> EdgeLines(const std::vector<vl::pnt2<int>>& points,
                                                  double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  const vl::rect2<int> box = TurnedBox(points, angle);
  if (box.width < kEdgeBins) return {};
  std::vector<std::vector<std::pair<double, size_t>>> bins(kEdgeBins);
  for (size_t k = 0; k < points.size(); ++k) {
    const vl::pnt2<int>& p = points[k];
    const double x = p.x * c + p.y * s, y = p.y * c - p.x * s;
    const int b = std::clamp(static_cast<int>((x - box.x) * kEdgeBins / box.width), 0,
                             kEdgeBins - 1);
    bins[b].emplace_back(y, k);
  }
  std::vector<std::vector<vl::pnt2<int>>> edges(2);
  int used = 0;
  for (auto& bin : bins) {
    if (bin.size() < kEdgeLeast) continue;
    ++used;
    std::sort(bin.begin(), bin.end());
    const size_t outer = std::max<size_t>(1, bin.size() / kEdgePointShare);
    for (size_t i = 0; i < outer; ++i) {
      edges[0].push_back(points[bin[i].second]);
      edges[1].push_back(points[bin[bin.size() - 1 - i].second]);
    }
  }
  if (100 * used < kEdgeCoverPercent * kEdgeBins) return {};
  return edges;
}

namespace {

vl::rect2<int> Grown(const vl::rect2<int>& box) {
  const int dw = RoundToInt32(kZoneMargin * box.width);
  const int dh = RoundToInt32(kZoneMargin * box.height);
  return vl::rect2<int>(box.x - dw, box.y - dh, box.width + 2 * dw, box.height + 2 * dh);
}

}  // namespace

vl::rect2<int> GrowTowardEmptyRows(const vl::rect2<int>& box, double angle,
                                   const std::vector<vl::pnt2<int>>& points) {
  const int high = (box.width + kRegionMaxAspect - 1) / kRegionMaxAspect;
  if (box.height <= 0 || high <= box.height) return box;
  const int extra = high - box.height;
  // The points between the box's columns: per row of the `extra` rows
  // above it and below it, and within it.
  const double c = std::cos(angle), s = std::sin(angle);
  std::vector<int> above(static_cast<size_t>(extra), 0), below(above);
  int inside = 0;
  for (const vl::pnt2<int>& p : points) {
    const int x = TruncToInt32(p.x * c + p.y * s);
    if (x < box.x || x >= box.x + box.width) continue;
    const int y = TruncToInt32(p.y * c - p.x * s);
    if (y >= box.y - extra && y < box.y) ++above[static_cast<size_t>(y - (box.y - extra))];
    const int under = y - (box.y + box.height);
    if (under >= 0 && under < extra) ++below[static_cast<size_t>(under)];
    inside += y >= box.y && y < box.y + box.height;
  }
  // The rows free of text on each side: up to where the points counted
  // outwards from the box come to more than a few. (Few points are the
  // document's own paper or noise.)
  const auto free_rows = [&](const std::vector<int>& rows, bool outwards) {
    int n = 0;
    for (int k = 0; k < extra; ++k) {
      n += rows[static_cast<size_t>(outwards ? k : extra - 1 - k)];
      if (kStrayShare * n > inside) return k;
    }
    return extra;
  };
  const int free_above = free_rows(above, false), free_below = free_rows(below, true);
  // Text close to one side, nearer than a line of the zone, would come
  // into the cut as another line: the cut stops short of it and grows on
  // the other side. Text further off is the document's own print, which a
  // reading keeps apart.
  const int close = box.height / kCloseTextShare, middle = extra / 2;
  int grow_above = -1;
  if (free_below < close && free_below < extra - middle && free_above >= extra - free_below)
    grow_above = extra - free_below;
  else if (free_above < close && free_above < middle && free_below >= extra - free_above)
    grow_above = free_above;
  if (grow_above < 0) return box;
  return vl::rect2<int>(box.x, box.y - grow_above, box.width, high);
}

void ShapeZone(const std::vector<std::vector<vl::pnt2<int>>>& lines,
               const std::vector<vl::pnt2<int>>& points, ZoneCandidate* candidate) {
  ZoneCandidate& c = *candidate;
  // A stack the line search joined into one line (tightly spaced lines
  // seen at a slant) is warped from its edges' fits alike.
  c.keystoned = KeystoneQuad(lines.size() == 1 ? EdgeLines(lines[0], c.angle) : lines, c.angle,
                             c.zone, &c.quad);
  c.zone = Grown(c.zone);
  c.clear_zone = GrowTowardEmptyRows(c.zone, c.angle, points);
}

vl::rect2<int> RegionInInput(const vl::rect2<int>& box, double a, int Wi, int Hi, double s) {
  using vl::utils::TruncToInt32;
  const double c = std::cos(a), n = std::sin(a);
  const int turned_width = std::max(TruncToInt32(Wi * c), TruncToInt32(Wi * c - Hi * n)) -
                           std::min(TruncToInt32(-Hi * n), 0);
  const int turned_height = std::max(TruncToInt32(Hi * c), TruncToInt32(Hi * c + Wi * n)) -
                            std::min(TruncToInt32(Wi * n), 0);
  int x = TruncToInt32(box.x * s), y = TruncToInt32(box.y * s);
  int width = TruncToInt32(box.width * s), height = TruncToInt32(box.height * s);
  if (x + width >= turned_width) width = turned_width - x - 1;
  if (y < 0) height += y, y = 0;
  if (y + height >= turned_height) height = turned_height - y - 1;
  if (width > kRegionMaxAspect * height) {
    const double d = static_cast<double>(width) / kRegionMaxAspect - height;
    y = TruncToInt32(y - d / 2);
    height = TruncToInt32(height + d);
  }
  if (y < 0) y = 0;
  if (y + height > turned_height) y = turned_height - height;
  return vl::rect2<int>(x, y, width, height);
}

}  // namespace detail
}  // namespace MRZCORE
