#include "mrz/engine/detail/mrz_segmentation_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "image/resample/resample.h"

namespace MRZCORE {
namespace detail {
namespace {

// What a line path pays for moving one row between strips, as a share of
// the strongest strip's darkness (see FindLines).
constexpr double kRowMoveShare = 0.1;
// The least grey range of a cell's row profile in which a glyph's rows are
// told from the paper's.
constexpr int kInkRunContrast = 40;
// Looks at glyphs taller than a line's cells: the first finds them, a
// second and a third follow glyphs that reach past the rows it looked at.
constexpr int kTallTextPasses = 3;

const uint8_t* Row(const RaxImg* img, int y) {
  return img->pScan0 + static_cast<int64_t>(y) * img->stride;
}
uint8_t* MutableRow(RaxImg* img, int y) {
  return img->pScan0 + static_cast<int64_t>(y) * img->stride;
}

bool IsGrey8(const RaxImg* img) {
  return img && img->pScan0 && AssureRaxImageFits(img, TYP_UINT8, 1) == 0;
}

}  // namespace

RaxErr DownscaleByMinimum(RaxImg* dst, const RaxImg* src) {
  if (!IsGrey8(dst) || !IsGrey8(src)) return BAD_ARGS;
  if (dst->width <= 0 || dst->height <= 0 || src->width < dst->width || src->height < dst->height)
    return BAD_ARGS;
  const int w = dst->width, h = dst->height;
  const int fx = src->width / w, fy = src->height / h;
  std::vector<uint8_t> narrow(static_cast<size_t>(w) * src->height);
  for (int y = 0; y < src->height; ++y) {
    const uint8_t* s = Row(src, y);
    uint8_t* t = &narrow[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) {
      const uint8_t* block = s + static_cast<int64_t>(x) * fx;
      uint8_t m = block[0];
      for (int k = 1; k < fx; ++k) m = std::min(m, block[k]);
      t[x] = m;
    }
  }
  for (int y = 0; y < h; ++y) {
    uint8_t* d = MutableRow(dst, y);
    std::copy_n(&narrow[static_cast<size_t>(y) * fy * w], w, d);
    for (int k = 1; k < fy; ++k) {
      const uint8_t* t = &narrow[(static_cast<size_t>(y) * fy + k) * w];
      for (int x = 0; x < w; ++x) d[x] = std::min(d[x], t[x]);
    }
  }
  return NO_ERRORS;
}

int CellRows(const SegmentationSettings& settings, const MrzSegmentLayout& layout) {
  // ceil for a positive divisor; a non-positive cell height gives at most 0.
  const int z = settings.img_zoom;
  const int q = layout.realHtCell / z;
  return q + (layout.realHtCell % z > 0 ? 1 : 0);
}

bool LayoutIsUsable(const SegmentationSettings& settings, const MrzSegmentLayout& layout) {
  // Sizes beyond any zone are refused as well, so that no product of them
  // can overflow.
  constexpr int64_t kMaxSize = 1 << 16;
  constexpr int64_t kMaxZoom = 64;
  const int64_t pitch = int64_t{layout.wdChar} + layout.wdGap;
  if (layout.nLines != 2 && layout.nLines != 3) return false;
  if (layout.nGaps < 2) return false;
  if (settings.step <= 0 || settings.img_zoom <= 0 || settings.img_zoom > kMaxZoom ||
      layout.gapLine <= 0 || layout.htChar <= 0 || layout.htChar > kMaxSize)
    return false;
  if (pitch <= 0 || pitch > kMaxSize || layout.realHtCell > kMaxSize * kMaxZoom) return false;
  if (CellRows(settings, layout) < layout.htChar) return false;
  return int64_t{layout.htChar} * settings.img_zoom > 1;
}

std::vector<int> SelectLines(const std::vector<int64_t>& E, const std::vector<int>& F, int nLines,
                             int gap_line, int ht, bool& ok) {
  const double G = gap_line;
  auto weight = [G](int d) { return 1.0 - std::fabs(G - std::min(double(d), 2.0 * G)) / G; };
  const int R = static_cast<int>(E.size());
  const double initial = weight(1) * (static_cast<double>(E[0]) + static_cast<double>(E[1]));
  if (nLines == 2) {
    int bi = 0, bk = 0;
    double best = initial;
    for (int i = 0; i < R; ++i)
      for (int k = i + 1; k < R; ++k) {
        if (F[k] - F[i] < ht) continue;
        const double score = weight(k - i) * (static_cast<double>(E[i]) + E[k]);
        if (score > best) best = score, bi = i, bk = k;
      }
    if (bk - bi < ht) ok = false;
    return {bi, bk};
  }
  int bi = 0, bj = 0, bk = 0;
  double best = initial;
  for (int i = 0; i < R; ++i)
    for (int j = i + 1; j < R; ++j) {
      if (F[j] - F[i] < ht) continue;
      const double wij = weight(j - i);
      for (int k = j + 1; k < R; ++k) {
        if (F[k] - F[j] < ht) continue;
        const double score =
            (static_cast<double>(E[i]) + E[j] + E[k]) * std::min(wij, weight(k - j));
        if (score > best) best = score, bi = i, bj = j, bk = k;
      }
    }
  if (bj - bi < ht || bk - bj < ht) ok = false;
  return {bi, bj, bk};
}

bool FindLines(const RaxImg* opened, const SegmentationSettings& settings,
               const MrzSegmentLayout& layout, std::vector<std::vector<int>>& paths, bool& ok) {
  const int w = opened->width, h = opened->height, step = settings.step;
  const int A = CellRows(settings, layout);
  const int ht = layout.htChar;
  // Two candidate rows at least: the selection starts from the first two.
  if (w < step || h < A || h - A < 2) return false;
  const int S = (w + step - 1) / step;
  const int R = h - A;
  const int D = static_cast<int>((A - ht) * 0.5);

  // Darkness per row and strip, then sums of ht rows.
  std::vector<int64_t> P(static_cast<size_t>(h) * S, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = Row(opened, y);
    int64_t* p = &P[static_cast<size_t>(y) * S];
    for (int x = 0; x < w; ++x) p[x / step] += 255 - row[x];
  }
  const int nT = h - ht;  // text sums for tops 0 .. h - ht - 1
  std::vector<int64_t> T(static_cast<size_t>(std::max(nT, 0)) * S, 0);
  for (int s = 0; s < S; ++s) {
    int64_t sum = 0;
    for (int y = 0; y < ht; ++y) sum += P[static_cast<size_t>(y) * S + s];
    for (int k = 0; k < nT; ++k) {
      T[static_cast<size_t>(k) * S + s] = sum;
      sum += P[static_cast<size_t>(k + ht) * S + s] - P[static_cast<size_t>(k) * S + s];
    }
  }
  auto response = [&](int r, int s) { return T[static_cast<size_t>(r + D) * S + s]; };

  // A path moves by at most one row from strip to strip.
  std::vector<int64_t> C(static_cast<size_t>(R) * S);
  std::vector<int> B(static_cast<size_t>(R) * S, 0);
  for (int r = 0; r < R; ++r) C[static_cast<size_t>(r) * S] = response(r, 0);
  // A path pays for every row it moves, a share of the strongest strip's
  // darkness. A line's fillers are light: without a price, the path traced
  // back from a line's filler tail came down the neighbouring line's darker
  // digits and climbed to it over the last strips, and the paths of two
  // closely printed lines ran onto one another's text (the rectangles check
  // refused such cuts); a path also stepped onto a blot beside its line for
  // a strip or two and cut those characters a row off. The price keeps a
  // path on its line unless leaving it gains over several strips; a sloping
  // line is still followed, as a row off it loses a sixth or so of every
  // strip's darkness.
  int64_t strongest = 0;
  for (int r = 0; r < R; ++r)
    for (int s = 0; s < S; ++s) strongest = std::max(strongest, response(r, s));
  const int64_t turn = static_cast<int64_t>(kRowMoveShare * static_cast<double>(strongest));
  auto from = [&](int j, int r, int s) {
    return C[static_cast<size_t>(j) * S + s - 1] - (j != r ? turn : 0);
  };
  for (int s = 1; s < S; ++s)
    for (int r = 0; r < R; ++r) {
      int bj = std::max(0, r - 1);
      for (int j = bj + 1; j <= std::min(r + 1, R - 1); ++j)
        if (from(j, r, s) > from(bj, r, s)) bj = j;
      C[static_cast<size_t>(r) * S + s] = response(r, s) + from(bj, r, s);
      B[static_cast<size_t>(r) * S + s] = bj;
    }
  std::vector<int64_t> E(R);
  std::vector<int> F(R);
  for (int r = 0; r < R; ++r) {
    E[r] = C[static_cast<size_t>(r) * S + S - 1];
    int row = r;
    for (int s = S - 1; s > 0; --s) row = B[static_cast<size_t>(row) * S + s];
    F[r] = row;
  }

  const std::vector<int> ends = SelectLines(E, F, layout.nLines, layout.gapLine, ht, ok);
  paths.assign(layout.nLines, std::vector<int>(w, 0));
  for (size_t p = 0; p < ends.size(); ++p) {
    int row = ends[p], hits = 0;
    for (int s = S - 1; s >= 0; --s) {
      if (row == 0 || row >= R - 1) ++hits;
      const int last = std::min(s * step + step - 1, w - 1);
      for (int x = s * step; x <= last; ++x) paths[p][x] = row + D;
      if (s > 0) row = B[static_cast<size_t>(row) * S + s];
    }
    if (hits >= settings.count_false) ok = false;
  }
  return true;
}

std::vector<int> BandProfile(const RaxImg* quarter, const std::vector<int>& path, int ht_char,
                             double q_err) {
  const int w = quarter->width, h = quarter->height;
  const int a = static_cast<int>(ht_char * q_err + 0.5);
  std::vector<int> profile(w, 255);
  for (int x = 0; x < w; ++x) {
    const int lo = std::max(0, path[x] - a);
    const int hi = std::min(path[x] + ht_char + a, h - 1);
    for (int y = lo; y <= hi; ++y) profile[x] = std::min<int>(profile[x], Row(quarter, y)[x]);
  }
  return profile;
}

namespace {

// What each link of a gap chain costs: a sixteenth of the profile's range.
// A free link lets the chain step through a column inside a character (no
// evidence there) whenever the brightest columns of two wide gaps lie a
// little more than a pitch plus the tolerance apart, as they do where the
// print runs wider than the layout's pitch; the extra cell then splits a
// glyph and the line reads shifted. With a price on links, a column of the
// same gap that keeps the pitch, only a few levels less bright, wins.
int64_t LinkCost(const std::vector<int>& profile) {
  if (profile.empty()) return 0;
  const auto [low, high] = std::minmax_element(profile.begin(), profile.end());
  return (int64_t{*high} - *low) / 16;
}

}  // namespace

std::vector<int> FindGaps(const std::vector<int>& Pr, const MrzSegmentLayout& layout,
                          int thresh_gap, bool& ok) {
  const int w = static_cast<int>(Pr.size());
  const int pitch = layout.wdChar + layout.wdGap;
  const int hp = static_cast<int>(pitch * 0.5 + 0.5);
  std::vector<int> G(w, 0), Start(w, 0), End(w, 0);
  auto pos = [](int v) { return std::max(v, 0); };
  for (int c = hp; c < w - hp; ++c) {
    G[c] = pos(Pr[c] - std::max(Pr[c - hp], Pr[c + hp]));
    Start[c] =
        pos(std::min({Pr[c], Pr[c - hp], Pr[c - hp + 1]}) - std::max(Pr[c + hp - 1], Pr[c + hp]));
    End[c] =
        pos(std::min({Pr[c], Pr[c + hp - 1], Pr[c + hp]}) - std::max(Pr[c - hp], Pr[c - hp + 1]));
  }
  // The edge formulas reach half a pitch inwards; on a profile shorter than
  // a pitch they would read past it, so they apply only where they fit.
  for (int c = 0; c < std::min(hp, w); ++c)
    if (c + hp < w) Start[c] = pos(Pr[c] - std::max(Pr[c + hp - 1], Pr[c + hp]));
  for (int c = std::max(w - hp, 0); c < w; ++c)
    if (c - hp >= 0) End[c] = pos(Pr[c] - std::max(Pr[c - hp], Pr[c - hp + 1]));

  // Chains of gaps about one pitch apart. The window stops left of i:
  // with gapDelta at or above the pitch it would otherwise reach i itself
  // and the columns right of it, and the back-trace could cycle.
  const int64_t cost = LinkCost(Pr);
  std::vector<int64_t> V(w, 0);
  std::vector<int> pred(w, -1);
  int d = -1;
  int64_t best_end = 0;
  for (int i = 0; i < w; ++i) {
    const int64_t lo = std::max<int64_t>(0, int64_t{i} - layout.gapDelta - pitch);
    const int64_t hi =
        std::min<int64_t>({int64_t{i} + layout.gapDelta - pitch, int64_t{w} - 1, int64_t{i} - 1});
    int64_t best = 0;
    int from = -1;
    for (int64_t j = lo; j <= hi; ++j)
      if (from < 0 || V[j] > best) best = V[j], from = static_cast<int>(j);
    V[i] = best + G[i] - (from < 0 ? 0 : cost);
    pred[i] = from;
    if (V[i] < Start[i]) V[i] = Start[i], pred[i] = -1;
    const int64_t end = std::max(V[i], best + End[i] - (from < 0 ? 0 : cost));
    if (end > best_end) best_end = end, d = i;
  }
  std::vector<int> gaps;
  if (d < 0) {
    ok = false;
    return gaps;
  }
  for (int c = d; c >= 0; c = pred[c]) gaps.push_back(c);
  const int n = static_cast<int>(gaps.size());
  // The mean is of the evidence alone, without what the links cost.
  const int64_t evidence = V[d] + cost * (n - 1);
  if (n < layout.nGaps ||
      std::trunc(static_cast<double>(evidence) / n + 0.5) < static_cast<double>(thresh_gap))
    ok = false;
  return gaps;
}

std::vector<vl::rect2<int>> RawCells(const std::vector<int>& gaps, const std::vector<int>& path,
                                     int zoom, int ht_char, int above, int below, int zone_height) {
  std::vector<vl::rect2<int>> cells;
  for (size_t k = gaps.size(); k-- > 1;) {
    const int t = path[gaps[k]];
    const int y = std::max(0, zoom * t - above);
    const int bottom = std::min(zoom * (t + ht_char) + below, zone_height);
    cells.emplace_back(gaps[k] * zoom + zoom / 2, y, zoom * (gaps[k - 1] - gaps[k]), bottom - y);
  }
  return cells;
}

namespace {

// Standard deviation of the rectangle's pixels that lie in the image; the
// pixel count is taken as at least 1.
double Contrast(const RaxImg* zone, const vl::rect2<int>& r) {
  const int x0 = std::max(r.x, 0), x1 = std::min(r.x + r.width, zone->width);
  const int y0 = std::max(r.y, 0), y1 = std::min(r.y + r.height, zone->height);
  int64_t sum = 0, squares = 0, count = 0;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* row = Row(zone, y);
    for (int x = x0; x < x1; ++x) sum += row[x], squares += row[x] * row[x];
  }
  if (x1 > x0 && y1 > y0) count = int64_t{x1 - x0} * (y1 - y0);
  const double n = static_cast<double>(std::max<int64_t>(count, 1));
  const double mean = sum / n;
  return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

}  // namespace

void FilterCells(const RaxImg* zone, const std::vector<std::vector<vl::rect2<int>>>& raw,
                 int min_cells, std::vector<std::vector<vl::rect2<int>>>& lines, bool& ok) {
  lines.clear();
  lines.resize(raw.size());
  const double W = zone->width;
  for (size_t p = 0; p < raw.size(); ++p) {
    const std::vector<vl::rect2<int>>& cells = raw[p];
    const int f = static_cast<int>(cells.size());
    if (f > 0) {
      std::vector<double> contrast(f);
      for (int i = 0; i < f; ++i) contrast[i] = Contrast(zone, cells[i]);
      std::vector<double> sorted = contrast;
      std::sort(sorted.begin(), sorted.end());
      const double threshold = sorted[static_cast<size_t>(0.2 * f)] / 2.5;
      const int mid = f / 2;
      int first = 0, last = f - 1;
      for (int i = mid; i >= 0; --i)
        if (contrast[i] < threshold) {
          first = i + 1;
          break;
        }
      for (int i = mid; i < f; ++i)
        if (contrast[i] < threshold) {
          last = i - 1;
          break;
        }
      for (int i = first; i <= last; ++i) lines[p].push_back(cells[i]);
    }
    const std::vector<vl::rect2<int>>& kept = lines[p];
    if (static_cast<int>(kept.size()) < min_cells) {
      ok = false;
    } else if (ok && !kept.empty()) {
      const double u = W > 1.0 ? W : 1.0;
      const double left = kept.front().x / u;
      const double right = (W - kept.back().x - kept.back().width) / u;
      if ((left > 0.2 && right < 0.04) || (left < 0.04 && right > 0.2)) ok = false;
    }
  }
}

namespace {

// Where one cell's character stands in its mean row profile: the dark run
// around the darkest row of [from, to), cut at the grey halfway between that
// row and the brightest one. False for a cell without contrast to judge.
bool InkRun(const uint8_t* column, int from, int to, int* top, int* bottom) {
  if (to - from < 3) return false;
  int darkest = from;
  uint8_t lo = 255, hi = 0;
  for (int y = from; y < to; ++y) {
    if (column[y] < lo) {
      lo = column[y];
      darkest = y;
    }
    hi = std::max(hi, column[y]);
  }
  if (hi - lo < kInkRunContrast) return false;
  const int half = (lo + hi) / 2;
  int a = darkest, b = darkest;
  while (a > from && column[a - 1] < half) --a;
  while (b + 1 < to && column[b + 1] < half) ++b;
  *top = a;
  *bottom = b;
  return true;
}

// The layout's text height is a guess at the print: glyphs taller than it
// fill the cell placed over them, and a window of the guessed height slides
// freely inside them, so the cell ends up cutting a row or more off the top
// or the bottom of every glyph of the line. A 0 whose top is cut reads as a
// sure U, which weighs the same under the check digit. Where the line's full
// height glyphs reach the cell's edge, its cells are set over the glyphs as
// measured, with the margin the layout keeps above and below its text.
// Glyphs are looked for up to `margin` rows beyond the cells, so glyphs that
// reach further take a second look from the grown cells. Returns whether the
// cells changed; `height` is their height, and changes with them.
bool FitCellsToTallText(const std::vector<uint8_t>& profiles, int H, int margin, int& height,
                        std::vector<vl::rect2<int>>& cells) {
  const int n = static_cast<int>(cells.size());
  std::vector<int> tops, bottoms, heights;
  for (int c = 0; c < n; ++c) {
    const vl::rect2<int>& r = cells[size_t(c)];
    int top = 0, bottom = 0;
    if (!InkRun(profiles.data() + size_t(c) * size_t(H), std::max(0, r.y - margin),
                std::min(H, r.y + r.height + margin), &top, &bottom))
      continue;
    tops.push_back(top - r.y);
    bottoms.push_back(bottom - r.y);
    heights.push_back(bottom - top + 1);
  }
  if (heights.size() < 3) return false;
  // Fillers and the short strokes of a few letters stand lower than the
  // capitals and digits: the line's height is that of its tallest glyphs.
  std::vector<int> sorted(heights);
  std::sort(sorted.begin(), sorted.end());
  const int tall = sorted[sorted.size() * 3 / 4];
  std::vector<int> tall_tops, tall_bottoms;
  for (size_t i = 0; i < heights.size(); ++i)
    if (heights[i] * 8 >= tall * 7) {
      tall_tops.push_back(tops[i]);
      tall_bottoms.push_back(bottoms[i]);
    }
  auto median = [](std::vector<int>& v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  const int top = median(tall_tops), bottom = median(tall_bottoms);
  // Half the layout's margin left on both sides is room enough: the
  // recogniser was trained on glyphs standing about so in their cells.
  const int room = std::max(1, margin / 2);
  if (top >= room && bottom <= height - 1 - room) return false;
  const int text = bottom - top + 1;
  const int fitted = std::max(height, text + 2 * margin);
  const int shift = (top + bottom + 1) / 2 - fitted / 2;
  if (shift == 0 && fitted == height) return false;
  for (vl::rect2<int>& r : cells) {
    const int y = std::max(0, r.y + shift);
    r.height = std::min(fitted, H - y);
    r.y = y;
  }
  height = fitted;
  return true;
}

}  // namespace

RaxErr RefineCellsVertically(const RaxImg* opened, int text_height, int cell_height,
                             std::vector<std::vector<vl::rect2<int>>>& lines) {
  const int H = opened->height, t = text_height;
  const int r = t / 2, K = 2 * r + 1;
  const double half = (t - 1) * 0.5;
  // The weighted darkness of each window row for each grey level: weights
  // rise from 1 at both ends of the window to 2 in its middle.
  std::vector<int32_t> term(static_cast<size_t>(std::max(t, 0)) * 256);
  for (int i = 0; i < t; ++i) {
    const double weight = (half - std::fabs(i - half)) / half + 1.0;
    for (int q = 0; q < 256; ++q)
      term[static_cast<size_t>(i) * 256 + q] = static_cast<int32_t>((255 - q) * weight + 0.5);
  }

  std::vector<uint8_t> profiles;
  for (std::vector<vl::rect2<int>>& cells : lines) {
    const int n = static_cast<int>(cells.size());
    if (n == 0) continue;
    profiles.assign(size_t(n) * size_t(std::max(H, 1)), 255);
    std::vector<int64_t> M(static_cast<size_t>(K) * n, 0);
    for (int c = 0; c < n; ++c) {
      // Mean row profile of the cell's columns (those inside the image).
      const int x0 = std::max(cells[c].x, 0);
      const int x1 = std::min(cells[c].x + cells[c].width, opened->width);
      if (x1 <= x0 || H <= 0) continue;
      uint8_t* column = profiles.data() + size_t(c) * size_t(H);
      RaxImg strip{}, profile{};
      RaxErr status = GetRaxImageRegion(&strip, opened, x0, 0, x1 - x0, H);
      if (status == NO_ERRORS)
        status = WrapAlignedBufferWithRaxImage(&profile, column, 1, H, 1, TYP_UINT8, 1);
      if (status == NO_ERRORS) status = ScaleImage(&profile, &strip, QO_PIXEL);
      if (status != NO_ERRORS) return status;
      for (int k = 0; k < K; ++k) {
        const int y0 = cells[c].y - r + k;
        if (y0 < 0 || y0 + t > H) continue;
        int64_t sum = 0;
        for (int i = 0; i < t; ++i) sum += term[static_cast<size_t>(i) * 256 + column[y0 + i]];
        M[static_cast<size_t>(k) * n + c] = sum;
      }
    }
    // Neighbouring cells differ by at most two offsets.
    std::vector<int64_t> D(M);
    std::vector<int> back(static_cast<size_t>(K) * n, 0);
    for (int c = 1; c < n; ++c)
      for (int k = 0; k < K; ++k) {
        int bj = std::max(0, k - 2);
        for (int j = bj + 1; j <= std::min(k + 2, K - 1); ++j)
          if (D[static_cast<size_t>(j) * n + c - 1] > D[static_cast<size_t>(bj) * n + c - 1])
            bj = j;
        D[static_cast<size_t>(k) * n + c] += D[static_cast<size_t>(bj) * n + c - 1];
        back[static_cast<size_t>(k) * n + c] = bj;
      }
    int k = 0;
    int64_t best = 0;
    for (int j = 0; j < K; ++j)
      if (D[static_cast<size_t>(j) * n + n - 1] > best)
        best = D[static_cast<size_t>(j) * n + n - 1], k = j;
    for (int c = n - 1; c >= 0; --c) {
      const int y = std::max(0, cells[c].y - cell_height / 2 + k);
      cells[c].y = y;
      cells[c].height = std::min(cell_height, H - y);
      if (c > 0) k = back[static_cast<size_t>(k) * n + c];
    }
    int height = cell_height;
    for (int pass = 0; pass < kTallTextPasses && H > 0; ++pass)
      if (!FitCellsToTallText(profiles, H, (cell_height - t) / 2, height, cells)) break;
  }
  return NO_ERRORS;
}

void MergeSplitCells(int chars, std::vector<std::vector<vl::rect2<int>>>& lines) {
  for (std::vector<vl::rect2<int>>& cells : lines) {
    while (static_cast<int>(cells.size()) > chars && cells.size() >= 4) {
      const int n = static_cast<int>(cells.size());
      int chosen = -1;
      double closest = 0.0;
      for (int i = 0; i + 1 < n; ++i) {
        // The pitch around the pair: the median width of up to three cells
        // on each side of it.
        std::vector<int> around;
        for (int k = std::max(0, i - 3); k < std::min(n, i + 5); ++k)
          if (k != i && k != i + 1) around.push_back(cells[k].width);
        if (around.size() < 2) continue;
        std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
        const double pitch = around[around.size() / 2];
        const int a = cells[i].width, b = cells[i + 1].width;
        if (a >= 0.8 * pitch || b >= 0.8 * pitch) continue;
        const double sum = static_cast<double>(cells[i + 1].x + b - cells[i].x);
        if (sum < 0.8 * pitch || sum > 1.6 * pitch) continue;
        const double off = std::fabs(sum - pitch) / pitch;
        if (chosen < 0 || off < closest) chosen = i, closest = off;
      }
      if (chosen < 0) break;
      vl::rect2<int>& a = cells[chosen];
      const vl::rect2<int>& b = cells[chosen + 1];
      const int top = std::min(a.y, b.y);
      const int bottom = std::max(a.y + a.height, b.y + b.height);
      a = vl::rect2<int>(a.x, top, b.x + b.width - a.x, bottom - top);
      cells.erase(cells.begin() + chosen + 1);
    }
  }
}

double CellDistance(const vl::rect2<int>& a, const vl::rect2<int>& b) {
  const double dx = (a.x + a.width / 2) - (b.x + b.width / 2);
  const double dy = (a.y + a.height / 2) - (b.y + b.height / 2);
  return std::sqrt(dx * dx + dy * dy);
}

std::array<vl::rect2<int>, 3> SplitCellPair(const vl::rect2<int>& a, const vl::rect2<int>& b) {
  const int sum = a.width + b.width;
  const int f = sum / 3, g = (sum - f) / 2;
  return {vl::rect2<int>(a.x, a.y, g, a.height),
          vl::rect2<int>(a.x + g, (a.y + b.y) / 2, f, (a.height + b.height) / 2),
          vl::rect2<int>(a.x + g + f, b.y, sum - g - f, b.height)};
}

}  // namespace detail
}  // namespace MRZCORE
