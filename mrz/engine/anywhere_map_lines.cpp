// The lines of the point map: the strongest straight lines of key points,
// the rows of text about each, and whether they are the lines of a printed
// page the document lies on.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "foundation/rounding.h"
#include "image/hough/hough.h"
#include "mrz/engine/detail/anywhere_steps.h"
#include "tplfinder/refinder/refinder.h"

namespace MRZCORE {
namespace detail {

using vl::utils::RoundHalfAwayFromZero;
using vl::utils::RoundToInt32;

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

int LineRowAt(const MapLine& line, int x) {
  if (line.x1 == line.x0) return line.y0;
  return RoundToInt32(line.y0 + static_cast<double>(line.y1 - line.y0) * (x - line.x0) /
                                    (line.x1 - line.x0));
}

LineBand MeasureLineBand(const RaxImg* map, const MapLine& line) {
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
  const int floor = std::max(1, peak / kBandFloorShare);
  const auto reach = [&](int direction) {
    int far = 0, gap = 0;
    for (int d = 1; d <= kMaxBandSide; ++d) {
      if (count(direction * d) >= floor) {
        far = d, gap = 0;
      } else if (++gap > kMaxBandGap) {
        break;
      }
    }
    return far;
  };
  LineBand band;
  band.text_above = reach(-1);
  band.text_below = reach(1);
  band.above = std::max(kMinBandSide, band.text_above);
  band.below = std::max(kMinBandSide, band.text_below);
  return band;
}

bool SpansPicture(const MapLine& line, const std::vector<vl::pnt2<int>>& points, int W, int H) {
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
    if (std::abs(row - LineRowAt(line, column)) > kSpanRows) continue;
    lo = std::min(lo, p.x), hi = std::max(hi, p.x), ++n;
  }
  const double margin = kPageTextMargin * W;
  const double start = std::max(first_column * double(W) / size, double(left));
  const double end = std::min((last_column + 1) * double(W) / size, double(right));
  return n >= kMinSpanPoints && lo <= start + margin && hi >= end - margin;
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
  std::vector<uint32_t> filled(static_cast<size_t>(rows), 0), inside(filled);
  std::vector<int> row_of(points.size());
  for (size_t k = 0; k < points.size(); ++k) {
    const int column = std::min(RoundToInt32(points[k].x * double(size) / W), last);
    const int row = std::min(RoundToInt32(points[k].y * double(size) / H), last);
    row_of[k] = std::min(std::max(sheared(column, row), 0), rows - 1);
    filled[row_of[k]] |= 1u << (column * kPageBins / size);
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
      inside[sheared(column, row)] |= 1u << (column * kPageBins / size);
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
    // The first and the last kPageSideBins of the row's bins in the picture.
    uint32_t sides = 0;
    for (int bin = 0, low = 0; bin < kPageBins && low < kPageSideBins; ++bin)
      if (in & (1u << bin)) sides |= 1u << bin, ++low;
    for (int bin = kPageBins - 1, high = 0; bin >= 0 && high < kPageSideBins; --bin)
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
  return std::abs(rise_a - rise_b) <= kMaxRiseApart;
}

bool IsPrintedPage(const std::vector<MapLine>& lines, const std::vector<char>& spanning, int W,
                   int H) {
  if (kPageMaxAspect * H <= W) return false;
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

RaxErr FindMapLines(const std::vector<vl::pnt2<int>>& points, int W, int H, RaxImg* map,
                    RaxImg* accumulator, MapLines* found) {
  const int size = kPointMapSize;
  const uint8_t zero = 0;
  RaxErr status = KeepOrAllocateRaxImage(map, size, size, 1, TYP_UINT8);
  if (status != NO_ERRORS) return status;
  // One 16-bit image holds both views; a line of 200 points of 255 sums to
  // 51 000, so the sums never saturate.
  RaxImg mirrored{}, plain{};
  status = KeepOrAllocateRaxImage(accumulator, size, 2 * size, 1, TYP_UINT16);
  if (status == NO_ERRORS) status = GetRaxImageRegion(&mirrored, accumulator, 0, 0, size, size);
  if (status == NO_ERRORS) status = GetRaxImageRegion(&plain, accumulator, 0, size, size, size);
  if (status != NO_ERRORS) return status;

  // The points on a coarse square map, where the fast Hough transform finds
  // the strongest lines whatever the picture's size.
  status = FillRaxImage(map, &zero);
  if (status != NO_ERRORS) return status;
  for (const vl::pnt2<int>& p : points) {
    const int column = std::min(RoundToInt32(p.x * double(size) / W), size - 1);
    const int row = std::min(RoundToInt32(p.y * double(size) / H), size - 1);
    if (column >= 0 && row >= 0) map->pScan0[int64_t{row} * map->stride + column] = 255;
  }

  // The strongest lines, each pass blanking the text line of the one
  // before, as high as its points reach.
  found->lines.clear();
  found->bands.clear();
  for (int pass = 0; pass < kLinePasses; ++pass) {
    if (pass > 0) EraseLineFromMap(map, found->lines.back(), found->bands.back());
    MapLine line;
    status = FindMapLine(map, &mirrored, &plain, &line);
    if (status != NO_ERRORS) return status;
    found->bands.push_back(MeasureLineBand(map, line));
    found->lines.push_back(line);
  }
  return NO_ERRORS;
}

std::vector<MapLine> PageLines(const std::vector<MapLine>& lines,
                               const std::vector<vl::pnt2<int>>& points, int W, int H) {
  std::vector<char> spanning;
  for (const MapLine& line : lines) spanning.push_back(SpansPicture(line, points, W, H) ? 1 : 0);
  std::vector<MapLine> page;
  if (!IsPrintedPage(lines, spanning, W, H)) return page;
  for (size_t k = 0; k < lines.size(); ++k)
    if (spanning[k] && (page.empty() || Parallel(page.front(), lines[k]))) page.push_back(lines[k]);
  return page;
}

MapLine InDetectionPixels(const MapLine& line, int W, int H) {
  const int size = kPointMapSize;
  return MapLine{static_cast<int32_t>(int64_t{W} * line.x0 / size),
                 static_cast<int32_t>(int64_t{line.y0} * H / size),
                 static_cast<int32_t>(int64_t{W} * line.x1 / size),
                 static_cast<int32_t>(int64_t{line.y1} * H / size)};
}

}  // namespace detail
}  // namespace MRZCORE
