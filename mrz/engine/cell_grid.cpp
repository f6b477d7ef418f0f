#include "mrz/engine/cell_grid.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "foundation/geo/projective_transform.h"

namespace MRZCORE {
namespace {

// A line of a zone holds 30 to 44 characters; with fewer cells the line
// was not cut into its characters and its cells say nothing of the grid.
constexpr size_t kLeastCells = 20;
// A cell whose centre lies further than this share of a pitch from its
// line's fit was cut off its glyph (a blot, two glyphs in one cell) and
// takes no part in the grid.
constexpr double kOffGrid = 0.3;
// A line keeps its fit only while at least this share of its cells lie on it.
constexpr double kLeastOnGrid = 0.6;
// A correction that moves no corner of the work image by this share of a
// pitch would cut the zone again as it was.
constexpr double kLeastMove = 0.25;

struct LineFit {
  double start = 0.0;  // the centre of cell 0
  double pitch = 0.0;
  std::vector<bool> on;
};

// Least-squares fit of the cells' centres against their index, refitted
// once on the cells that lie within kOffGrid pitches of the first fit.
bool FitLine(const std::vector<vl::rect2<int>>& line, LineFit* fit) {
  const size_t n = line.size();
  fit->on.assign(n, true);
  for (int round = 0; round < 2; ++round) {
    double si = 0, sx = 0, sii = 0, six = 0, count = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!fit->on[i]) continue;
      const double x = line[i].x + 0.5 * line[i].width;
      si += i;
      sx += x;
      sii += double(i) * i;
      six += i * x;
      ++count;
    }
    const double det = count * sii - si * si;
    if (count < kLeastOnGrid * n || !(det > 0)) return false;
    fit->pitch = (count * six - si * sx) / det;
    fit->start = (sx - fit->pitch * si) / count;
    if (!(fit->pitch > 0)) return false;
    if (round == 1) break;
    for (size_t i = 0; i < n; ++i) {
      const double x = line[i].x + 0.5 * line[i].width;
      fit->on[i] = std::fabs(x - fit->start - fit->pitch * i) <= kOffGrid * fit->pitch;
    }
  }
  return true;
}

}  // namespace

bool UprightCellGridQuad(const std::vector<std::vector<vl::rect2<int>>>& lines,
                         const ZoneFrame& frame, vl::quad2<double>* quad) {
  if (lines.size() < 2 || frame.second_pass || frame.work_width <= 0 || frame.work_height <= 0)
    return false;
  const size_t cells = lines.front().size();
  if (cells < kLeastCells) return false;
  std::vector<LineFit> fits(lines.size());
  double start = 0, pitch = 0;
  for (size_t l = 0; l < lines.size(); ++l) {
    if (lines[l].size() != cells || !FitLine(lines[l], &fits[l])) return false;
    start += fits[l].start;
    pitch += fits[l].pitch;
  }
  start /= lines.size();
  pitch /= lines.size();

  // Every cell on its line's fit, seen where it is and where the grid puts
  // it; each line keeps its mean height.
  std::vector<vl::pnt2<double>> seen, grid;
  for (size_t l = 0; l < lines.size(); ++l) {
    double y = 0;
    for (const vl::rect2<int>& r : lines[l]) y += r.y + 0.5 * r.height;
    y /= cells;
    for (size_t i = 0; i < cells; ++i) {
      if (!fits[l].on[i]) continue;
      const vl::rect2<int>& r = lines[l][i];
      seen.emplace_back(r.x + 0.5 * r.width, r.y + 0.5 * r.height);
      grid.emplace_back(start + pitch * i, y);
    }
  }
  vl::geo::ProjectiveTransform back;  // grid to seen
  try {
    back = vl::geo::EstimateProjectiveTransform(grid, seen);
  } catch (const std::exception&) {
    return false;
  }

  // The work image's corners seen through the correction, then taken from
  // the work image to the picture as the attempt's cut took them.
  const double W = frame.work_width, H = frame.work_height;
  const vl::pnt2<double> corners[4] = {{0, 0}, {W, 0}, {W, H}, {0, H}};
  double moved = 0;
  vl::quad2<double> out;
  for (int k = 0; k < 4; ++k) {
    const vl::pnt2<double> p = back.TransformPoint(corners[k]);
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    moved = std::max(moved, std::hypot(p.x - corners[k].x, p.y - corners[k].y));
    const vl::pnt2<double> zone(frame.zone.x + p.x * frame.zone.width / W,
                                frame.zone.y + p.y * frame.zone.height / H);
    out.points[k] = frame.transform_.TransformPoint(zone);
    if (!std::isfinite(out.points[k].x) || !std::isfinite(out.points[k].y)) return false;
  }
  if (moved < kLeastMove * pitch) return false;
  try {
    vl::geo::ComputeRectToQuadTransform(out, W, H, 0.0, 0.0);
  } catch (const std::exception&) {
    return false;
  }
  *quad = out;
  return true;
}

}  // namespace MRZCORE
