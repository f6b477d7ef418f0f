// The pieces of text lines: the key points near the map's lines, joined in
// the clusters of their spanning tree, and each cluster cut at its empty
// rows into the lines it holds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "foundation/rounding.h"
#include "image/core/detail/vector_level.h"
#include "mrz/engine/detail/anywhere_steps.h"

namespace MRZCORE {
namespace detail {

using vl::utils::RoundToInt32;
using vl::utils::TruncToInt32;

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
  // A run less than a kEdgeRunShare-th as high as a gap beside it is the
  // top or bottom edge of a line of glyphs, whose middles hold few corners:
  // it joins the run across that gap, the thinnest run against its gap
  // first. (Lines of a zone set wide apart, or a zone above a line of page
  // text, are less high than their gap by a third at most.) But a run nearer
  // to a run on its other side that is lower than the gap (the other edge of
  // its glyphs) does not cross the gap to a run at least a kEdgeRunShare-th
  // as high as the gap (a line of its own): the bottom edge of a line's first glyph (an I,
  // its stem bare of corners), which the tree joined to the glyph below
  // it, would go with that glyph and leave its line twice as high as the
  // zone's others, too high to stack with them.
  const auto height = [&](size_t k) { return runs[k].second - runs[k].first + 1; };
  const auto gap_after = [&](size_t k) { return runs[k + 1].first - runs[k].second - 1; };
  for (;;) {
    size_t join = runs.size();
    double thinnest = 1.0 / kEdgeRunShare;
    for (size_t k = 0; k + 1 < runs.size(); ++k) {
      const int gap = gap_after(k);
      const bool paired_above = k > 0 && gap_after(k - 1) < gap && height(k - 1) < gap;
      const bool paired_below =
          k + 2 < runs.size() && gap_after(k + 1) < gap && height(k + 2) < gap;
      int thin = std::numeric_limits<int>::max();
      if (!paired_above || kEdgeRunShare * height(k + 1) < gap) thin = height(k);
      if (!paired_below || kEdgeRunShare * height(k) < gap) thin = std::min(thin, height(k + 1));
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
  const int steps = static_cast<int>(reach / kLevelStep);
  if (points.size() < 2) return angle;
  std::vector<int> rows(points.size()), count;
  double best = angle;
  int64_t sharpest = -1;
  // From `angle` outwards, so that a tie keeps the angle nearest to it.
  for (int k = 0; k <= 2 * steps; ++k) {
    const double a = angle + kLevelStep * (k % 2 == 1 ? (k + 1) / 2 : -(k / 2));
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

namespace {

struct TreeRecord {
  int32_t node = -1;
  int32_t parent = -1;
  int64_t length = std::numeric_limits<int64_t>::max();  // squared
};

// One round of the tree's growth over the `m` nodes not yet taken (kept
// packed): their distances to the tree are updated from the node `h` at
// (tx, ty) just taken, and the nearest is returned, the lowest index among
// equals (the node a sweep in index order would pick). Both sweeps are
// branch-free so that they run on vector lanes.
template <typename Length>
__attribute__((always_inline)) inline int32_t NearestOpenNode(const Length* x, const Length* y,
                                                              Length* length, int32_t* parent,
                                                              const int32_t* id, size_t m,
                                                              Length tx, Length ty, int32_t h) {
  Length nearest = std::numeric_limits<Length>::max();
  for (size_t k = 0; k < m; ++k) {
    const Length dx = x[k] - tx, dy = y[k] - ty;
    const Length d = dx * dx + dy * dy;
    const bool closer = length[k] > d;
    length[k] = closer ? d : length[k];
    parent[k] = closer ? h : parent[k];
    nearest = std::min(nearest, length[k]);
  }
  const int32_t none = std::numeric_limits<int32_t>::max();
  int32_t first = none;
  for (size_t k = 0; k < m; ++k) first = std::min(first, length[k] == nearest ? id[k] : none);
  return first;
}

template <typename Length>
int32_t NearestOpenNodeBaseline(const Length* x, const Length* y, Length* length, int32_t* parent,
                                const int32_t* id, size_t m, Length tx, Length ty, int32_t h) {
  return NearestOpenNode(x, y, length, parent, id, m, tx, ty, h);
}

#if defined(__x86_64__) && !defined(ZV_SCALAR_ONLY)
template <typename Length>
__attribute__((target("avx2"))) int32_t NearestOpenNodeAvx2(const Length* x, const Length* y,
                                                            Length* length, int32_t* parent,
                                                            const int32_t* id, size_t m,
                                                            Length tx, Length ty, int32_t h) {
  return NearestOpenNode(x, y, length, parent, id, m, tx, ty, h);
}
#endif

// Prim's minimum spanning tree with the distances computed when needed, so
// that dense key points cost memory linear in their number. The nodes not
// yet taken are kept packed, so each round sweeps only them. Squared
// integer distances order the edges exactly as their lengths do; `Length`
// is 32 bits where the coordinates allow it, so that the sweeps run on
// twice as many lanes.
template <typename Length>
void SpanningTreeOf(const std::vector<vl::pnt2<int>>& points, std::vector<TreeRecord>& records) {
  const size_t n = points.size();
  records.assign(n, TreeRecord{});
  records[0] = TreeRecord{0, -1, 0};
  const size_t open = n - 1;
  std::vector<int32_t> id(open), parent(open, 0);
  std::vector<Length> x(open), y(open), length(open, std::numeric_limits<Length>::max());
  for (size_t k = 0; k < open; ++k) {
    id[k] = static_cast<int32_t>(k + 1);
    x[k] = points[k + 1].x;
    y[k] = points[k + 1].y;
  }
  auto nearest = &NearestOpenNodeBaseline<Length>;
#if defined(__x86_64__) && !defined(ZV_SCALAR_ONLY)
  if (rax::MachineVectorLevel() >= rax::kVectorAvx2) nearest = &NearestOpenNodeAvx2<Length>;
#endif
  int32_t h = 0;
  for (size_t m = open; m > 0; --m) {
    const vl::pnt2<int>& taken = points[static_cast<size_t>(h)];
    const int32_t first = nearest(x.data(), y.data(), length.data(), parent.data(), id.data(), m,
                                  taken.x, taken.y, h);
    size_t at = 0;
    while (id[at] != first) ++at;
    records[static_cast<size_t>(first)] = TreeRecord{first, parent[at], int64_t{length[at]}};
    h = first;
    // The last open node takes the place of the one taken.
    id[at] = id[m - 1], parent[at] = parent[m - 1];
    x[at] = x[m - 1], y[at] = y[m - 1], length[at] = length[m - 1];
  }
}

void SpanningTree(const std::vector<vl::pnt2<int>>& points, std::vector<TreeRecord>& records) {
  // Squared distances of coordinates in [0, 32767] add up to less than 2^31.
  const bool small = std::all_of(points.begin(), points.end(), [](const vl::pnt2<int>& p) {
    return p.x >= 0 && p.y >= 0 && p.x < 32768 && p.y < 32768;
  });
  if (small)
    SpanningTreeOf<int32_t>(points, records);
  else
    SpanningTreeOf<int64_t>(points, records);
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
        (levelled.size() > 2 ||
         kLevelPartShare * std::min(levelled[0].size(), levelled[1].size()) >=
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
  if (n < kThresholdEdge) return {};
  std::vector<TreeRecord> records;
  SpanningTree(points, records);
  std::stable_sort(records.begin(), records.end(),
                   [](const TreeRecord& a, const TreeRecord& b) { return a.length < b.length; });
  const int64_t longest_join = static_cast<int64_t>(kMaxJoinLength * kMaxJoinLength);
  const int64_t t = std::min(longest_join, records[n - kThresholdEdge].length);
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
  std::vector<char> seen(n, 0);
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

std::vector<vl::pnt2<int>> PointsNearLines(const std::vector<vl::pnt2<int>>& points,
                                           const MapLines& found, int W, int H) {
  const int size = kPointMapSize;
  std::vector<MapLine> lines;
  for (const MapLine& line : found.lines) lines.push_back(InDetectionPixels(line, W, H));
  // A point takes part when near one of the lines, or inside the rows its
  // text line covers (the line may run along the top or bottom of high
  // text), however few: the pass that found the line erased them from
  // the map, so no later line takes a point there. On a tall picture a
  // map row spans several pixels, and a zone's second line set close
  // under the first is erased with it though not near its line.
  std::vector<vl::pnt2<int>> near;
  for (const vl::pnt2<int>& p : points) {
    const int column = std::min(RoundToInt32(p.x * double(size) / W), size - 1);
    const int row = std::min(RoundToInt32(p.y * double(size) / H), size - 1);
    for (size_t k = 0; k < lines.size(); ++k) {
      const MapLine& l = lines[k];
      const int offset = row - LineRowAt(found.lines[k], column);
      const LineBand& band = found.bands[k];
      if (offset >= -band.text_above && offset <= band.text_below) {
        near.push_back(p);
        break;
      }
      const double dx = double(l.x0) - l.x1, dy = double(l.y0) - l.y1;
      const double length = std::sqrt(dx * dx + dy * dy);
      if (!(length > 0)) continue;
      const double cross = (double(l.y0) - p.y) * dx - dy * (double(l.x0) - p.x);
      if (std::fabs(cross) / length < kLineDistance) {
        near.push_back(p);
        break;
      }
    }
  }
  return near;
}

double FrameAngle(const MapLine& strongest, int W, int H) {
  const MapLine line = InDetectionPixels(strongest, W, H);
  return std::atan2(static_cast<double>(line.y1) - line.y0,
                    std::max(1.0, static_cast<double>(line.x1) - line.x0));
}

LinePieces CutIntoPieces(const std::vector<vl::pnt2<int>>& near, double frame) {
  LinePieces out;
  for (const std::vector<size_t>& cluster : Clusters(near)) {
    if (cluster.size() < kMinPiecePoints) continue;
    std::vector<vl::pnt2<int>> piece;
    for (size_t k : cluster) piece.push_back(near[k]);
    // A piece may hold several lines the tree joined (closely set lines of
    // large text, or the lines of a zone): it is cut at its empty rows, at
    // its own slant where the frame's leaves its lines' rows overlapping.
    const vl::rect2<int> box = TurnedBox(piece, frame);
    if (box.height < kMinSplitHeight) {
      out.boxes.push_back(box);
      out.points.push_back(std::move(piece));
      continue;
    }
    for (LevelledPart& part : CutAtEmptyRows(piece, frame)) {
      // As high as the part is at its own slant, about where it lies in
      // the common frame: a slanted line is no taller than a level one.
      const vl::rect2<int> at = TurnedBox(part.points, frame);
      const vl::rect2<int> own = TurnedBox(part.points, part.angle);
      out.boxes.push_back(vl::rect2<int>(at.x + (at.width - own.width) / 2,
                                         at.y + (at.height - own.height) / 2, own.width,
                                         own.height));
      out.points.push_back(std::move(part.points));
    }
  }
  return out;
}

}  // namespace detail
}  // namespace MRZCORE
