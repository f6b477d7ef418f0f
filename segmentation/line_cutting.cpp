// Character cutting of the text band: splitting into segments, the cut
// correction and the fitting of boxes to their ink.
#include "segmentation/line_cutting.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <utility>

#include "image/convert/convert_type.h"
#include "image/filter/filter.h"
#include "image/morph/morph.h"
#include "image/pixel/pixel.h"
#include "image/resample/resample.h"
#include "segmentation/common_line_segmentator.h"
#include "segmentation/detail/line_pixels.h"

namespace vl {
namespace linesgm {
namespace {

using detail::ColumnHasDark;
using detail::IsDarkPixel;
using detail::RowHasDark;

// Code points tested with IsNonOcr: space, double quote and full stop.
constexpr uint16_t kSpace = 32;
constexpr uint16_t kDoubleQuote = 34;
constexpr uint16_t kDot = 46;

// Row y of the box inked: a dark pixel in one of its inner columns.
bool IsInkedRow(const RaxImg* image, const vl::rect2<int>& box, int y, int threshold) {
  return RowHasDark(image, y, box.x + 1, box.x + box.width - 1, threshold);
}

}  // namespace

// ---- profiles ------------------------------------------------------------------

ColumnMinima ComputeColumnMinima(const RaxImg* band) {
  // Holds each column's darkest value, plus a last entry that stays 255, so a bright column always
  // follows the band. A band with no rows leaves every entry at 255.
  ColumnMinima minima(static_cast<size_t>(band->width) + 1, 255);
  for (int y = 0; y < band->height; ++y) {
    const uint8_t* row = detail::LineRow(band, y);
    for (int x = 0; x < band->width; ++x) minima[x] = std::min(minima[x], row[x]);
  }
  return minima;
}

// The band is converted to floats and resampled into a one-row image over g's buffer, then scaled
// from 0..255 to 0..1 and smoothed with sigma 0.5.
std::vector<float> ComputeColumnBrightness(const RaxImg* band) {
  std::vector<float> g(static_cast<size_t>(std::max(band->width, 0)), 0.0f);
  if (g.empty()) return g;
  // Statuses deliberately unchecked: a band the library refuses leaves its
  // profile as far as the calls got (zeros at the start).
  RaxImg real{};
  RaxImgGuard real_guard(&real);
  CloneRetypedRaxImagePrototype(&real, band, TYP_REAL32);
  ConvertImageType(&real, band);
  RaxImg row{};
  WrapSolidBufferWithRaxImage(&row, g.data(), static_cast<int>(g.size()), 1, 1, TYP_REAL32);
  ScaleImage(&row, &real, QO_PIXEL);
  LinTransformImage(&row, &row, 1.0 / 255.0, 0.0);
  GaussFilterImage(&row, &row, 0.5, 0, BO_VOID);
  return g;
}

// ---- splitting -----------------------------------------------------------------

int32_t CommonLineSegmentator::GetWidthClass(int width, int H) const {
  const double f0 = settings_.font_depth[0];
  const double f1 = settings_.font_depth[1];
  const double k = settings_.field_type == FIELD_TYPE_NAME ? 1.7 : 1.5;
  if (f0 * H > width) return WIDTH_NARROW;
  if (width > k * f1 * H) return WIDTH_TOO_WIDE;
  if (width > f1 * H) return WIDTH_WIDE;
  return WIDTH_NORMAL;
}

void CommonLineSegmentator::SplitByColumnMinima(std::vector<CutSegment>& segments,
                                                const RaxImg* band, int threshold) const {
  const ColumnMinima minima = ComputeColumnMinima(band);
  segments = SplitAtGaps(CutSegment{0, band->width, 0.0, 0.0}, band, minima, threshold);
}

// c is the brightest column minimum inside the segment, less a margin of H / 10 on each side. A
// split segment becomes the runs of columns whose minimum is at most min(threshold, c) - 1, and
// the brighter columns between runs belong to no piece. The column holding c is always left out,
// so each piece is narrower than its parent and the work list ends.
std::vector<CutSegment> CommonLineSegmentator::SplitAtGaps(const CutSegment& segment,
                                                           const RaxImg* band,
                                                           const ColumnMinima& minima,
                                                           int threshold) const {
  const int H = band->height;
  const int margin = static_cast<int>(0.1 * H);
  auto minimum = [&](int64_t i) -> int {
    return i >= 0 && i < static_cast<int64_t>(minima.size()) ? minima[size_t(i)] : 255;
  };
  // A work list instead of recursion: a long line may nest deeply. Items
  // are taken from the back, so pieces are pushed right to left and come
  // out in the order the recursion would give them.
  struct Item {
    CutSegment segment;
    bool keep;  // a narrow or normal piece, taken as it is
  };
  std::vector<Item> work{{segment, false}};
  std::vector<CutSegment> out;
  std::vector<CutSegment> pieces;
  while (!work.empty()) {
    const Item item = work.back();
    work.pop_back();
    const CutSegment& s = item.segment;
    if (item.keep) {
      out.push_back(s);
      continue;
    }
    const int64_t inner_begin = int64_t{s.x} + margin;
    const int64_t inner_end = int64_t{s.x} + s.width - margin;
    if (inner_begin >= inner_end) {
      out.push_back(s);
      continue;
    }
    int c = 0;
    for (int64_t i = inner_begin; i < inner_end; ++i) c = std::max(c, minimum(i));
    // No gap bright enough to cut at.
    if (c <= 60 || threshold - c >= 90) {
      out.push_back(s);
      continue;
    }
    // Example: threshold 150 and c = 200 give level 149, so a column joins a piece when its
    // darkest pixel is at most 149.
    const int level = std::min(threshold, c) - 1;
    pieces.clear();
    const int64_t end = int64_t{s.x} + s.width;
    int64_t start = -1;
    for (int64_t i = s.x; i <= end; ++i) {
      if (start < 0) {
        if (i < end && minimum(i) <= level) start = i;
      } else if (i == end || minimum(i) > level) {
        pieces.push_back(CutSegment{static_cast<int32_t>(start), static_cast<int32_t>(i - start),
                                    0.0, 0.0});
        start = -1;
      }
    }
    // Wide and too-wide pieces go back to be split again by the same rule.
    for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) {
      const int32_t cls = GetWidthClass(p->width, H);
      work.push_back(Item{*p, cls == WIDTH_NARROW || cls == WIDTH_NORMAL});
    }
  }
  return out;
}

// Pass 0 splits segments wider than 0.3 H by connected components, and passes 1 to 4 split them by
// profile valleys in modes 0 to 3. Each pass re-examines the previous pass's pieces, and a segment
// that gives no pieces stays.
void CommonLineSegmentator::SplitWideSegments(std::vector<CutSegment>& segments,
                                              const RaxImg* band, int threshold) const {
  const double wide = 0.3 * band->height;
  for (int r = 0; r < 5; ++r) {
    std::vector<CutSegment> next;
    next.reserve(segments.size());
    for (const CutSegment& s : segments) {
      if (!(s.width > wide)) {
        next.push_back(s);
        continue;
      }
      const std::vector<CutSegment> pieces =
          r == 0 ? SplitByComponents(band, s.x, s.width, threshold)
                 : SplitByProfileValleys(s, band, threshold, r - 1);
      if (pieces.empty())
        next.push_back(s);
      else
        next.insert(next.end(), pieces.begin(), pieces.end());
    }
    segments.swap(next);
  }
}

// Flood-fills the dark pixels of the clipped column range with 4-connectivity and records each
// component's column extent. Extents, sorted by start with the wider first, merge only when they
// start before the current segment's last column. Example: with the current segment at x = 10 and
// width 5, a component at 13 joins, but one at 14 opens a new segment.
std::vector<CutSegment> SplitByComponents(const RaxImg* band, int x0, int width, int threshold) {
  const int H = band->height;
  const int lo = std::max(x0, 0);
  const int hi = static_cast<int>(std::min<int64_t>(int64_t{x0} + width, band->width));
  std::vector<CutSegment> out;
  if (lo >= hi || H <= 0) return out;
  const int cols = hi - lo;
  std::vector<uint8_t> visited(static_cast<size_t>(cols) * H, 0);
  auto mark = [&](int x, int y) -> uint8_t& {
    return visited[static_cast<size_t>(y) * cols + (x - lo)];
  };
  struct Extent {
    int x, width;
  };
  std::vector<Extent> components;
  std::deque<std::pair<int, int>> queue;
  static const int kSteps[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
  for (int y = 0; y < H; ++y) {
    for (int x = lo; x < hi; ++x) {
      if (mark(x, y) || !IsDarkPixel(band, x, y, threshold)) continue;
      Extent c{x, 1};
      mark(x, y) = 1;
      queue.emplace_back(x, y);
      while (!queue.empty()) {
        const auto [px, py] = queue.front();
        queue.pop_front();
        for (const auto& step : kSteps) {
          const int nx = px + step[0];
          const int ny = py + step[1];
          if (nx < lo || nx >= hi || ny < 0 || ny >= H) continue;
          if (mark(nx, ny) || !IsDarkPixel(band, nx, ny, threshold)) continue;
          mark(nx, ny) = 1;
          queue.emplace_back(nx, ny);
          const int last = c.x + c.width - 1;
          c.x = std::min(c.x, nx);
          c.width = std::max(last, nx) - c.x + 1;
        }
      }
      components.push_back(c);
    }
  }
  std::stable_sort(components.begin(), components.end(), [](const Extent& a, const Extent& b) {
    return a.x != b.x ? a.x < b.x : a.width > b.width;
  });
  for (const Extent& c : components) {
    if (!out.empty()) {
      CutSegment& cur = out.back();
      // Joined only when it starts before the current one's last column.
      if (c.x < cur.x + cur.width - 1) {
        cur.width = std::max(cur.width, c.x + c.width - cur.x);
        continue;
      }
    }
    out.push_back(CutSegment{c.x, c.width, 0.0, 0.0});
  }
  return out;
}

// Each column gets a value from the ink nearest a reference row. Mode 0 uses the first dark row
// from 0.6 H down. Mode 1 uses H minus the first dark row from 0.4 H up. Mode 2 uses H minus the
// first dark row from the bottom up to 0.6 H. Mode 3 uses the first dark row from the top down to
// 0.4 H. An inkless column gets its mode's fallback. Fewer than three columns give no cut, so the
// result is never empty.
std::vector<CutSegment> SplitByProfileValleys(const CutSegment& segment, const RaxImg* band,
                                              int threshold, int mode) {
  const int H = band->height;
  const int width = segment.width;
  const int r06 = static_cast<int>(0.6 * H);
  const int r04 = static_cast<int>(0.4 * H);
  std::vector<int> p(static_cast<size_t>(std::max(width, 0)));
  for (int k = 0; k < width; ++k) {
    const int x = segment.x + k;
    int value;
    switch (mode) {
      case 0:
        value = H;
        for (int r = r06; r <= H - 1; ++r)
          if (IsDarkPixel(band, x, r, threshold)) {
            value = r;
            break;
          }
        break;
      case 1:
        value = H;
        for (int r = r04; r >= 0; --r)
          if (IsDarkPixel(band, x, r, threshold)) {
            value = H - r;
            break;
          }
        break;
      case 2:
        value = H - r06 + 1;
        for (int r = H - 1; r >= r06; --r)
          if (IsDarkPixel(band, x, r, threshold)) {
            value = H - r;
            break;
          }
        break;
      default:
        value = r04 + 1;
        for (int r = 0; r <= r04; ++r)
          if (IsDarkPixel(band, x, r, threshold)) {
            value = r;
            break;
          }
        break;
    }
    p[size_t(k)] = value;
  }

  std::vector<CutSegment> out{segment};
  int prev = 0;
  int i = 0;
  // At a rise, j is the first later fall and k the column where p last rose before it, so k..j is
  // the top plateau. Example: p = [2, 2, 5, 5, 5, 3] rises at i = 1, giving j = 4, k = 2 and cut c
  // = 3. The next piece starts at segment.x + c.
  while (i < width - 2) {
    if (p[i + 1] > p[i]) {
      int cut_j = -1, cut_k = -1;
      for (int j = i + 1; j < width - 1 && cut_j < 0; ++j) {
        if (!(p[j + 1] < p[j])) continue;
        for (int k = j; k >= 1; --k)
          if (p[k - 1] < p[k]) {
            cut_j = j;
            cut_k = k;
            break;
          }
      }
      if (cut_j >= 0) {
        const int c = (cut_j + cut_k) / 2;
        CutSegment& last = out.back();
        const int old_width = last.width;
        last.width = c - prev + 1;
        const int rest = old_width - c + prev;
        if (rest > 1) out.push_back(CutSegment{last.x + c - prev, rest - 1, 0.0, 0.0});
        prev = c;
        i = cut_j + 1;
        continue;
      }
    }
    ++i;
  }
  return out;
}

// ---- cut correction ------------------------------------------------------------

void CommonLineSegmentator::CorrectHorizontalCuts(std::vector<CutSegment>& segments,
                                                  const RaxImg* band) const {
  if (segments.empty()) return;
  const std::vector<float> g = ComputeColumnBrightness(band);
  const int W = band->width;
  const double space_gap = band->height * settings_.space_depth[0];
  const bool spaces = IsNonOcr(kSpace);
  auto G = [&](int64_t i) -> double {
    return i >= 0 && i < static_cast<int64_t>(g.size()) ? g[size_t(i)] : 0.0;
  };
  auto qualify = [&](CutSegment& s) {
    s.left_quality = G(s.x);
    s.right_quality = G(int64_t{s.x} + s.width - 1);
  };
  auto grow = [&](CutSegment& s, int by) {
    s.width = std::min(W - s.x, s.width + by);
    s.right_quality = G(int64_t{s.x} + s.width - 1);
  };

  std::vector<CutSegment> old = segments;
  std::vector<CutSegment> out;
  out.push_back(old[0]);
  qualify(out.back());

  for (size_t i = 1; i < old.size(); ++i) {
    // The space rule fires once per segment: re-examined after a space, the
    // gap is one column, which on a low band would again count as a space,
    // forever.
    bool space_inserted = false;
    for (;;) {
      const CutSegment s = old[i];
      const CutSegment L = out.back();
      const int gap = s.x - L.width - L.x;
      if (settings_.field_type == FIELD_TYPE_DIGITS) {
        if (spaces && !space_inserted && gap + 1 >= space_gap) {
          space_inserted = true;
          CutSegment space{L.x + L.width - 1, gap, 0.0, 0.0};
          qualify(space);
          out.push_back(space);
          continue;
        }
        out.push_back(s);
        qualify(out.back());
        break;
      }
      // Example: L at x = 20 and s covering columns 23..25 give 26 - 20 = 6, so L widens by s's
      // width, clamped to the band.
      if (s.x + s.width - L.x <= 6) {  // a sliver within reach: join it
        grow(out.back(), s.width);
        break;
      }
      if (s.width <= 4 && i + 1 < old.size()) {  // a narrow piece: share it out
        // L takes the lower half of the width, and the next segment moves left by the rest and
        // widens by it. The piece itself is not emitted.
        const int half = s.width / 2;
        grow(out.back(), half);
        CutSegment& next = old[i + 1];
        next.x -= s.width - half;
        next.width += s.width - half;
        next.left_quality = G(next.x);
        break;
      }
      if (spaces && !space_inserted && gap + 1 >= space_gap) {
        space_inserted = true;
        CutSegment space{L.x + L.width - 1, gap, 0.0, 0.0};
        qualify(space);
        out.push_back(space);
        continue;
      }
      // Example: L = [0, 10) and s.x = 15 give gap 5 and j = 3. L grows to 13 columns and ends on
      // column 12, and s starts at 12, three columns wider, so both share the cut column.
      const int j = (gap + 1) / 2;
      grow(out.back(), j);
      CutSegment moved{s.x + j - gap - 1, s.width + gap + 1 - j, 0.0, 0.0};
      moved.width = std::min(moved.width, W - moved.x);
      qualify(moved);
      out.push_back(moved);
      break;
    }
  }

  if (settings_.field_type != FIELD_TYPE_DIGITS) {
    // Every cut moves onto the brightest of x - 1, x + 1, x - 2, x + 2 when
    // strictly brighter, keeping 5 columns to the previous segment's start
    // and 6 to its own end.
    for (size_t n = 0; n < out.size(); ++n) {
      CutSegment& seg = out[n];
      const int x = seg.x;
      double best = seg.left_quality;
      int h = x;
      const int64_t left_limit = n == 0 ? 0 : int64_t{out[n - 1].x} + 5;
      const int64_t right_limit = int64_t{x} + seg.width - 6;
      for (int candidate : {x - 1, x + 1, x - 2, x + 2}) {
        const bool allowed = candidate < x ? candidate >= left_limit : candidate <= right_limit;
        if (allowed && G(candidate) > best) {
          best = G(candidate);
          h = candidate;
        }
      }
      // The previous segment's end follows the moved cut and takes its brightness as right
      // quality.
      if (n > 0) {
        out[n - 1].width += h - x;
        out[n - 1].right_quality = best;
      }
      seg.width += x - h;
      seg.x = h;
      seg.left_quality = best;
    }
  }

  segments.clear();
  for (const CutSegment& s : out)
    if (s.width > 0) segments.push_back(s);
}

// ---- boxes ---------------------------------------------------------------------

void ExtendBoxVertically(vl::rect2<int>& box, const RaxImg* image, int threshold, bool ascenders,
                         bool descenders) {
  // Looks up to 5 rows above the top for ink. When it finds some, the top climbs through the
  // unbroken inked rows above that row and the search repeats, so blank gaps of up to 4 rows are
  // bridged. Descenders grow only through directly adjoining inked rows.
  if (ascenders) {
    for (;;) {
      int found = -1;
      for (int r = box.y - 1; r >= box.y - 5 && r >= 0; --r)
        if (IsInkedRow(image, box, r, threshold)) {
          found = r;
          break;
        }
      if (found < 0) break;
      while (found > 0 && IsInkedRow(image, box, found - 1, threshold)) --found;
      box.height += box.y - found;
      box.y = found;
    }
  }
  if (descenders) {
    int bottom = box.y + box.height;
    while (bottom < image->height && IsInkedRow(image, box, bottom, threshold)) ++bottom;
    box.height = bottom - box.y;
  }
}

// Blank rows are peeled while the box is taller than H / 4, and blank columns while it is wider
// than H / 3. A side that lost columns gets one blank column back.
void TrimBoxVertically(vl::rect2<int>& box, const RaxImg* image, int H, int threshold, bool main) {
  const vl::rect2<int> before = box;
  const int min_height = H / 4;
  while (box.height > min_height && !IsInkedRow(image, box, box.y, threshold)) {
    ++box.y;
    --box.height;
  }
  while (box.height > min_height && !IsInkedRow(image, box, box.y + box.height - 1, threshold))
    --box.height;

  const int min_width = H / 3;
  auto inked_column = [&](int x) {
    return ColumnHasDark(image, x, box.y, box.y + box.height, threshold);
  };
  const int x_before = box.x;
  while (box.width > min_width && !inked_column(box.x)) {
    ++box.x;
    --box.width;
  }
  if (box.x != x_before) {  // one blank column back
    --box.x;
    ++box.width;
  }
  const int right_before = box.x + box.width;
  while (box.width > min_width && !inked_column(box.x + box.width - 1)) --box.width;
  if (box.x + box.width != right_before) ++box.width;

  // The mono attempt keeps boxes that trimming would halve.
  if (!main && box.height <= before.height / 2) box = before;
}

void CommonLineSegmentator::DropMarginalBoxes(std::vector<CutBox>& boxes, const RaxImg* image,
                                              int H, int threshold) const {
  // Leading boxes no taller than H / 2 are dropped. In a name field, this stops at a box narrower
  // than H / 2 whose top third is not sparse. Unless keep_all holds, trailing boxes not taller
  // than 0.4 H are then dropped.
  const bool name = settings_.field_type == FIELD_TYPE_NAME;
  if (!IsNonOcr(kDoubleQuote)) {
    size_t first = 0;
    while (first < boxes.size() && boxes[first].rect.height <= 0.5 * H) {
      const vl::rect2<int>& r = boxes[first].rect;
      if (name && r.width < 0.5 * H &&
          !IsSparse(image, vl::rect2<int>(r.x, r.y, r.width, std::min(H / 3, r.height)),
                    threshold))
        break;
      ++first;
    }
    boxes.erase(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(first));
  }
  const bool keep_all = (settings_.field_type != FIELD_TYPE_DIGITS && IsNonOcr(kDot)) ||
                        IsNonOcr(kDoubleQuote) || name;
  if (keep_all) return;
  while (!boxes.empty() && !(boxes.back().rect.height > 0.4 * H)) boxes.pop_back();
}

// Example: a 10 by 10 box is sparse with 19 dark pixels (100 > 98.8) but not with 20 (104).
bool IsSparse(const RaxImg* image, const vl::rect2<int>& rect, int threshold) {
  const double area = static_cast<double>(rect.width) * rect.height;
  return area > 5.2 * static_cast<double>(detail::CountDark(image, rect, threshold));
}

// Example: a 10 by 10 box is dense with 60 dark pixels (100.2 > 100) but not with 59 (98.53).
bool IsDense(const RaxImg* image, const vl::rect2<int>& rect, int threshold) {
  const double area = static_cast<double>(rect.width) * rect.height;
  return 1.67 * static_cast<double>(detail::CountDark(image, rect, threshold)) > area;
}

// An empty profile returns untouched. Otherwise the values, shaped as one column of n rows, are
// closed in place, and either library call failing throws std::runtime_error.
void CloseProfile(std::vector<float>& values, int window) {
  if (values.empty()) return;
  RaxImg column{};
  if (WrapSolidBufferWithRaxImage(&column, values.data(), 1, static_cast<int>(values.size()), 1,
                                  TYP_REAL32) < 0)
    throw std::runtime_error("Failed to wrap buffer with RaxImg!");
  if (MorphCloseImage(&column, &column, 0, window, BO_VOID, nullptr) < 0)
    throw std::runtime_error("Failed to apply morphological close operation to RaxImg!");
}

}  // namespace linesgm
}  // namespace vl
