// Zone assembly: the pieces of text lines joined into lines, the lines
// stacked into zones, and each zone made a candidate when it is shaped as
// one, with the line the search missed beside it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "foundation/rounding.h"
#include "mrz/engine/detail/anywhere_steps.h"

namespace MRZCORE {
namespace detail {

using vl::utils::RoundToInt32;

int ZoneMisfit(const std::vector<std::vector<vl::pnt2<int>>>& lines, double angle, int W) {
  const int margin = std::max(kMinPictureMargin, RoundToInt32(kPictureMargin * W));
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
  if (max_left - min_left > kMaxStartApart * height) ++misfit;
  if (max_width > (1 + kMaxLengthApart) * min_width) ++misfit;
  return misfit;
}

namespace {

// Whether a found line's `box` starts and ends with the line of height `h`
// it should stand beside, which spans `left` to `right`
// (kMaxStartApart, kMaxLengthApart).
bool SpansLine(const vl::rect2<int>& box, int left, int right, double h) {
  return std::abs(box.x - left) <= kMaxStartApart * h &&
         std::abs(box.x + box.width - right) <= kMaxLengthApart * (right - left);
}

// A line searched on both sides is found when it fits on one side alone:
// its points go to `line`, and `above` says which side.
bool OneSide(const bool fits[2], std::vector<vl::pnt2<int>> found[2],
             std::vector<vl::pnt2<int>>* line, bool* above) {
  if (fits[0] == fits[1]) return false;
  *above = fits[0];
  *line = std::move(found[fits[0] ? 0 : 1]);
  return true;
}

}  // namespace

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
  const double start = left - kLineEndSlack * h, end = right + kLineEndSlack * h;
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
      if ((x >= left - kRunOnReach * h && x < start) || (x > end && x <= right + kRunOnReach * h))
        ++beyond;
      else if (x >= start && x <= end)
        in.push_back(p);
    }
    if (in.size() < least / kLinePointShare || beyond > kMaxRunOnPoints) continue;
    if (!SpansLine(TurnedBox(in, angle), left, right, h)) continue;
    fits[side] = true;
    found[side] = std::move(in);
  }
  return OneSide(fits, found, line, above);
}

bool FindPartnerLine(const std::vector<vl::pnt2<int>>& line, double angle,
                     const std::vector<vl::pnt2<int>>& points, std::vector<vl::pnt2<int>>* partner,
                     bool* above) {
  if (line.size() < 2) return false;
  const double c = std::cos(angle), s = std::sin(angle);
  const vl::rect2<int> box = TurnedBox(line, angle);
  const double h = box.height, middle = box.y + h / 2.0;
  const int left = box.x, right = box.x + box.width;
  const double start = left - kLineEndSlack * h, end = right + kLineEndSlack * h;
  const double nearest = kPartnerNearest * h, farthest = kPartnerFarthest * h;
  // The points in reach, turned level.
  std::vector<vl::pnt2<double>> turned;
  std::vector<size_t> index;
  for (size_t k = 0; k < points.size(); ++k) {
    const double x = points[k].x * c + points[k].y * s, y = points[k].y * c - points[k].x * s;
    const double d = std::fabs(y - middle);
    if (d < nearest - h / 2 || d > farthest + h / 2) continue;
    if (x < left - kRunOnReach * h || x > right + kRunOnReach * h) continue;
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
        n += std::fabs(p.y - (middle + sign * d)) <= h / 2 && p.x >= start && p.x <= end;
      if (n > most) most = n, pitch = d;
    }
    if (kLinePointShare * most < line.size()) continue;
    int beyond = 0;
    std::vector<vl::pnt2<int>> in;
    for (size_t k = 0; k < turned.size(); ++k) {
      const vl::pnt2<double>& p = turned[k];
      if (std::fabs(p.y - (middle + sign * pitch)) > h / 2) continue;
      if (p.x < start || p.x > end)
        ++beyond;
      else
        in.push_back(points[index[k]]);
    }
    if (beyond > kMaxRunOnPoints) continue;
    if (!SpansLine(TurnedBox(in, angle), left, right, h)) continue;
    fits[side] = true;
    found[side] = std::move(in);
  }
  return OneSide(fits, found, partner, above);
}

bool ComponentBox(const std::vector<vl::pnt2<int>>& points, ZoneCandidate* candidate) {
  double a = 0;
  if (!PooledSlope({points}, &a)) return false;
  candidate->zone = TurnedBox(points, a);
  candidate->angle = a;
  return true;
}

bool CanMergeCandidates(const vl::rect2<int>& p, const vl::rect2<int>& q) {
  return std::abs(p.width - q.width) <= kMergeLengthApart * std::min(p.width, q.width) &&
         std::abs(p.height - q.height) <= kMergeHeightApart * std::min(p.height, q.height) &&
         std::abs(p.y - q.y) <= kMaxMergeApart * std::max(p.height, q.height);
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

// Whether `part` is at least `percent` % of `whole`, exactly.
bool AtLeastPercent(int part, int whole, int percent) {
  return 100 * int64_t{part} >= percent * int64_t{whole};
}

// Two pieces of one text line: side by side, overlapping vertically.
bool OnOneLine(const vl::rect2<int>& p, const vl::rect2<int>& q) {
  const int overlap = std::min(Bottom(p), Bottom(q)) - std::max(p.y, q.y);
  const int gap = std::max(p.x, q.x) - std::min(Right(p), Right(q));
  const int high = std::max(p.height, q.height), low = std::min(p.height, q.height);
  return AtLeastPercent(overlap, low, kPieceOverlapPercent) &&
         AtLeastPercent(low, high, kPieceHeightPercent) && gap <= kPieceGap * high;
}

bool FarWiderThanHigh(const vl::rect2<int>& r) {
  return r.height > 0 && r.width >= kStackAspect * int64_t{r.height};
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
  return AtLeastPercent(overlap, std::max(upper.width, lower.width), kStackOverlapPercent) &&
         high <= kStackHeightFactor * low && gap <= kMaxStackGap * high;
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
    if (owner[l] != n || line.width < kFillerLineAspect * int64_t{line.height}) continue;
    std::vector<size_t> rows;
    vl::rect2<int> span;
    for (size_t k = 0; k < n; ++k) {
      const vl::rect2<int>& r = lines[k].box;
      if (k == l || owner[k] != n || AtLeastPercent(r.height, line.height, kPieceHeightPercent))
        continue;
      const int overlap = std::min(Bottom(r), Bottom(line)) - std::max(r.y, line.y);
      const int gap = std::max(r.x, line.x) - std::min(Right(r), Right(line));
      if (!AtLeastPercent(overlap, r.height, kFillerOverlapPercent) ||
          gap > kPieceGap * line.height)
        continue;
      span = rows.empty() ? r : UniteRectangles(span, r);
      rows.push_back(k);
    }
    if (rows.size() < 2 || !AtLeastPercent(span.height, line.height, kPieceHeightPercent)) continue;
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
      const size_t begin = end > kMaxZoneLines ? end - kMaxZoneLines : 0;
      ZoneGroup zone;
      zone.cut = order.size() > kMaxZoneLines;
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

namespace {

// A zone of stacked lines: its lines are far wider than high already; the
// whole may be as low as three lines of thirty characters make it.
bool ZoneAcceptable(const vl::rect2<int>& box, int W) {
  if (box.height <= 0) return false;
  const double ratio = static_cast<double>(box.width) / box.height;
  return ratio > kMinStackAspect && ratio < kMaxZoneAspect && kZoneWidthShare * box.width > W;
}

bool Acceptable(const vl::rect2<int>& box, int W) {
  if (box.height <= 0) return false;
  const double ratio = static_cast<double>(box.width) / box.height;
  return ratio > kMinLineAspect && ratio < kMaxZoneAspect && kZoneWidthShare * box.width > W;
}

}  // namespace

std::vector<RankedCandidate> AssembleZones(const LinePieces& pieces,
                                           const std::vector<vl::pnt2<int>>& used, int W,
                                           const std::vector<vl::pnt2<int>>& points,
                                           const std::vector<vl::pnt2<int>>* whole) {
  std::vector<RankedCandidate> accepted;
  // Each zone: its lines' points, one slope pooled over the lines, and the
  // box of all its points turned level by that slope.
  for (const ZoneGroup& zone : GroupLinePieces(pieces.boxes)) {
    std::vector<std::vector<vl::pnt2<int>>> zone_lines;
    std::vector<vl::pnt2<int>> all;
    for (const std::vector<size_t>& line : zone.lines) {
      zone_lines.emplace_back();
      for (size_t k : line) {
        const std::vector<vl::pnt2<int>>& piece = pieces.points[k];
        zone_lines.back().insert(zone_lines.back().end(), piece.begin(), piece.end());
        all.insert(all.end(), piece.begin(), piece.end());
      }
    }
    RankedCandidate ranked;
    ZoneCandidate& c = ranked.candidate;
    if (all.size() <= kMinClusterPoints || !PooledSlope(zone_lines, &c.angle)) continue;
    c.zone = TurnedBox(all, c.angle);
    bool fits = zone_lines.size() == 1 ? Acceptable(c.zone, W) : ZoneAcceptable(c.zone, W);
    // A line too thin for a zone alone may be one whose partner the page
    // text's removal took with the page line beside it: it is looked for
    // among all the points.
    std::vector<vl::pnt2<int>> partner;
    bool partner_above = false;
    if (!fits && whole != nullptr && zone_lines.size() == 1 && !zone.cut &&
        c.zone.width >= kMaxZoneAspect * int64_t{c.zone.height} &&
        FindPartnerLine(zone_lines[0], c.angle, *whole, &partner, &partner_above)) {
      zone_lines.insert(partner_above ? zone_lines.begin() : zone_lines.end(), partner);
      all.insert(all.end(), partner.begin(), partner.end());
      if (!PooledSlope(zone_lines, &c.angle)) continue;
      c.zone = TurnedBox(all, c.angle);
      fits = ZoneAcceptable(c.zone, W);
    }
    if (!fits) continue;
    ShapeZone(zone_lines, points, &c);
    // Two or three stacked lines alone are what a zone looks like; a
    // single line (or lines the tree joined) may be any printed text, and
    // lines cut from a taller stack most likely are.
    ranked.rank = zone.cut ? 3 : zone_lines.size() > 1 ? 0 : 1;
    ranked.misfit = ZoneMisfit(zone_lines, c.angle, W);
    accepted.push_back(ranked);
    // Two lines that look like a zone may be three: the line search may
    // have spent its passes on printed text and missed one. The zone with
    // that line too comes after the zones found whole.
    std::vector<vl::pnt2<int>> third;
    bool above = false;
    if (zone_lines.size() != 2 || zone.cut || ranked.misfit != 0 ||
        !FindThirdLine(zone_lines, c.angle, used, &third, &above))
      continue;
    zone_lines.insert(above ? zone_lines.begin() : zone_lines.end(), std::move(third));
    all.clear();
    for (const std::vector<vl::pnt2<int>>& line : zone_lines)
      all.insert(all.end(), line.begin(), line.end());
    RankedCandidate grown;
    ZoneCandidate& g = grown.candidate;
    if (!PooledSlope(zone_lines, &g.angle)) continue;
    g.zone = TurnedBox(all, g.angle);
    if (!ZoneAcceptable(g.zone, W)) continue;
    ShapeZone(zone_lines, points, &g);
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
}

std::vector<ZoneCandidate> DistinctCandidates(const std::vector<RankedCandidate>& ranked) {
  // The page's search and the whole picture's often find the same zone: a
  // second copy would be cut and read exactly as the first, and take the
  // place of another candidate.
  const auto same = [](const ZoneCandidate& a, const ZoneCandidate& b) {
    return a.zone == b.zone && a.angle == b.angle && a.keystoned == b.keystoned &&
           (!a.keystoned || a.quad == b.quad) && a.clear_zone == b.clear_zone;
  };
  std::vector<ZoneCandidate> candidates;
  for (const RankedCandidate& r : ranked) {
    const ZoneCandidate& c = r.candidate;
    if (std::fabs(c.angle) > kMaxSlant) continue;
    if (std::any_of(candidates.begin(), candidates.end(),
                    [&](const ZoneCandidate& k) { return same(k, c); }))
      continue;
    candidates.push_back(c);
    if (!c.keystoned) candidates.back().quad = vl::quad2<double>();
  }
  return candidates;
}

}  // namespace detail
}  // namespace MRZCORE
