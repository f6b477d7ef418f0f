// The line of a point of a fast Hough transform, in source coordinates.
#include <cmath>
#include <cstdint>

#include "foundation/rounding.h"
#include "image/hough/hough.h"

namespace {

enum Part { kPart315_0, kPart0_45, kPart45_90, kPart90_135, kNoPart };

// round(v / 2), half away from zero, for integers.
int64_t HalfRounded(int64_t v) { return v >= 0 ? (v + 1) / 2 : -((-v + 1) / 2); }

Part FirstPart(int range) {
  switch (range) {
    case ARO_0_45: return kPart0_45;
    case ARO_45_90: case ARO_45_135: return kPart45_90;
    case ARO_90_135: case ARO_CTR_HOR: return kPart90_135;
    case ARO_315_0: case ARO_315_45: case ARO_315_135: case ARO_CTR_VER: return kPart315_0;
    default: return kNoPart;
  }
}

// Edge segments for the clipping.
RaxSegment Edge(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1),
          static_cast<int32_t>(y1)};
}

// Clipping steps: the crossing of the segment with an edge replaces one
// coordinate of one end point.
RaxErr CrossEdge(RaxSegment* s, const RaxSegment& edge, RaxPoint* at) {
  return IntersectSegments(at, s, &edge);
}

}  // namespace

RaxErr IntersectSegments(RaxPoint* point, const RaxSegment* a, const RaxSegment* b) {
  if (!point || !a || !b) return BAD_ARGS;
  if ((a->x0 == a->x1 && a->y0 == a->y1) || (b->x0 == b->x1 && b->y0 == b->y1)) return BAD_ARGS;
  // The line through s evaluated at (x, y): zero on the line, its sign
  // telling the side.
  auto side = [](const RaxSegment* s, double x, double y) {
    const double ax0 = s->x0, ay0 = s->y0, ax1 = s->x1, ay1 = s->y1;
    return (ay0 - ay1) * x + (ax1 - ax0) * y - (ay0 * (ax1 - ax0) + ax0 * (ay0 - ay1));
  };
  const double tb0 = side(a, b->x0, b->y0), tb1 = side(a, b->x1, b->y1);
  const double ta0 = side(b, a->x0, a->y0), ta1 = side(b, a->x1, a->y1);
  if (tb0 == 0 && tb1 == 0 && ta0 == 0 && ta1 == 0) return BAD_ARGS;
  if (tb0 * tb1 > 0 || ta0 * ta1 > 0) return BAD_ARGS;
  if (std::fabs(ta0 - ta1) < 1e-10) return INTERNAL_ERROR;
  const double w = ta0 / (ta0 - ta1);
  point->x = vl::utils::RoundToInt32(a->x0 + w * (double(a->x1) - a->x0));
  point->y = vl::utils::RoundToInt32(a->y0 + w * (double(a->y1) - a->y0));
  return NO_ERRORS;
}

RaxErr HoughPoint2Line(RaxSegment* segment, RaxPoint point, const RaxImg* src, int range,
                       int centred, int flags) {
  if (!segment || !src) return BAD_ARGS;
  const int64_t w = src->width, h = src->height, m = w + h;
  if (point.y < 0 || point.x >= m) return BAD_ARGS;

  // Which part the row falls in; parts share their boundary row, and rows
  // beyond a range's own height are read as rows of the following parts.
  Part part = FirstPart(range);
  if (part == kNoPart) return BAD_ARGS;
  int64_t t = point.y;
  for (;;) {
    const int64_t rows = (part == kPart315_0 || part == kPart0_45) ? h : w;
    if (t <= rows - 1) break;
    t -= rows - 1;
    if (part == kPart90_135) return BAD_ARGS;
    part = static_cast<Part>(part + 1);
  }

  int64_t k = point.x;
  if (centred == 1) {
    int64_t s;
    switch (part) {
      case kPart315_0: s = (2 * h - 1 - t) / 2; break;
      case kPart0_45: s = (h - t) / 2; break;
      case kPart45_90: s = t / 2; break;
      default: s = (w - 1 + t) / 2; break;
    }
    k -= s;
  }
  if (k < 0) k += m;

  // The centred ranges bend the line of their part by half a position per
  // crossed row, so their end point moves and the line may lean either way.
  const bool ctrVer = range == ARO_CTR_VER, ctrHor = range == ARO_CTR_HOR;
  int64_t x0, y0, x1, y1;
  switch (part) {
    case kPart315_0: x0 = k; y0 = 0; x1 = k + h - 1 - t; y1 = h - 1; break;
    case kPart0_45: x0 = k; y0 = 0; x1 = k - t; y1 = h - 1; break;
    case kPart45_90: x0 = 0; y0 = k; x1 = w - 1; y1 = k - (w - 1 - t); break;
    default: x0 = 0; y0 = k; x1 = w - 1; y1 = k + t; break;
  }
  if (ctrVer) x1 -= HalfRounded(y1) % m;
  if (ctrHor) y1 -= HalfRounded(x1) % m;
  // Moves from the first to the last crossed row (column) of a centred
  // line; for the four parts the lean is the part's own.
  const int64_t lean = ctrVer ? x1 - x0 : ctrHor ? y1 - y0 : 0;

  // Whether the line lies wholly in the zero extension.
  bool miss;
  if (ctrVer) miss = lean >= 0 ? (w <= k && x1 <= m - 1) : x1 >= w;
  else if (ctrHor) miss = lean >= 0 ? (h <= k && y1 <= m - 1) : y1 >= h;
  else {
    switch (part) {
      case kPart315_0: miss = w <= k && k - w <= t; break;
      case kPart0_45: miss = k - w >= t; break;
      case kPart45_90: miss = k - h >= w - 1 - t; break;
      default: miss = h <= k && k - h <= w - 1 - t; break;
    }
  }
  const bool whole = (flags & 1) != 0;
  if (miss && !whole) return INTERNAL_ERROR;

  *segment = Edge(x0, y0, x1, y1);
  if (miss) return NO_ERRORS;

  // Which clipping (and wrap-back) rules apply: the part's, or for a
  // centred line leaning against its part's direction, those of the part
  // that leans that way.
  Part rule = part;
  if (ctrVer && lean < 0) rule = kPart0_45;
  if (ctrHor && lean < 0) rule = kPart45_90;

  if (whole) {
    if (rule == kPart315_0 && segment->x1 > m - 1) {
      segment->x0 = static_cast<int32_t>(segment->x0 - m);
      segment->x1 = static_cast<int32_t>(segment->x1 - m);
    }
    if (rule == kPart90_135 && segment->y1 > m - 1) {
      segment->y0 = static_cast<int32_t>(segment->y0 - m);
      segment->y1 = static_cast<int32_t>(segment->y1 - m);
    }
    return NO_ERRORS;
  }

  RaxPoint at{};
  RaxErr rc;
  switch (rule) {
    case kPart315_0:
      if (segment->x1 > m - 1) {
        rc = CrossEdge(segment, Edge(m, 0, m, h - 1), &at);
        if (rc < 0) return rc;
        segment->y0 = at.y;
        segment->x0 = 0;
        segment->x1 = static_cast<int32_t>(segment->x1 - m);
      }
      if (segment->x1 > w - 1) {
        rc = CrossEdge(segment, Edge(w - 1, 0, w - 1, h - 1), &at);
        if (rc < 0) return rc;
        segment->y1 = at.y;
        segment->x1 = static_cast<int32_t>(w - 1);
      }
      break;
    case kPart0_45:
      if (segment->x1 < 0) {
        rc = CrossEdge(segment, Edge(0, 0, 0, h - 1), &at);
        if (rc < 0) return rc;
        segment->y1 = at.y;
        segment->x1 = 0;
      }
      if (segment->x0 > w - 1) {
        rc = CrossEdge(segment, Edge(w - 1, 0, w - 1, h - 1), &at);
        if (rc < 0) return rc;
        segment->y0 = at.y;
        segment->x0 = static_cast<int32_t>(w - 1);
      }
      break;
    case kPart45_90:
      if (segment->y1 < 0) {
        rc = CrossEdge(segment, Edge(0, 0, w - 1, 0), &at);
        if (rc < 0) return rc;
        segment->x1 = at.x;
        segment->y1 = 0;
      }
      if (segment->y0 > h - 1) {
        rc = CrossEdge(segment, Edge(0, h - 1, w - 1, h - 1), &at);
        if (rc < 0) return rc;
        segment->x0 = at.x;
        segment->y0 = static_cast<int32_t>(h - 1);
      }
      break;
    default:
      if (segment->y1 > m - 1) {
        rc = CrossEdge(segment, Edge(0, m, w - 1, m), &at);
        if (rc < 0) return rc;
        segment->x0 = at.x;
        segment->y0 = 0;
        segment->y1 = static_cast<int32_t>(segment->y1 - m);
      }
      if (segment->y1 > h - 1) {
        rc = CrossEdge(segment, Edge(0, h - 1, w - 1, h - 1), &at);
        if (rc < 0) return rc;
        segment->x1 = at.x;
        segment->y1 = static_cast<int32_t>(h - 1);
      }
      break;
  }
  return NO_ERRORS;
}
