#include "mrz/engine/anywhere_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "foundation/rounding.h"
#include "image/hough/hough.h"
#include "image/resample/resample.h"
#include "matching/keypoints.h"
#include "mrz/engine/detail/anywhere_steps.h"
#include "tplfinder/refinder/refinder.h"

namespace MRZCORE {
namespace detail {

using vl::utils::RoundHalfAwayFromZero;
using vl::utils::RoundToInt32;
using vl::utils::TruncToInt32;

RaxErr FindStrongestLine(const RaxImg* mirrored, const RaxImg* plain, MapLine* line) {
  int lc = 0, lr = 0, uc = 0, ur = 0;
  // The plain search writes the row negated: its line rises by -lr rows.
  const double lv = vl::refinder::FindMaxRowResponse(plain, &lc, &lr);
  const double uv = vl::refinder::FindUInt16ImageMaximum(mirrored, &uc, &ur);
  if (lv < 0 || uv < 0) return BAD_ARGS;
  const int last = kPointMapSize - 1;
  *line = lv < uv ? MapLine{0, uc, last, uc + ur} : MapLine{0, lc, last, lc + lr};
  return NO_ERRORS;
}

RaxErr FindMapLine(const RaxImg* map, RaxImg* mirrored, RaxImg* plain, MapLine* line) {
  // Lines cross the map's columns (not transposed); the mirrored view holds
  // the lines that descend to the right, the plain one those that rise.
  RaxErr status = FastHoughTransformQuadrant(mirrored, map, 3, false, true, 0.0);
  if (status == NO_ERRORS) status = FastHoughTransformQuadrant(plain, map, 3, false, false, 0.0);
  if (status == NO_ERRORS) status = FindStrongestLine(mirrored, plain, line);
  return status;
}

namespace {

// The map row of `line` at column x, rounded half away from zero.
int LineRowAt(const MapLine& line, int x) {
  if (line.x1 == line.x0) return line.y0;
  return RoundToInt32(line.y0 + static_cast<double>(line.y1 - line.y0) * (x - line.x0) /
                                    (line.x1 - line.x0));
}

// A page text line's ends lie within this fraction of the picture's width
// of where the line leaves it: the page's margin and the first word's
// indent at the left, the picture's edge at the right.
constexpr double kPageTextMargin = 0.06;
// The page lines of a printed page lie above and below the document: the
// first of them lie this fraction of the map's height apart at least. The
// lines of a zone cropped alone lie closer.
constexpr double kPageSpread = 0.4;
// A row of the map (along the page's lines) with points in this fraction
// of its twentieths of the picture's width, and in one of its outer two at
// either end, holds page text: a document lies off the picture's sides.
constexpr double kPageRowCover = 0.5;

}  // namespace

LineBand MeasureLineBand(const RaxImg* map, const MapLine& line) {
  constexpr int kMinSide = 5, kMaxSide = 40, kMaxGap = 3;
  const int last = kPointMapSize - 1;
  int rows[kPointMapSize];
  for (int x = 0; x <= last; ++x) rows[x] = LineRowAt(line, x);
  const auto count = [&](int d) {
    int n = 0;
    for (int x = 0; x <= last; ++x) {
      const int y = rows[x] + d;
      if (y >= 0 && y <= last) n += map->pScan0[static_cast<int64_t>(y) * map->stride + x] != 0;
    }
    return n;
  };
  const int peak = std::max(count(0), std::max(count(-1), count(1)));
  const int floor = std::max(1, peak / 8);
  const auto reach = [&](int direction) {
    int far = 0, gap = 0;
    for (int d = 1; d <= kMaxSide; ++d) {
      if (count(direction * d) >= floor) {
        far = d, gap = 0;
      } else if (++gap > kMaxGap) {
        break;
      }
    }
    return far;
  };
  LineBand band;
  band.text_above = reach(-1);
  band.text_below = reach(1);
  band.above = std::max(kMinSide, band.text_above);
  band.below = std::max(kMinSide, band.text_below);
  return band;
}

bool SpansPicture(const MapLine& line, const std::vector<vl::pnt2<int>>& points, int W, int H) {
  constexpr int kNarrow = 2;
  constexpr size_t kMinPoints = 20;
  const int size = kPointMapSize, last = size - 1;
  // The map columns where the line runs inside the picture.
  int first_column = -1, last_column = -1;
  for (int x = 0; x <= last; ++x) {
    const int y = LineRowAt(line, x);
    if (y < 0 || y > last) continue;
    if (first_column < 0) first_column = x;
    last_column = x;
  }
  if (first_column < 0) return false;
  // Where the picture shows anything: a page seen at a slant leaves the
  // picture's corners empty.
  int left = std::numeric_limits<int>::max(), right = std::numeric_limits<int>::min();
  for (const vl::pnt2<int>& p : points) left = std::min(left, p.x), right = std::max(right, p.x);
  int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
  size_t n = 0;
  for (const vl::pnt2<int>& p : points) {
    const int column = std::min(RoundToInt32(p.x * double(size) / W), last);
    const int row = std::min(RoundToInt32(p.y * double(size) / H), last);
    if (std::abs(row - LineRowAt(line, column)) > kNarrow) continue;
    lo = std::min(lo, p.x), hi = std::max(hi, p.x), ++n;
  }
  const double margin = kPageTextMargin * W;
  const double start = std::max(first_column * double(W) / size, double(left));
  const double end = std::min((last_column + 1) * double(W) / size, double(right));
  return n >= kMinPoints && lo <= start + margin && hi >= end - margin;
}

namespace {

// For each point, whether it lies on page text in the rows taken along
// `line`: see WithoutPageText.
std::vector<char> OnPageRows(const std::vector<vl::pnt2<int>>& points, const MapLine& line, int W,
                             int H) {
  const int size = kPointMapSize, last = size - 1;
  const int rise = LineRowAt(line, last) - LineRowAt(line, 0);
  // Map rows sheared along the page's lines: point (column, row) lies on
  // sheared row row - rise * column / last, offset to start at 0.
  const int low = std::min(0, -rise), rows = size + std::abs(rise);
  const auto sheared = [&](int column, int row) {
    return row - RoundToInt32(static_cast<double>(rise) * column / last) - low;
  };
  constexpr int kBins = 20;
  std::vector<uint32_t> filled(static_cast<size_t>(rows), 0), inside(filled);
  std::vector<int> row_of(points.size());
  for (size_t k = 0; k < points.size(); ++k) {
    const int column = std::min(RoundToInt32(points[k].x * double(size) / W), last);
    const int row = std::min(RoundToInt32(points[k].y * double(size) / H), last);
    row_of[k] = std::min(std::max(sheared(column, row), 0), rows - 1);
    filled[row_of[k]] |= 1u << (column * kBins / size);
  }
  // The bins of each sheared row that lie in the picture, between the
  // outermost points (a page seen at a slant leaves corners empty).
  int left = last, right = 0;
  for (const vl::pnt2<int>& p : points) {
    const int column = std::min(RoundToInt32(p.x * double(size) / W), last);
    left = std::min(left, column), right = std::max(right, column);
  }
  for (int column = left; column <= right; ++column)
    for (int row = 0; row <= last; ++row)
      inside[sheared(column, row)] |= 1u << (column * kBins / size);
  const auto count = [](uint32_t bits) {
    int n = 0;
    for (; bits != 0; bits &= bits - 1) ++n;
    return n;
  };
  // A line of text covers several map rows, and its key points fall on one
  // or another: the rows beside a row fill its bins too. A zone row next to
  // a page line would thus look like page text; it keeps off the
  // picture's sides, which a page row reaches itself.
  std::vector<char> page(static_cast<size_t>(rows), 0);
  for (int r = 0; r < rows; ++r) {
    const uint32_t in = inside[r];
    if (in == 0) continue;
    uint32_t near = filled[r];
    if (r > 0) near |= filled[r - 1];
    if (r + 1 < rows) near |= filled[r + 1];
    // The first two and the last two of the row's bins in the picture.
    uint32_t sides = 0;
    for (int bin = 0, low = 0; bin < kBins && low < 2; ++bin)
      if (in & (1u << bin)) sides |= 1u << bin, ++low;
    for (int bin = kBins - 1, high = 0; bin >= 0 && high < 2; --bin)
      if (in & (1u << bin)) sides |= 1u << bin, ++high;
    page[r] = kPageRowCover * count(in) <= count(near & in) && (filled[r] & sides) != 0;
  }
  // The sparse rows at a page line's top and bottom (the tips of tall
  // letters, descenders) go with it.
  std::vector<char> grown(page);
  for (int r = 0; r < rows; ++r)
    if (!page[r] && filled[r] != 0 && ((r > 0 && page[r - 1]) || (r + 1 < rows && page[r + 1])))
      grown[r] = 1;
  std::vector<char> on(points.size());
  for (size_t k = 0; k < points.size(); ++k) on[k] = grown[row_of[k]];
  return on;
}

}  // namespace

std::vector<vl::pnt2<int>> WithoutPageText(const std::vector<vl::pnt2<int>>& points,
                                           const std::vector<MapLine>& lines, int W, int H) {
  if (lines.empty()) return points;
  std::vector<std::vector<char>> on;
  for (const MapLine& line : lines) on.push_back(OnPageRows(points, line, W, H));
  const int size = kPointMapSize, last = size - 1;
  std::vector<vl::pnt2<int>> kept;
  kept.reserve(points.size());
  for (size_t k = 0; k < points.size(); ++k) {
    const int column = std::min(RoundToInt32(points[k].x * double(size) / W), last);
    const int row = std::min(RoundToInt32(points[k].y * double(size) / H), last);
    size_t nearest = 0;
    int distance = std::numeric_limits<int>::max();
    for (size_t l = 0; l < lines.size(); ++l) {
      const int d = std::abs(row - LineRowAt(lines[l], column));
      if (d < distance) distance = d, nearest = l;
    }
    if (!on[nearest][k]) kept.push_back(points[k]);
  }
  return kept;
}

bool Parallel(const MapLine& a, const MapLine& b) {
  const int last = kPointMapSize - 1;
  const int rise_a = LineRowAt(a, last) - LineRowAt(a, 0);
  const int rise_b = LineRowAt(b, last) - LineRowAt(b, 0);
  return std::abs(rise_a - rise_b) <= kPointMapSize / 5;
}

bool IsPrintedPage(const std::vector<MapLine>& lines, const std::vector<char>& spanning, int W,
                   int H) {
  if (2.5 * H <= W) return false;
  const int middle = kPointMapSize / 2;
  int count = 0, top = kPointMapSize, bottom = -1;
  const MapLine* first = nullptr;
  for (size_t k = 0; k < lines.size() && k < spanning.size(); ++k) {
    if (!spanning[k]) continue;
    if (first == nullptr) first = &lines[k];
    if (!Parallel(*first, lines[k])) continue;
    const int row = LineRowAt(lines[k], middle);
    top = std::min(top, row), bottom = std::max(bottom, row);
    ++count;
  }
  return count >= 2 && bottom - top >= kPageSpread * kPointMapSize;
}

void EraseLineFromMap(RaxImg* map, const MapLine& line, const LineBand& band) {
  const double dx = line.x1 - line.x0, dy = line.y1 - line.y0;
  const double length = std::sqrt(dx * dx + dy * dy);
  if (!(length > 0)) return;
  const double ux = dx / length, uy = dy / length;
  const int last = kPointMapSize - 1;
  double x = line.x0, y = line.y0;
  while (x < line.x1) {
    const int column = static_cast<int>(x);
    const int top = std::max(0, static_cast<int>(RoundHalfAwayFromZero(y - band.above)));
    const int bottom = std::min(static_cast<int>(RoundHalfAwayFromZero(y + band.below)), last);
    if (column >= 0 && column <= last)
      for (int row = top; row <= bottom; ++row)
        map->pScan0[static_cast<int64_t>(row) * map->stride + column] = 0;
    x += ux;
    y += uy;
  }
}

namespace {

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

// A row holding at most a twentieth of the fullest row's points counts as
// empty. (A tenth empties the middle rows of a line of large round glyphs,
// which then falls apart into its top and bottom edges.)
constexpr int kSparseRow = 20;

// The widest gap between the top and bottom edges of one line of glyphs, in
// the two edges' heights together: further apart, they are two lines.
constexpr int kMaxEdgeGapShare = 4;

}  // namespace

std::vector<std::vector<vl::pnt2<int>>> SplitAtEmptyRows(const std::vector<vl::pnt2<int>>& points,
                                                         double angle, int min_gap) {
  if (points.empty()) return {};
  const double c = std::cos(angle), s = std::sin(angle);
  std::vector<int> rows;
  rows.reserve(points.size());
  for (const vl::pnt2<int>& p : points) rows.push_back(TruncToInt32(p.y * c - p.x * s));
  const int top = *std::min_element(rows.begin(), rows.end());
  const int bottom = *std::max_element(rows.begin(), rows.end());
  std::vector<int> count(static_cast<size_t>(bottom - top) + 1, 0);
  for (int r : rows) ++count[r - top];
  // A row with a few stray points between two lines of text (faint corners
  // of a blurred or compressed picture) counts as empty.
  const int peak = *std::max_element(count.begin(), count.end());
  for (int& n : count)
    if (kSparseRow * n <= peak) n = 0;
  // The runs of rows holding points, split where min_gap empty rows part
  // them: first and last row of each.
  std::vector<std::pair<int, int>> runs;
  for (int r = 0, empty = 0; r < static_cast<int>(count.size()); ++r) {
    if (count[r] == 0) {
      ++empty;
      continue;
    }
    if (runs.empty() || empty >= min_gap)
      runs.emplace_back(r, r);
    else
      runs.back().second = r;
    empty = 0;
  }
  // A run less than half as high as a gap beside it is the top or bottom
  // edge of a line of glyphs, whose middles hold few corners: it joins the
  // run across that gap, the thinnest run against its gap first. (Lines of
  // a zone set wide apart, or a zone above a line of page text, are less
  // high than their gap by a third at most.) But a run nearer to a run on
  // its other side that is lower than the gap (the other edge of its
  // glyphs) does not cross the gap to a run at least half as high as the
  // gap (a line of its own): the bottom edge of a line's first glyph (an I,
  // its stem bare of corners), which the tree joined to the glyph below
  // it, would go with that glyph and leave its line twice as high as the
  // zone's others, too high to stack with them.
  const auto height = [&](size_t k) { return runs[k].second - runs[k].first + 1; };
  const auto gap_after = [&](size_t k) { return runs[k + 1].first - runs[k].second - 1; };
  for (;;) {
    size_t join = runs.size();
    double thinnest = 0.5;
    for (size_t k = 0; k + 1 < runs.size(); ++k) {
      const int gap = gap_after(k);
      const bool paired_above = k > 0 && gap_after(k - 1) < gap && height(k - 1) < gap;
      const bool paired_below =
          k + 2 < runs.size() && gap_after(k + 1) < gap && height(k + 2) < gap;
      int thin = std::numeric_limits<int>::max();
      if (!paired_above || 2 * height(k + 1) < gap) thin = height(k);
      if (!paired_below || 2 * height(k) < gap) thin = std::min(thin, height(k + 1));
      // Edges of one line of glyphs lie no further apart than the glyphs are
      // high: two runs far lower than the gap between them are two lines,
      // such as a line of page text far above a zone line.
      if (gap > kMaxEdgeGapShare * (height(k) + height(k + 1))) continue;
      const double ratio = static_cast<double>(thin) / gap;
      if (ratio < thinnest) thinnest = ratio, join = k;
    }
    if (join == runs.size()) break;
    runs[join].second = runs[join + 1].second;
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(join) + 1);
  }
  if (runs.size() < 2) return {points};
  // The points of a sparse row go with the part whose rows hold it; those
  // in the gaps between parts are strays and left out.
  std::vector<int> part(count.size(), -1);
  for (size_t k = 0; k < runs.size(); ++k)
    for (int r = runs[k].first; r <= runs[k].second; ++r) part[r] = static_cast<int>(k);
  std::vector<std::vector<vl::pnt2<int>>> out(runs.size());
  for (size_t k = 0; k < points.size(); ++k)
    if (part[rows[k] - top] >= 0) out[part[rows[k] - top]].push_back(points[k]);
  return out;
}

double LevelAngle(const std::vector<vl::pnt2<int>>& points, double angle, double reach) {
  constexpr double kStep = 0.005;
  const int steps = static_cast<int>(reach / kStep);
  if (points.size() < 2) return angle;
  std::vector<int> rows(points.size()), count;
  double best = angle;
  int64_t sharpest = -1;
  // From `angle` outwards, so that a tie keeps the angle nearest to it.
  for (int k = 0; k <= 2 * steps; ++k) {
    const double a = angle + kStep * (k % 2 == 1 ? (k + 1) / 2 : -(k / 2));
    const double c = std::cos(a), s = std::sin(a);
    for (size_t i = 0; i < points.size(); ++i)
      rows[i] = TruncToInt32(points[i].y * c - points[i].x * s);
    const int top = *std::min_element(rows.begin(), rows.end());
    const int bottom = *std::max_element(rows.begin(), rows.end());
    count.assign(static_cast<size_t>(bottom - top) + 1, 0);
    for (int r : rows) ++count[r - top];
    int64_t sharp = 0;
    for (int n : count) sharp += int64_t{n} * n;
    if (sharp > sharpest) sharpest = sharp, best = a;
  }
  return best;
}

int ZoneMisfit(const std::vector<std::vector<vl::pnt2<int>>>& lines, double angle, int W) {
  const int margin = std::max(2, RoundToInt32(0.015 * W));
  int misfit = 0;
  for (const std::vector<vl::pnt2<int>>& line : lines) {
    const bool at_edge = std::any_of(line.begin(), line.end(), [&](const vl::pnt2<int>& p) {
      return p.x < margin || p.x > W - 1 - margin;
    });
    if (at_edge) {
      ++misfit;
      break;
    }
  }
  if (lines.size() < 2) return misfit;
  int min_left = std::numeric_limits<int>::max(), max_left = std::numeric_limits<int>::min();
  int min_width = min_left, max_width = max_left;
  double height = 0;
  for (const std::vector<vl::pnt2<int>>& line : lines) {
    if (line.empty()) continue;
    const vl::rect2<int> box = TurnedBox(line, angle);
    min_left = std::min(min_left, box.x), max_left = std::max(max_left, box.x);
    min_width = std::min(min_width, box.width), max_width = std::max(max_width, box.width);
    height += box.height;
  }
  height /= static_cast<double>(lines.size());
  if (max_left - min_left > 0.6 * height) ++misfit;
  if (max_width > 1.05 * min_width) ++misfit;
  return misfit;
}

bool FindThirdLine(const std::vector<std::vector<vl::pnt2<int>>>& lines, double angle,
                   const std::vector<vl::pnt2<int>>& points, std::vector<vl::pnt2<int>>* line,
                   bool* above) {
  if (lines.size() != 2 || lines[0].empty() || lines[1].empty()) return false;
  const double c = std::cos(angle), s = std::sin(angle);
  const vl::rect2<int> top = TurnedBox(lines[0], angle), bottom = TurnedBox(lines[1], angle);
  const double h = (top.height + bottom.height) / 2.0;
  const double top_middle = top.y + top.height / 2.0;
  const double bottom_middle = bottom.y + bottom.height / 2.0;
  const double pitch = bottom_middle - top_middle;
  const int left = std::min(top.x, bottom.x);
  const int right = std::max(top.x + top.width, bottom.x + bottom.width);
  const size_t least = std::min(lines[0].size(), lines[1].size());
  std::vector<vl::pnt2<int>> found[2];
  bool fits[2] = {false, false};
  for (int side = 0; side < 2; ++side) {
    const double middle = side == 0 ? top_middle - pitch : bottom_middle + pitch;
    int beyond = 0;
    std::vector<vl::pnt2<int>> in;
    for (const vl::pnt2<int>& p : points) {
      const double x = p.x * c + p.y * s, y = p.y * c - p.x * s;
      if (std::fabs(y - middle) > h / 2) continue;
      if ((x >= left - 2 * h && x < left - 0.5 * h) || (x > right + 0.5 * h && x <= right + 2 * h))
        ++beyond;
      else if (x >= left - 0.5 * h && x <= right + 0.5 * h)
        in.push_back(p);
    }
    if (in.size() < least / 2 || beyond > 2) continue;
    const vl::rect2<int> box = TurnedBox(in, angle);
    if (std::abs(box.x - left) > 0.6 * h ||
        std::abs(box.x + box.width - right) > 0.05 * (right - left))
      continue;
    fits[side] = true;
    found[side] = std::move(in);
  }
  if (fits[0] == fits[1]) return false;
  *above = fits[0];
  *line = std::move(found[fits[0] ? 0 : 1]);
  return true;
}

bool FindPartnerLine(const std::vector<vl::pnt2<int>>& line, double angle,
                     const std::vector<vl::pnt2<int>>& points, std::vector<vl::pnt2<int>>* partner,
                     bool* above) {
  if (line.size() < 2) return false;
  const double c = std::cos(angle), s = std::sin(angle);
  const vl::rect2<int> box = TurnedBox(line, angle);
  const double h = box.height, middle = box.y + h / 2.0;
  const int left = box.x, right = box.x + box.width;
  const double nearest = 1.2 * h, farthest = 3.0 * h;
  // The points in reach, turned level.
  std::vector<vl::pnt2<double>> turned;
  std::vector<size_t> index;
  for (size_t k = 0; k < points.size(); ++k) {
    const double x = points[k].x * c + points[k].y * s, y = points[k].y * c - points[k].x * s;
    const double d = std::fabs(y - middle);
    if (d < nearest - h / 2 || d > farthest + h / 2) continue;
    if (x < left - 2 * h || x > right + 2 * h) continue;
    turned.emplace_back(x, y);
    index.push_back(k);
  }
  std::vector<vl::pnt2<int>> found[2];
  bool fits[2] = {false, false};
  for (int side = 0; side < 2; ++side) {
    // The pitch whose row holds the most points between the line's ends.
    const double sign = side == 0 ? -1.0 : 1.0;
    double pitch = 0;
    size_t most = 0;
    for (double d = nearest; d <= farthest; d += 1.0) {
      size_t n = 0;
      for (const vl::pnt2<double>& p : turned)
        n += std::fabs(p.y - (middle + sign * d)) <= h / 2 && p.x >= left - 0.5 * h &&
             p.x <= right + 0.5 * h;
      if (n > most) most = n, pitch = d;
    }
    if (2 * most < line.size()) continue;
    int beyond = 0;
    std::vector<vl::pnt2<int>> in;
    for (size_t k = 0; k < turned.size(); ++k) {
      const vl::pnt2<double>& p = turned[k];
      if (std::fabs(p.y - (middle + sign * pitch)) > h / 2) continue;
      if (p.x < left - 0.5 * h || p.x > right + 0.5 * h)
        ++beyond;
      else
        in.push_back(points[index[k]]);
    }
    if (beyond > 2) continue;
    const vl::rect2<int> b = TurnedBox(in, angle);
    if (std::abs(b.x - left) > 0.6 * h || std::abs(b.x + b.width - right) > 0.05 * (right - left))
      continue;
    fits[side] = true;
    found[side] = std::move(in);
  }
  if (fits[0] == fits[1]) return false;
  *above = fits[0];
  *partner = std::move(found[fits[0] ? 0 : 1]);
  return true;
}

bool ComponentBox(const std::vector<vl::pnt2<int>>& points, ZoneCandidate* candidate) {
  double a = 0;
  if (!PooledSlope({points}, &a)) return false;
  candidate->zone = TurnedBox(points, a);
  candidate->angle = a;
  return true;
}

bool CanMergeCandidates(const vl::rect2<int>& p, const vl::rect2<int>& q) {
  return std::abs(p.width - q.width) <= 0.02 * std::min(p.width, q.width) &&
         std::abs(p.height - q.height) <= 0.5 * std::min(p.height, q.height) &&
         std::abs(p.y - q.y) <= 2 * std::max(1.5 * p.height, 1.5 * q.height);
}

vl::rect2<int> UniteRectangles(const vl::rect2<int>& p, const vl::rect2<int>& q) {
  const int x = std::min(p.x, q.x), y = std::min(p.y, q.y);
  const int right = std::max(p.x + p.width, q.x + q.width);
  const int bottom = std::max(p.y + p.height, q.y + q.height);
  return vl::rect2<int>(x, y, right - x, bottom - y);
}

namespace {

int Bottom(const vl::rect2<int>& r) { return r.y + r.height; }
int Right(const vl::rect2<int>& r) { return r.x + r.width; }

// Two pieces of one text line: side by side, overlapping vertically.
bool OnOneLine(const vl::rect2<int>& p, const vl::rect2<int>& q) {
  const int overlap = std::min(Bottom(p), Bottom(q)) - std::max(p.y, q.y);
  const int gap = std::max(p.x, q.x) - std::min(Right(p), Right(q));
  const int high = std::max(p.height, q.height), low = std::min(p.height, q.height);
  return 2 * overlap >= low && 5 * low >= 2 * high && gap <= 4 * high;
}

bool FarWiderThanHigh(const vl::rect2<int>& r) {
  return r.height > 0 && r.width >= 8 * int64_t{r.height};
}

// Two text lines of one zone, `upper` above `lower`.
bool Stacked(const vl::rect2<int>& upper, const vl::rect2<int>& lower) {
  if (!FarWiderThanHigh(upper) || !FarWiderThanHigh(lower)) return false;
  const int overlap = std::min(Right(upper), Right(lower)) - std::max(upper.x, lower.x);
  const int high = std::max(upper.height, lower.height);
  const int low = std::min(upper.height, lower.height);
  const int gap = lower.y - Bottom(upper);
  // The key points of a line cover less than its glyphs' height, and some
  // zones are printed with their lines set wide apart.
  return 4 * overlap >= 3 * std::max(upper.width, lower.width) && high <= 2 * low &&
         gap <= 2 * high;
}

// The groups of boxes linked by chains of a symmetric relation between
// single boxes (not their unions: a stack of lines is higher than any of
// them), in the order of their first box; each group's members in index
// order and the union of their boxes.
struct BoxGroup {
  std::vector<size_t> members;
  vl::rect2<int> box;
};

template <typename Related>
std::vector<BoxGroup> GroupBoxes(const std::vector<vl::rect2<int>>& boxes, Related related) {
  const size_t n = boxes.size();
  std::vector<size_t> root(n);
  for (size_t i = 0; i < n; ++i) root[i] = i;
  const auto find = [&](size_t i) {
    while (root[i] != i) i = root[i] = root[root[i]];
    return i;
  };
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (related(boxes[i], boxes[j])) {
        const size_t a = find(i), b = find(j);
        root[std::max(a, b)] = std::min(a, b);
      }
  std::vector<BoxGroup> groups;
  std::vector<size_t> group_of(n, n);
  for (size_t i = 0; i < n; ++i) {
    const size_t r = find(i);
    if (group_of[r] == n) {
      group_of[r] = groups.size();
      groups.push_back(BoxGroup{{}, boxes[i]});
    }
    BoxGroup& g = groups[group_of[r]];
    g.members.push_back(i);
    g.box = UniteRectangles(g.box, boxes[i]);
  }
  return groups;
}

// Joins to each text line the thin pieces beside it, within its rows, that
// together cover enough of its height to be a piece of it alone: a run of
// fillers cut off from a line's letters comes apart at its empty rows into
// the rows of the fillers' tips and ends, each too low to join on its own.
// A single thin piece is stray points and stays apart.
std::vector<BoxGroup> JoinFillerRows(std::vector<BoxGroup> lines) {
  const size_t n = lines.size();
  std::vector<size_t> owner(n, n);
  for (size_t l = 0; l < n; ++l) {
    const vl::rect2<int>& line = lines[l].box;
    if (owner[l] != n || line.width < 4 * int64_t{line.height}) continue;
    std::vector<size_t> rows;
    vl::rect2<int> span;
    for (size_t k = 0; k < n; ++k) {
      const vl::rect2<int>& r = lines[k].box;
      if (k == l || owner[k] != n || 5 * r.height >= 2 * line.height) continue;
      const int overlap = std::min(Bottom(r), Bottom(line)) - std::max(r.y, line.y);
      const int gap = std::max(r.x, line.x) - std::min(Right(r), Right(line));
      if (4 * overlap < 3 * r.height || gap > 4 * line.height) continue;
      span = rows.empty() ? r : UniteRectangles(span, r);
      rows.push_back(k);
    }
    if (rows.size() < 2 || 5 * span.height < 2 * line.height) continue;
    owner[l] = l;
    for (size_t k : rows) owner[k] = l;
  }
  std::vector<BoxGroup> joined;
  std::vector<size_t> slot(n, n);
  for (size_t l = 0; l < n; ++l) {
    const size_t o = owner[l] == n ? l : owner[l];
    if (slot[o] == n) {
      slot[o] = joined.size();
      joined.push_back(BoxGroup{{}, lines[o].box});
    }
    BoxGroup& g = joined[slot[o]];
    g.members.insert(g.members.end(), lines[l].members.begin(), lines[l].members.end());
    g.box = UniteRectangles(g.box, lines[l].box);
  }
  for (BoxGroup& g : joined) std::sort(g.members.begin(), g.members.end());
  return joined;
}

// Joins the text lines that lie side by side as one line's pieces do,
// judged by their whole boxes: a stretch of a line whose glyphs' middles
// hold few corners (glare, blur) comes apart into the rows of its tops and
// bottoms, each too low to link the pieces on either side, and the pieces
// beyond it may lie further off than any one of them is high.
std::vector<BoxGroup> JoinSideBySide(const std::vector<BoxGroup>& lines) {
  std::vector<vl::rect2<int>> boxes;
  for (const BoxGroup& l : lines) boxes.push_back(l.box);
  std::vector<BoxGroup> joined;
  const auto beside = [](const vl::rect2<int>& p, const vl::rect2<int>& q) {
    return std::max(p.x, q.x) >= std::min(Right(p), Right(q)) && OnOneLine(p, q);
  };
  for (const BoxGroup& g : GroupBoxes(boxes, beside)) {
    BoxGroup line{{}, g.box};
    for (size_t l : g.members)
      line.members.insert(line.members.end(), lines[l].members.begin(), lines[l].members.end());
    std::sort(line.members.begin(), line.members.end());
    joined.push_back(std::move(line));
  }
  return joined;
}

}  // namespace

std::vector<ZoneGroup> GroupLinePieces(const std::vector<vl::rect2<int>>& pieces) {
  const std::vector<BoxGroup> lines =
      JoinSideBySide(JoinFillerRows(GroupBoxes(pieces, OnOneLine)));
  std::vector<vl::rect2<int>> line_boxes;
  for (const BoxGroup& l : lines) line_boxes.push_back(l.box);
  const std::vector<BoxGroup> stacks =
      GroupBoxes(line_boxes, [](const vl::rect2<int>& p, const vl::rect2<int>& q) {
        return p.y <= q.y ? Stacked(p, q) : Stacked(q, p);
      });
  std::vector<ZoneGroup> zones;
  for (const BoxGroup& stack : stacks) {
    std::vector<size_t> order = stack.members;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return line_boxes[a].y < line_boxes[b].y;
    });
    // The zone is the lowest lines of a stack taller than a zone can be:
    // printed text close above a zone can look like more of its lines.
    for (size_t end = order.size(); end > 0;) {
      const size_t begin = end > 3 ? end - 3 : 0;
      ZoneGroup zone;
      zone.cut = order.size() > 3;
      zone.box = line_boxes[order[begin]];
      for (size_t k = begin; k < end; ++k) {
        zone.lines.push_back(lines[order[k]].members);
        zone.box = UniteRectangles(zone.box, line_boxes[order[k]]);
      }
      zones.push_back(std::move(zone));
      end = begin;
    }
  }
  std::stable_sort(zones.begin(), zones.end(), [](const ZoneGroup& a, const ZoneGroup& b) {
    return a.box.y != b.box.y ? a.box.y < b.box.y : a.box.x < b.box.x;
  });
  return zones;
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

  const double dw = 0.02 * box.width;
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
  const double grow = std::max(1.04, width / (6 * height));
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
  // Columns narrow enough to follow a keystone, wide enough to hold
  // corners of a few glyphs of every line.
  constexpr int kEdgeBins = 8;
  constexpr size_t kLeast = 20;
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
    if (bin.size() < kLeast) continue;
    ++used;
    std::sort(bin.begin(), bin.end());
    const size_t tenth = std::max<size_t>(1, bin.size() / 10);
    for (size_t i = 0; i < tenth; ++i) {
      edges[0].push_back(points[bin[i].second]);
      edges[1].push_back(points[bin[bin.size() - 1 - i].second]);
    }
  }
  if (4 * used < 3 * kEdgeBins) return {};
  return edges;
}

namespace {

// Points are joined in clusters only when near one of the strongest lines.
constexpr double kLineDistance = 14.0;
// The strongest lines looked for. More would find a zone's lines among
// more printed text, but join more of that text into the tree's pieces.
constexpr int kLinePasses = 5;
// A piece at least this high (detection pixels) is cut where this many
// rows hold no point.
constexpr int kMinSplitHeight = 16;
constexpr int kMinLineGap = 4;
// How far a piece's lines may slant from the frame it is cut in (a zone
// seen at a keystone slants off the page text that gave the strongest
// line), and how far at least, for the cut at that slant to be taken: less
// is the scatter of the points of lines already level.
constexpr double kLevelReach = 0.1;
constexpr double kLevelLeast = 0.01;
// How the key points are spread: a picture's cells of this side (at least
// kMinSpreadCell pixels) each give their strongest point before any gives
// its second, so dense printed text or JPEG noise cannot crowd a zone's
// corners out.
constexpr int kSpreadCellsAcross = 50;
constexpr int kMinSpreadCell = 8;
// A point weaker than this fraction of the response of the picture's
// kStrongPoints-th strongest point is spread only after all stronger ones.
constexpr double kWeakFraction = 0.01;
constexpr size_t kStrongPoints = 100;
// A picture giving fewer key points than this is searched again with its
// contrast stretched.
constexpr size_t kFewPoints = 200;
// A zone must hold more points than this.
constexpr size_t kMinClusterPoints = 20;
// A cluster with fewer points is no piece of a text line: the ends of a
// line, cut off at the tree's long edges, may hold only a few corners.
constexpr size_t kMinPiecePoints = 3;
// The longest tree edge that still joins two points of one cluster.
constexpr int kMaxJoinLength = 35;

struct TreeRecord {
  int32_t node = -1;
  int32_t parent = -1;
  int64_t length = std::numeric_limits<int64_t>::max();  // squared
};

int64_t SquaredDistance(const vl::pnt2<int>& a, const vl::pnt2<int>& b) {
  const int64_t dx = int64_t{a.x} - b.x, dy = int64_t{a.y} - b.y;
  return dx * dx + dy * dy;
}

// Prim's minimum spanning tree with the distances computed when needed, so
// that dense key points cost memory linear in their number. Each round
// updates the records from the node just taken and picks the next one in
// the same sweep. Squared integer distances order the edges exactly as
// their lengths do.
void SpanningTree(const std::vector<vl::pnt2<int>>& points, std::vector<TreeRecord>& records,
                  std::vector<char>& visited) {
  const size_t n = points.size();
  records.assign(n, TreeRecord{});
  visited.assign(n, 0);
  records[0] = TreeRecord{0, -1, 0};
  size_t h = 0;
  for (size_t round = 0; round < n; ++round) {
    visited[h] = 1;
    const vl::pnt2<int> taken = points[h];
    size_t next = n;
    int64_t best = 0;
    for (size_t i = 0; i < n; ++i) {
      if (visited[i]) continue;
      TreeRecord& r = records[i];
      const int64_t d = SquaredDistance(points[i], taken);
      if (r.length > d) r = TreeRecord{static_cast<int32_t>(i), static_cast<int32_t>(h), d};
      if (next == n || r.length < best) next = i, best = r.length;
    }
    h = next;
  }
}

}  // namespace

std::vector<LevelledPart> CutAtEmptyRows(const std::vector<vl::pnt2<int>>& points, double angle,
                                         int depth) {
  std::vector<LevelledPart> out;
  std::vector<std::vector<vl::pnt2<int>>> parts = SplitAtEmptyRows(points, angle, kMinLineGap);
  if (parts.size() < 2 && depth > 0) {
    const double level = LevelAngle(points, angle, kLevelReach);
    std::vector<std::vector<vl::pnt2<int>>> levelled =
        SplitAtEmptyRows(points, level, kMinLineGap);
    if (levelled.size() > 1 && std::fabs(level - angle) >= kLevelLeast &&
        (levelled.size() > 2 || 2 * std::min(levelled[0].size(), levelled[1].size()) >=
                                    std::max(levelled[0].size(), levelled[1].size())))
      parts = std::move(levelled), angle = level;
  }
  if (parts.size() < 2) {
    out.push_back(LevelledPart{points, angle});
    return out;
  }
  for (std::vector<vl::pnt2<int>>& part : parts) {
    if (part.size() < kMinPiecePoints) continue;
    if (depth == 0 || TurnedBox(part, angle).height < kMinSplitHeight) {
      out.push_back(LevelledPart{std::move(part), angle});
      continue;
    }
    for (LevelledPart& p : CutAtEmptyRows(part, angle, depth - 1)) out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::vector<size_t>> Clusters(const std::vector<vl::pnt2<int>>& points) {
  const size_t n = points.size();
  if (n < 7) return {};
  std::vector<TreeRecord> records;
  std::vector<char> seen;
  SpanningTree(points, records, seen);
  std::stable_sort(records.begin(), records.end(),
                   [](const TreeRecord& a, const TreeRecord& b) { return a.length < b.length; });
  const int64_t longest_join = static_cast<int64_t>(kMaxJoinLength * kMaxJoinLength);
  const int64_t t = std::min(longest_join, records[n - 7].length);
  std::vector<std::vector<size_t>> adjacent(n);
  for (size_t k = 1; k < n; ++k) {
    const TreeRecord& r = records[k];
    if (r.node >= 0 && r.parent >= 0) {
      adjacent[r.node].push_back(static_cast<size_t>(r.parent));
      adjacent[r.parent].push_back(static_cast<size_t>(r.node));
    }
    if (r.length > t) break;
  }
  std::vector<std::vector<size_t>> clusters;
  seen.assign(n, 0);
  std::vector<size_t> stack;
  for (size_t start = 0; start < n; ++start) {
    if (seen[start]) continue;
    std::vector<size_t> cluster;
    seen[start] = 1;
    stack.assign(1, start);
    while (!stack.empty()) {
      const size_t v = stack.back();
      stack.pop_back();
      cluster.push_back(v);
      for (size_t u : adjacent[v])
        if (!seen[u]) seen[u] = 1, stack.push_back(u);
    }
    clusters.push_back(std::move(cluster));
  }
  return clusters;
}

namespace {

// A zone of stacked lines: its lines are far wider than high already; the
// whole may be as low as three lines of thirty characters make it.
bool ZoneAcceptable(const vl::rect2<int>& box, int W) {
  if (box.height <= 0) return false;
  const double ratio = static_cast<double>(box.width) / box.height;
  return ratio > 2 && ratio < 25 && 3.0 * box.width > W;
}

bool Acceptable(const vl::rect2<int>& box, int W) {
  if (box.height <= 0) return false;
  const double ratio = static_cast<double>(box.width) / box.height;
  return ratio > 6 && ratio < 25 && 3.0 * box.width > W;
}

// The points a cut may take in beside a zone, as a share of the zone's:
// more are a line of printed text.
constexpr int kStrayShare = 8;

vl::rect2<int> Grown(const vl::rect2<int>& box) {
  const int dw = RoundToInt32(0.02 * box.width), dh = RoundToInt32(0.02 * box.height);
  return vl::rect2<int>(box.x - dw, box.y - dh, box.width + 2 * dw, box.height + 2 * dh);
}

}  // namespace

vl::rect2<int> GrowTowardEmptyRows(const vl::rect2<int>& box, double angle,
                                   const std::vector<vl::pnt2<int>>& points) {
  const int high = (box.width + 5) / 6;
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
  const int close = box.height / 2, middle = extra / 2;
  int grow_above = -1;
  if (free_below < close && free_below < extra - middle && free_above >= extra - free_below)
    grow_above = extra - free_below;
  else if (free_above < close && free_above < middle && free_below >= extra - free_above)
    grow_above = free_above;
  if (grow_above < 0) return box;
  return vl::rect2<int>(box.x, box.y - grow_above, box.width, high);
}

}  // namespace detail

using detail::MapLine;
using detail::RankedCandidate;

AnywhereMrzDetector::AnywhereMrzDetector() = default;

AnywhereMrzDetector::~AnywhereMrzDetector() {
  FreeRaxImage(&grey_);
  FreeRaxImage(&reduced_);
  FreeRaxImage(&stretched_);
  FreeRaxImage(&map_);
  FreeRaxImage(&accumulator_);
}

int AnywhereMrzDetector::Configure(const ADetectorSettings& settings) {
  std::unique_ptr<features::KeyPointExtractorInterface> extractor =
      features::CreateKeyPointExtractor(settings.features_config_path);
  extractor_ = std::move(extractor);
  settings_ = settings;
  return 0;
}

RaxErr AnywhereMrzDetector::FindCandidates(const std::vector<vl::pnt2<int>>& points, int W, int H,
                                           std::vector<ZoneCandidate>& candidates) {
  if (W <= 0 || H <= 0) return BAD_ARGS;
  candidates.clear();
  if (points.size() < detail::kMinPoints) return NO_ERRORS;
  const int size = detail::kPointMapSize;

  // The points on a coarse square map, where the fast Hough transform finds
  // the strongest lines whatever the picture's size.
  RaxImg& map = map_;
  RaxImg& accumulator = accumulator_;
  const uint8_t zero = 0;
  RaxErr status = KeepOrAllocateRaxImage(&map, size, size, 1, TYP_UINT8);
  if (status != NO_ERRORS) return status;
  // One 16-bit image holds both views; a line of 200 points of 255 sums to
  // 51 000, so the sums never saturate.
  RaxImg mirrored{}, plain{};
  status = KeepOrAllocateRaxImage(&accumulator, size, 2 * size, 1, TYP_UINT16);
  if (status == NO_ERRORS) status = GetRaxImageRegion(&mirrored, &accumulator, 0, 0, size, size);
  if (status == NO_ERRORS) status = GetRaxImageRegion(&plain, &accumulator, 0, size, size, size);
  if (status != NO_ERRORS) return status;

  const auto draw_map = [&](const std::vector<vl::pnt2<int>>& drawn) -> RaxErr {
    RaxErr rc = FillRaxImage(&map, &zero);
    if (rc != NO_ERRORS) return rc;
    for (const vl::pnt2<int>& p : drawn) {
      const int column = std::min(vl::utils::RoundToInt32(p.x * double(size) / W), size - 1);
      const int row = std::min(vl::utils::RoundToInt32(p.y * double(size) / H), size - 1);
      if (column >= 0 && row >= 0) map.pScan0[int64_t{row} * map.stride + column] = 255;
    }
    return NO_ERRORS;
  };
  status = draw_map(points);
  if (status != NO_ERRORS) return status;

  // Five strongest lines, each pass blanking the text line of the one
  // before, as high as its points reach.
  std::vector<MapLine> map_lines;
  std::vector<detail::LineBand> bands;
  const auto find_lines = [&]() -> RaxErr {
    for (int pass = 0; pass < detail::kLinePasses; ++pass) {
      if (pass > 0) detail::EraseLineFromMap(&map, map_lines.back(), bands.back());
      MapLine found;
      const RaxErr rc = detail::FindMapLine(&map, &mirrored, &plain, &found);
      if (rc != NO_ERRORS) return rc;
      bands.push_back(detail::MeasureLineBand(&map, found));
      map_lines.push_back(found);
    }
    return NO_ERRORS;
  };
  status = find_lines();
  if (status != NO_ERRORS) return status;
  std::vector<char> spanning;
  for (const MapLine& found : map_lines)
    spanning.push_back(detail::SpansPicture(found, points, W, H) ? 1 : 0);
  // The candidates of the points on the map lines found for them, in the
  // order of trust.
  const auto zone_candidates = [&](const std::vector<vl::pnt2<int>>& used,
                                   const std::vector<MapLine>& found_lines,
                                   const std::vector<detail::LineBand>& found_bands,
                                   const std::vector<vl::pnt2<int>>* whole) {
    std::vector<RankedCandidate> accepted;
    std::vector<MapLine> lines;
    for (const MapLine& found : found_lines)
      lines.push_back(MapLine{static_cast<int32_t>(int64_t{W} * found.x0 / size),
                              static_cast<int32_t>(int64_t{found.y0} * H / size),
                              static_cast<int32_t>(int64_t{W} * found.x1 / size),
                              static_cast<int32_t>(int64_t{found.y1} * H / size)});

    // A point takes part when near one of the lines, or inside the rows its
    // text line covers (the line may run along the top or bottom of high
    // text), however few: the pass that found the line erased them from
    // the map, so no later line takes a point there. On a tall picture a
    // map row spans several pixels, and a zone's second line set close
    // under the first is erased with it though not near its line.
    std::vector<vl::pnt2<int>> near;
    for (const vl::pnt2<int>& p : used) {
      const int column = std::min(vl::utils::RoundToInt32(p.x * double(size) / W), size - 1);
      const int row = std::min(vl::utils::RoundToInt32(p.y * double(size) / H), size - 1);
      for (size_t k = 0; k < lines.size(); ++k) {
        const MapLine& l = lines[k];
        const int offset = row - detail::LineRowAt(found_lines[k], column);
        const detail::LineBand& band = found_bands[k];
        if (offset >= -band.text_above && offset <= band.text_below) {
          near.push_back(p);
          break;
        }
        const double dx = double(l.x0) - l.x1, dy = double(l.y0) - l.y1;
        const double length = std::sqrt(dx * dx + dy * dy);
        if (!(length > 0)) continue;
        const double cross = (double(l.y0) - p.y) * dx - dy * (double(l.x0) - p.x);
        if (std::fabs(cross) / length < detail::kLineDistance) {
          near.push_back(p);
          break;
        }
      }
    }
    // Too few points for a cluster that could go on (and for the threshold
    // read at the seventh longest edge).
    if (near.size() <= detail::kMinClusterPoints) return accepted;

    // The pieces of the tree, compared in the frame of the strongest line (a
    // piece's own slope is no guide: a piece may hold parts of several lines).
    std::vector<std::vector<vl::pnt2<int>>> pieces;
    for (const std::vector<size_t>& cluster : detail::Clusters(near)) {
      if (cluster.size() < detail::kMinPiecePoints) continue;
      std::vector<vl::pnt2<int>> members;
      for (size_t k : cluster) members.push_back(near[k]);
      pieces.push_back(std::move(members));
    }
    if (pieces.empty()) return accepted;
    const double frame =
        std::atan2(static_cast<double>(lines[0].y1) - lines[0].y0,
                   std::max(1.0, static_cast<double>(lines[0].x1) - lines[0].x0));
    // A piece may hold several lines the tree joined (closely set lines of
    // large text, or the lines of a zone): it is cut at its empty rows, at
    // its own slant where the frame's leaves its lines' rows overlapping.
    std::vector<std::vector<vl::pnt2<int>>> split;
    std::vector<vl::rect2<int>> boxes;
    for (std::vector<vl::pnt2<int>>& piece : pieces) {
      const vl::rect2<int> box = detail::TurnedBox(piece, frame);
      if (box.height < detail::kMinSplitHeight) {
        boxes.push_back(box);
        split.push_back(std::move(piece));
        continue;
      }
      for (detail::LevelledPart& part : detail::CutAtEmptyRows(piece, frame)) {
        // As high as the part is at its own slant, about where it lies in
        // the common frame: a slanted line is no taller than a level one.
        const vl::rect2<int> at = detail::TurnedBox(part.points, frame);
        const vl::rect2<int> own = detail::TurnedBox(part.points, part.angle);
        boxes.push_back(vl::rect2<int>(at.x + (at.width - own.width) / 2,
                                       at.y + (at.height - own.height) / 2, own.width,
                                       own.height));
        split.push_back(std::move(part.points));
      }
    }
    pieces = std::move(split);

    // Each zone: its lines' points, one slope pooled over the lines, and the
    // box of all its points turned level by that slope.
    for (const detail::ZoneGroup& zone : detail::GroupLinePieces(boxes)) {
      std::vector<std::vector<vl::pnt2<int>>> zone_lines;
      std::vector<vl::pnt2<int>> all;
      for (const std::vector<size_t>& line : zone.lines) {
        zone_lines.emplace_back();
        for (size_t k : line) {
          zone_lines.back().insert(zone_lines.back().end(), pieces[k].begin(), pieces[k].end());
          all.insert(all.end(), pieces[k].begin(), pieces[k].end());
        }
      }
      RankedCandidate ranked;
      ZoneCandidate& c = ranked.candidate;
      if (all.size() <= detail::kMinClusterPoints || !detail::PooledSlope(zone_lines, &c.angle))
        continue;
      c.zone = detail::TurnedBox(all, c.angle);
      bool fits = zone_lines.size() == 1 ? detail::Acceptable(c.zone, W)
                                          : detail::ZoneAcceptable(c.zone, W);
      // A line too thin for a zone alone may be one whose partner the page
      // text's removal took with the page line beside it: it is looked for
      // among all the points.
      std::vector<vl::pnt2<int>> partner;
      bool partner_above = false;
      if (!fits && whole != nullptr && zone_lines.size() == 1 && !zone.cut &&
          c.zone.width >= 25 * int64_t{c.zone.height} &&
          detail::FindPartnerLine(zone_lines[0], c.angle, *whole, &partner, &partner_above)) {
        zone_lines.insert(partner_above ? zone_lines.begin() : zone_lines.end(), partner);
        all.insert(all.end(), partner.begin(), partner.end());
        if (!detail::PooledSlope(zone_lines, &c.angle)) continue;
        c.zone = detail::TurnedBox(all, c.angle);
        fits = detail::ZoneAcceptable(c.zone, W);
      }
      if (!fits) continue;
      // A stack the line search joined into one line (tightly spaced lines
      // seen at a slant) is warped from its edges' fits alike.
      c.keystoned = detail::KeystoneQuad(
          zone_lines.size() == 1 ? detail::EdgeLines(zone_lines[0], c.angle) : zone_lines,
          c.angle, c.zone, &c.quad);
      c.zone = detail::Grown(c.zone);
      c.clear_zone = detail::GrowTowardEmptyRows(c.zone, c.angle, points);
      // Two or three stacked lines alone are what a zone looks like; a
      // single line (or lines the tree joined) may be any printed text, and
      // lines cut from a taller stack most likely are.
      ranked.rank = zone.cut ? 3 : zone_lines.size() > 1 ? 0 : 1;
      ranked.misfit = detail::ZoneMisfit(zone_lines, c.angle, W);
      accepted.push_back(ranked);
      // Two lines that look like a zone may be three: the line search may
      // have spent its passes on printed text and missed one. The zone with
      // that line too comes after the zones found whole.
      std::vector<vl::pnt2<int>> third;
      bool above = false;
      if (zone_lines.size() != 2 || zone.cut || ranked.misfit != 0 ||
          !detail::FindThirdLine(zone_lines, c.angle, used, &third, &above))
        continue;
      zone_lines.insert(above ? zone_lines.begin() : zone_lines.end(), std::move(third));
      all.clear();
      for (const std::vector<vl::pnt2<int>>& line : zone_lines)
        all.insert(all.end(), line.begin(), line.end());
      RankedCandidate grown;
      ZoneCandidate& g = grown.candidate;
      if (!detail::PooledSlope(zone_lines, &g.angle)) continue;
      g.zone = detail::TurnedBox(all, g.angle);
      if (!detail::ZoneAcceptable(g.zone, W)) continue;
      g.keystoned = detail::KeystoneQuad(zone_lines, g.angle, g.zone, &g.quad);
      g.zone = detail::Grown(g.zone);
      g.clear_zone = detail::GrowTowardEmptyRows(g.zone, g.angle, points);
      grown.rank = 2;
      grown.misfit = ranked.misfit;
      accepted.push_back(grown);
    }
    std::stable_sort(accepted.begin(), accepted.end(),
                     [](const RankedCandidate& a, const RankedCandidate& b) {
                       if (a.rank != b.rank) return a.rank < b.rank;
                       if (a.misfit != b.misfit) return a.misfit < b.misfit;
                       return a.candidate.zone.y > b.candidate.zone.y;
                     });
    return accepted;
  };

  // On a printed page the strongest lines are the page's, and their bands
  // reach over the lines beside them, the zone's among them. The search
  // starts again without the points of the page's text lines, and its
  // candidates come first; those of the whole picture follow, as a zone
  // the page's text lay close to may be cut better there.
  std::vector<RankedCandidate> accepted;
  if (detail::IsPrintedPage(map_lines, spanning, W, H)) {
    std::vector<MapLine> page_lines;
    for (size_t k = 0; k < map_lines.size(); ++k)
      if (spanning[k] && (page_lines.empty() || detail::Parallel(page_lines.front(), map_lines[k])))
        page_lines.push_back(map_lines[k]);
    const std::vector<vl::pnt2<int>> off_page =
        detail::WithoutPageText(points, page_lines, W, H);
    const std::vector<MapLine> whole_lines = std::move(map_lines);
    const std::vector<detail::LineBand> whole_bands = std::move(bands);
    status = draw_map(off_page);
    if (status != NO_ERRORS) return status;
    map_lines.clear();
    bands.clear();
    status = find_lines();
    if (status != NO_ERRORS) return status;
    accepted = zone_candidates(off_page, map_lines, bands, &points);
    for (const RankedCandidate& c : zone_candidates(points, whole_lines, whole_bands, nullptr))
      accepted.push_back(c);
  } else {
    accepted = zone_candidates(points, map_lines, bands, nullptr);
  }
  // The page's search and the whole picture's often find the same zone: a
  // second copy would be cut and read exactly as the first, and take the
  // place of another candidate.
  const auto same = [](const ZoneCandidate& a, const ZoneCandidate& b) {
    return a.zone == b.zone && a.angle == b.angle && a.keystoned == b.keystoned &&
           (!a.keystoned || a.quad == b.quad) && a.clear_zone == b.clear_zone;
  };
  for (const RankedCandidate& ranked : accepted) {
    const ZoneCandidate& c = ranked.candidate;
    if (std::fabs(c.angle) > detail::kMaxSlant) continue;
    if (std::any_of(candidates.begin(), candidates.end(),
                    [&](const ZoneCandidate& k) { return same(k, c); }))
      continue;
    candidates.push_back(c);
    if (!c.keystoned) candidates.back().quad = vl::quad2<double>();
  }
  return NO_ERRORS;
}

namespace detail {

std::vector<vl::pnt2<int>> SpreadPoints(const std::vector<vl::pnt2<int>>& points,
                                        const std::vector<double>& scores, int W, int H,
                                        size_t budget) {
  const int cell = std::max(kMinSpreadCell, W / kSpreadCellsAcross);
  const int64_t columns = (int64_t{W} + cell - 1) / cell, rows = (int64_t{H} + cell - 1) / cell;
  std::vector<size_t> order(points.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  // Each point's rank among the stronger points of its cell; the rank
  // orders first, the strength within one rank.
  std::vector<int> taken(static_cast<size_t>(std::max<int64_t>(1, columns * rows)), 0);
  std::vector<int> rank(points.size(), 0);
  for (size_t k : order) {
    const int64_t cx = std::min<int64_t>(std::max(points[k].x, 0) / cell, columns - 1);
    const int64_t cy = std::min<int64_t>(std::max(points[k].y, 0) / cell, rows - 1);
    rank[k] = taken[static_cast<size_t>(cy * columns + cx)]++;
  }
  // Points far weaker than the picture's strong corners (JPEG noise, paper
  // texture) come after all the others, however empty their cells.
  if (order.size() > kStrongPoints) {
    const double floor = kWeakFraction * scores[order[kStrongPoints]];
    const int after = static_cast<int>(points.size());
    for (size_t k = 0; k < rank.size(); ++k)
      if (scores[k] < floor) rank[k] += after;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return rank[a] < rank[b]; });
  if (order.size() > budget) order.resize(budget);
  std::vector<vl::pnt2<int>> out;
  out.reserve(order.size());
  for (size_t k : order) out.push_back(points[k]);
  return out;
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
  if (width > 6 * height) {
    const double d = width / 6.0 - height;
    y = TruncToInt32(y - d / 2);
    height = TruncToInt32(height + d);
  }
  if (y < 0) y = 0;
  if (y + height > turned_height) y = turned_height - height;
  return vl::rect2<int>(x, y, width, height);
}

}  // namespace detail

RaxErr AnywhereMrzDetector::Detect(const RaxImg* image, AnywhereDetection& detection,
                                   bool stretch) {
  return Search(image, detection, stretch ? SearchMode::kStretched : SearchMode::kAsIs);
}

RaxErr AnywhereMrzDetector::DetectAtOwnSize(const RaxImg* image, AnywhereDetection& detection) {
  if (extractor_ && detail::DetectorInputValid(image) &&
      detail::DetectorImageWidth(image->width) <= image->width) {
    // Searched at its own size (or reduced) by Detect: nothing new to find.
    last_ = AnywhereDetection();
    detection = last_;
    return NO_ERRORS;
  }
  return Search(image, detection, SearchMode::kOwnSize);
}

RaxErr AnywhereMrzDetector::Search(const RaxImg* image, AnywhereDetection& detection,
                                   SearchMode mode) {
  if (!extractor_) return BAD_STATE;
  RaxErr status = detail::PrepareDetectorImage(image, &reduced_, &grey_);
  if (status != NO_ERRORS) return status;
  const RaxImg& reduced = reduced_;

  // The key points of the detection image, spread over it, and the
  // candidates they give.
  std::vector<vl::pnt2<int>> points;
  AnywhereDetection output;
  size_t found_count = 0;
  const auto search = [&](const RaxImg* from) -> RaxErr {
    std::vector<features::KeyPoint> found;
    const int extracted = extractor_->extractKeyPoints(from, found);
    if (extracted < 0) return static_cast<RaxErr>(extracted);
    found_count = found.size();
    std::vector<vl::pnt2<int>> all;
    std::vector<double> scores;
    all.reserve(found.size());
    scores.reserve(found.size());
    // Points of a search at the picture's own size go to the pixel of the
    // detection image whose centre matches theirs.
    const double fx = static_cast<double>(reduced.width) / from->width;
    const double fy = static_cast<double>(reduced.height) / from->height;
    for (const features::KeyPoint& k : found) {
      all.emplace_back(std::min(reduced.width - 1, detail::RoundToInt32((k.x + 0.5) * fx - 0.5)),
                       std::min(reduced.height - 1, detail::RoundToInt32((k.y + 0.5) * fy - 0.5)));
      scores.push_back(k.score);
    }
    points = detail::SpreadPoints(all, scores, reduced.width, reduced.height, detail::kPointBudget);
    return FindCandidates(points, reduced.width, reduced.height, output.candidates);
  };
  if (mode == SearchMode::kOwnSize) {
    // An enlarged picture's edges are spread over more pixels, and the
    // corner response falls with the fourth power of the enlargement: a
    // small picture of blurred or faded glyphs (a zone cut out by hand, a
    // card photographed from afar) may give no zone, or one cut short or a
    // line short, however its contrast is stretched. At its own size its
    // corners stand out as a larger picture's do. (DetectAtOwnSize comes
    // here only with a picture that was enlarged.)
    const RaxImg* own = image->channels == 1 ? image : &grey_;
    status = search(own);
    if (status == NO_ERRORS && output.candidates.empty()) {
      status = detail::StretchDetectorContrast(own, &stretched_);
      if (status == NO_ERRORS) status = search(&stretched_);
    }
    if (status != NO_ERRORS) return status;
  } else {
    const bool stretch = mode == SearchMode::kStretched;
    if (!stretch) {
      status = search(&reduced);
      if (status != NO_ERRORS) return status;
    }
    // Too few corners: the picture may be blurred or faded, and with its
    // contrast stretched the corners of its glyphs stand out of the paper.
    // (The few corners found may give a zone, but one cut short or slanted
    // wrongly.)
    if (stretch || found_count < detail::kFewPoints) {
      status = detail::StretchDetectorContrast(&reduced, &stretched_);
      if (status == NO_ERRORS) status = search(&stretched_);
      if (status != NO_ERRORS) return status;
      output.stretched = true;
    }
  }

  const double s = static_cast<double>(image->width) / reduced.width;
  for (ZoneCandidate& c : output.candidates) {
    c.zone = detail::RegionInInput(c.zone, c.angle, image->width, image->height, s);
    c.clear_zone = detail::RegionInInput(c.clear_zone, c.angle, image->width, image->height, s);
    for (vl::pnt2<double>& p : c.quad.points) p = vl::pnt2<double>(p.x * s, p.y * s);
  }
  output.key_points = std::move(points);
  last_ = output;
  detection = std::move(output);
  return NO_ERRORS;
}

}  // namespace MRZCORE
