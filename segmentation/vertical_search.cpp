// The vertical search on a prepared zone image: text lines from a row
// profile of dark pixels, field boxes from the column profile of each line,
// and the assignment of the lines, in order, to the configured layout.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "segmentation/vertical_segmentator.h"

namespace vsg {
namespace {

using Assignment = CommonVerticalSegmentator::Assignment;

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::min<int64_t>(
      std::max<int64_t>(v, std::numeric_limits<int32_t>::min()), std::numeric_limits<int32_t>::max()));
}

bool IsGreyBytes(const RaxImg& img) {
  return AssureRaxImageFits(&img, TYP_UINT8, 1) == 0 &&
         (img.pScan0 != nullptr || img.width == 0 || img.height == 0);
}

// The best matches of lines j and later, line j taking layout line k, for
// every pair one call can reach. The match of a pair depends on nothing but
// the pair, so each is worked out once, from the last line upwards, instead
// of once per path that reaches it.
class LayoutTable {
 public:
  struct Cell {
    double score = 0.0;
    Assignment names;  // empty when the score is 0
  };

  // For the call that matches line j0 with layout line k0: the pairs (j, k)
  // with j0 < j < N and k0 + (j - j0) <= k <= j + Lc - N.
  LayoutTable(const CommonVerticalSegmentator& seg, const std::vector<TextLine>& lines, int j0,
              int k0)
      : seg_(seg),
        lines_(lines),
        n_(static_cast<int>(lines.size())),
        lc_(static_cast<int>(seg.layout().size())),
        j0_(j0),
        lo_(k0 - j0),
        hi_(lc_ - n_),
        width_(std::max(hi_ - lo_ + 1, 0)) {
    cells_.resize(static_cast<size_t>(n_ - j0_) * static_cast<size_t>(width_));
    for (int j = n_ - 1; j > j0_; --j)
      for (int k = j + lo_; k <= j + hi_; ++k) At(j, k) = Match(j, k);
  }

  // Line j with layout line k: the last line is scored alone; an earlier
  // line joins the first best continuation with a positive score, and its
  // boxes are named into a copy of that continuation's names.
  Cell Match(int j, int k) const {
    Cell out;
    const LayoutLine& entry = seg_.layout()[static_cast<size_t>(k)];
    if (j == n_ - 1) {
      out.score = seg_.MatchLineToLayout(entry, lines_[static_cast<size_t>(j)], out.names);
      return out;
    }
    const Cell* winner = nullptr;
    for (int next = k + 1; next <= j + 1 + hi_; ++next) {
      const Cell& c = At(j + 1, next);
      if (c.score > (winner ? winner->score : 0.0)) winner = &c;
    }
    if (!winner) return out;
    Assignment names = winner->names;
    const double t = seg_.MatchLineToLayout(entry, lines_[static_cast<size_t>(j)], names);
    out.score = t * winner->score;
    if (out.score != 0.0) out.names = std::move(names);
    return out;
  }

 private:
  Cell& At(int j, int k) {
    return cells_[static_cast<size_t>(j - j0_) * width_ + static_cast<size_t>(k - j - lo_)];
  }
  const Cell& At(int j, int k) const { return const_cast<LayoutTable*>(this)->At(j, k); }

  const CommonVerticalSegmentator& seg_;
  const std::vector<TextLine>& lines_;
  const int n_, lc_, j0_, lo_, hi_, width_;
  std::vector<Cell> cells_;
};

}  // namespace

int CommonVerticalSegmentator::FindLines(const RaxImg& processed, std::vector<TextLine>& lines,
                                         int threshold) const {
  if (!IsGreyBytes(processed)) return BAD_ARGS;
  const int w = processed.width, h = processed.height;
  const uint32_t max_v = static_cast<uint32_t>(search_.max_v_size);
  const uint32_t min_v = static_cast<uint32_t>(search_.min_v_size);
  const uint32_t min_h = static_cast<uint32_t>(search_.min_h_size);
  // A negative right indent would carry the scan past the row's end.
  const int x_begin = std::max(search_.indent_l, 0);
  const int x_end = static_cast<int>(
      std::min<int64_t>(std::max<int64_t>(int64_t{w} - search_.indent_r, 0), w));

  // Row profile: the dark pixels of rows that belong to a line, else 0.
  std::vector<int> profile(static_cast<size_t>(h), 0);
  int edge = -1;  // left edge of the line being followed
  int rows = 0;   // rows followed since the last reset
  for (int y = 0; y < h; ++y) {
    if (edge >= 0) ++rows;
    const uint8_t* row = _GetRaxImageLine(&processed, y);
    bool active = true;
    int count = 0, run = 0, start = -1;
    for (int x = x_begin; x < x_end; ++x) {
      if (active && row[x] <= threshold) {
        ++count;
        ++run;
        continue;
      }
      if (static_cast<uint32_t>(run) > min_h && start < 0) {
        // The first long run marks the row's left edge. When it jumps away
        // from the line's edge after the line has lasted long enough, the
        // row is blanked so that touching lines come apart.
        start = x - run;
        if (edge != -1 && static_cast<uint32_t>(std::abs(edge - start)) > min_h / 2) {
          if (static_cast<uint32_t>(rows) > min_v) {
            active = false;
            count = 0;
            rows = 0;
          } else {
            edge = start;
          }
        }
      } else {
        run = 0;
      }
    }
    if (static_cast<uint32_t>(count) < min_h) {
      rows = 0;
      edge = -1;
    } else {
      // A dark run reaching the end of the scan is measured from the full
      // width, whatever the right indent.
      if (start == -1 && run > 0) start = w - run;
      edge = start;
    }
    profile[static_cast<size_t>(y)] = edge == -1 ? 0 : count;
  }

  // Bands of consecutive line rows.
  uint32_t n = 0;
  for (int y = 0; y < h; ++y) {
    if (static_cast<uint32_t>(profile[static_cast<size_t>(y)]) >= min_h) {
      ++n;
      continue;
    }
    const int rows_in_band = static_cast<int>(n);
    if (n > max_v) {
      const int half = rows_in_band / 2;
      lines.push_back({0.8, {0, y - rows_in_band, w, half}, {}});
      lines.push_back({0.8, {0, y - half, w, half}, {}});
    } else if (n >= min_v) {
      lines.push_back({1.0, {0, y - rows_in_band, w, rows_in_band}, {}});
    }
    n = 0;
  }
  // A band cut by the bottom edge: one row higher, and never split.
  if (min_v <= n && n <= max_v) {
    const int rows_in_band = static_cast<int>(n);
    lines.push_back({0.8, {0, std::max(h - rows_in_band - 1, 0), w, rows_in_band}, {}});
  }
  return NO_ERRORS;
}

int CommonVerticalSegmentator::FindFields(const RaxImg& processed, std::vector<TextLine>& lines,
                                          int threshold) const {
  if (!IsGreyBytes(processed)) return BAD_ARGS;
  const int w_img = processed.width, h_img = processed.height;
  for (const TextLine& line : lines) {
    const vl::rect2<int>& r = line.rect;
    if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 ||
        int64_t{r.x} + r.width > w_img || int64_t{r.y} + r.height > h_img)
      return BAD_ARGS;
  }
  const uint32_t min_h = static_cast<uint32_t>(search_.min_h_size);
  const uint32_t min_gap = static_cast<uint32_t>(search_.min_h_gap);
  const int64_t step_x = search_.step_x, step_y = search_.step_y;

  std::vector<std::vector<FieldData>> boxes_of(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const vl::rect2<int>& r = lines[i].rect;
    // Column profile: the dark pixels of every column within the band.
    std::vector<int> col(static_cast<size_t>(r.width), 0);
    for (int y = r.y; y < r.y + r.height; ++y) {
      const uint8_t* row = _GetRaxImageLine(&processed, y) + r.x;
      for (int c = 0; c < r.width; ++c)
        if (row[c] <= threshold) ++col[static_cast<size_t>(c)];
    }
    // Runs of columns dark in at least half of the rows make boxes; close
    // boxes merge.
    const int half = r.height / 2;
    std::vector<FieldData>& boxes = boxes_of[i];
    int s = -1;
    for (int c = 0; c <= r.width; ++c) {
      const bool in_run = c < r.width && col[static_cast<size_t>(c)] >= half;
      if (in_run && s < 0) s = c;
      if (in_run || s < 0) continue;
      const int e = c;
      if (static_cast<uint32_t>(e - s) >= min_h) {
        if (!boxes.empty() &&
            static_cast<uint32_t>(s - (boxes.back().rect.x + boxes.back().rect.width)) < min_gap) {
          boxes.back().rect.width = e - boxes.back().rect.x;
        } else {
          FieldData box;
          box.confidence = 1.0;
          box.rect = {s, r.y, e - s, r.height};
          boxes.push_back(box);
        }
      }
      s = -1;
    }
  }

  // Growth by the steps, within the neighbouring lines.
  for (size_t i = 0; i < lines.size(); ++i) {
    const int64_t top =
        i == 0 ? 0 : int64_t{lines[i - 1].rect.y} + lines[i - 1].rect.height;
    const int64_t bottom = i + 1 == lines.size() ? h_img : lines[i + 1].rect.y;
    for (FieldData& box : boxes_of[i]) {
      vl::rect2<int>& b = box.rect;
      const int64_t x = b.x - step_x > 0 ? b.x - step_x : 0;
      const int64_t y = std::max<int64_t>(b.y - step_y, top);
      const int64_t width = std::min<int64_t>(b.width + 2 * step_x, w_img - x);
      const int64_t height = std::min<int64_t>(b.height + 2 * step_y, bottom - y);
      b = {ClampToInt32(x), ClampToInt32(y), ClampToInt32(width), ClampToInt32(height)};
    }
    lines[i].fields = std::move(boxes_of[i]);
  }
  return NO_ERRORS;
}

double CommonVerticalSegmentator::MatchLineToLayout(const LayoutLine& entry, const TextLine& line,
                                                    Assignment& out) const {
  const size_t m = entry.objects.size(), n = line.fields.size();
  if (m == 0) return entry.is_optional ? 0.5 : 1.0;
  const size_t mandatory = static_cast<size_t>(
      std::count_if(entry.objects.begin(), entry.objects.end(),
                    [](const LayoutObject& o) { return !o.is_optional; }));
  double score = 0.0;
  if (n == m) {
    for (size_t i = 0; i < m; ++i) out[entry.objects[i].name] = line.fields[i];
    score = 1.0;
  } else if (n == mandatory) {
    size_t box = 0;
    for (const LayoutObject& o : entry.objects)
      if (!o.is_optional) out[o.name] = line.fields[box++];
    score = 1.0;
  }
  if (entry.is_optional) score *= 0.8;
  return score;
}

double CommonVerticalSegmentator::LayoutCompleteness(const Assignment& assignment) const {
  for (const LayoutLine& line : layout_) {
    if (line.is_optional) continue;
    for (const LayoutObject& o : line.objects)
      if (!o.is_optional && assignment.find(o.name) == assignment.end()) return 0.0;
  }
  return 1.0;
}

double CommonVerticalSegmentator::MatchLines(const std::vector<TextLine>& lines, int j, int k,
                                             Assignment& out) const {
  const int n = static_cast<int>(lines.size()), lc = static_cast<int>(layout_.size());
  if (j < 0 || j >= n || k < 0 || k >= lc) return 0.0;
  if (j == n - 1) return MatchLineToLayout(layout_[static_cast<size_t>(k)], lines.back(), out);
  const LayoutTable table(*this, lines, j, k);
  LayoutTable::Cell cell = table.Match(j, k);
  // Names found for later lines do not replace what out holds.
  if (cell.score != 0.0) out.insert(cell.names.begin(), cell.names.end());
  return cell.score;
}

double CommonVerticalSegmentator::AssignLayout(const std::vector<TextLine>& lines) {
  const int n = static_cast<int>(lines.size()), lc = static_cast<int>(layout_.size());
  const int optional = static_cast<int>(std::count_if(
      layout_.begin(), layout_.end(), [](const LayoutLine& l) { return l.is_optional; }));
  // Without lines nothing can be placed, even when every layout line may be
  // missing.
  if (n == 0 || n > lc || lc - optional > n) return 0.0;

  const LayoutTable table(*this, lines, 0, 0);
  double best = 0.0;
  for (int k = 0; k <= lc - n; ++k) {
    const LayoutTable::Cell cell = table.Match(0, k);
    const double s = cell.score * LayoutCompleteness(cell.names);
    if (s > best) {
      best = s;
      results_ = cell.names;
    }
  }
  return best;
}

}  // namespace vsg
