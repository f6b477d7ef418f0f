/*
 * Finds text bands, character cuts and lines in card zones from projection profiles. Each image is
 * first reduced to an edge image by gradients and erosions, closes or opens. ProfileSums collapses
 * it into a row or column profile, which NormalizeProfile maps onto [0, 1]. FindTextBand and
 * FitRectsToLine then locate a single band through FindStrongestBand. SegmentCharacters cuts a
 * line with the dynamic programme of FindCharacterCuts, and FindLineBands fits three evenly spaced
 * bands through FitLineBands over SlidingSums. Temporary images are released by RaxImgGuard on
 * every return.
 */
#include "cardreader/card_segmentation.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "foundation/rax_err.h"
#include "image/arith/merge.h"
#include "image/core/layout.h"
#include "image/morph/morph.h"
#include "segmentation/base_lines_finder.h"
#include "segmentation/projection_provider.h"

namespace vl {
namespace cardreader {
namespace {

// A zero status from AssureRaxImageFits is taken as an unsigned 8-bit image; any other status
// rejects it.
bool IsByteImage(const RaxImg& image) { return AssureRaxImageFits(&image, TYP_UINT8) == 0; }

// |g(x, y) - g(x + 1, y)| for the first `width` columns of `image` into a new
// width x height image (owned by the caller's guard on `dst`).
int HorizontalGradient(RaxImg& dst, const RaxImg& image, int width) {
  // Each differenced pixel needs a right neighbour, so width is at most image.width - 1; a
  // 100-pixel-wide image gives at most 99 gradient columns.
  if (width < 1 || width > image.width - 1) return BAD_ARGS;
  RaxImg left{};
  RaxImg right{};
  // left covers columns [0, width) and right covers [1, width + 1): the same rows shifted by one
  // column, so the merge pairs each pixel with its right neighbour.
  int rc = GetRaxImageRegion(&left, &image, 0, 0, width, image.height);
  if (rc < 0) return rc;
  rc = GetRaxImageRegion(&right, &image, 1, 0, width, image.height);
  if (rc < 0) return rc;
  // dst takes left's size and type before the merge writes into it.
  rc = CloneRaxImagePrototype(&dst, &left);
  if (rc < 0) return rc;
  return MergeImage(&dst, &left, &right, BIOP_ADF);
}

}  // namespace

int ProfileSums(const RaxImg& image, std::vector<float>& profile, bool transposed,
                double quantile) {
  if (!IsByteImage(image)) return BAD_ARGS;
  // A column profile is made by collapsing a transposed copy, so that the columns become rows.
  if (!transposed) return vl::linesgm::CollapseImage(&image, profile, quantile);
  RaxImg turned{};
  RaxImgGuard guard(&turned);
  int rc = CloneTransposedRaxImagePrototype(&turned, &image);
  if (rc < 0) return rc;
  rc = TransposeRaxImage(&turned, &image);
  if (rc < 0) return rc;
  return vl::linesgm::CollapseImage(&turned, profile, quantile);
}

// The library call takes sigma before the inverted flag, so the arguments are reordered.
void NormalizeProfile(std::vector<float>& profile, bool inverted, double sigma, double min_range) {
  vl::linesgm::NormalizeProfile(profile, sigma, inverted, min_range);
}

int FindStrongestBand(const std::vector<float>& profile, int a, double margin, int& top,
                      int& bottom, double* contrast) {
  const int64_t n = static_cast<int64_t>(profile.size());
  // Worked example: a = 30 and margin 0.1 give e = 3 and an inner height d = 24.
  const int64_t e = static_cast<int64_t>(a * margin);
  const int64_t d = a - 2 * e;
  float best = 0.0f;
  // c is the end of the densest d-row window, so the inner band is [c - d, c); best receives that
  // window's sum.
  const int64_t c = vl::linesgm::FindDensestWindowEnd(profile, std::max<int64_t>(d, 0), &best);
  int64_t t = c - d;
  int64_t b = c;
  if (contrast != nullptr) {
    double outside = 0.0;
    // Everything above t and from c on counts as outside; the clamps keep both loops inside the
    // profile when t or c fall beyond it.
    for (int64_t i = 0; i < std::min(t, n); ++i) outside += profile[static_cast<size_t>(i)];
    for (int64_t i = std::max<int64_t>(c, 0); i < n; ++i)
      outside += profile[static_cast<size_t>(i)];
    // An empty band or an empty outside gives a mean of 0 instead of a division by zero; with a
    // profile in [0, 1] the contrast stays in [0, 1].
    const double inner_mean = d >= 1 ? static_cast<double>(best) / static_cast<double>(d) : 0.0;
    const double outer_mean = n - d > 0 ? outside / static_cast<double>(n - d) : 0.0;
    *contrast = (inner_mean - outer_mean + 1.0) / 2.0;
  }
  t -= e;
  b += e;
  // start is kept before the shift, so the return value shows how far the band overshot the top.
  const int64_t start = t;
  // Example with n = 100: t = -2, b = 28 becomes [0, 30); t = 74, b = 104 becomes [70, 100).
  if (t < 0) {
    b -= t;
    t = 0;
  }
  if (b > n) {
    t -= b - n;
    b = n;
  }
  top = static_cast<int>(t);
  bottom = static_cast<int>(b);
  return static_cast<int>(start);
}

int FindTextBand(const RaxImg& image, int a, double margin, int& top, int& bottom,
                 double* contrast) {
  if (!IsByteImage(image) || image.width < 2) return BAD_ARGS;
  const int64_t e = static_cast<int64_t>(a * margin);
  const int64_t d = a - 2 * e;
  // An empty inner band has no mean, and a profile not longer than it
  // leaves nothing to compare it with.
  if (d < 1 || image.height <= d) return BAD_ARGS;
  RaxImg gradient{};
  RaxImgGuard guard(&gradient);
  // The gradient spans width - 1 columns, the widest HorizontalGradient accepts.
  int rc = HorizontalGradient(gradient, image, image.width - 1);
  if (rc < 0) return rc;
  std::vector<float> profile;
  rc = ProfileSums(gradient, profile, false, 0.95);
  if (rc < 0) return rc;
  // Sigma 0 leaves the profile unsmoothed; min_range 1 keeps a nearly flat profile from being
  // stretched over [0, 1].
  NormalizeProfile(profile, false, 0.0, 1.0);
  // The unshifted start it returns is not needed; only top, bottom and contrast are used.
  FindStrongestBand(profile, a, margin, top, bottom, contrast);
  return NO_ERRORS;
}

void FindCharacterCuts(CutList& cuts, const std::vector<float>& profile, int lo, int hi) {
  cuts.clear();
  if (lo < 1 || hi < lo) return;
  const int n = static_cast<int>(profile.size());
  // count[i] is the number of cuts after the chain's start up to i, total[i] is their summed value
  // and previous[i] is the predecessor; a position without a predecessor keeps 0, 0 and -1.
  std::vector<int> count(static_cast<size_t>(n), 0);
  std::vector<float> total(static_cast<size_t>(n), 0.0f);
  std::vector<int> previous(static_cast<size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    const float value = profile[static_cast<size_t>(i)];
    double best = -1e10;
    int from = -1;
    // Predecessors lie lo to hi positions back, clamped at 0; for i < lo the range is empty.
    for (int j = std::max(0, i - hi); j <= i - lo; ++j) {
      // The chain's mean if i joins j's chain: total 1.5 over count 2 plus a value of 0.9 gives
      // 2.4 / 3 = 0.8; a chain start j gives just the value.
      const double mean = static_cast<double>(total[static_cast<size_t>(j)] + value) /
                          (count[static_cast<size_t>(j)] + 1);
      if (mean > best) {
        best = mean;
        from = j;
      }
    }
    if (from < 0) continue;  // starts a chain: count 0, total 0
    count[static_cast<size_t>(i)] = count[static_cast<size_t>(from)] + 1;
    total[static_cast<size_t>(i)] = total[static_cast<size_t>(from)] + value;
    previous[static_cast<size_t>(i)] = from;
  }
  int end = -1;
  double best = -std::numeric_limits<double>::infinity();
  // Only the last lo positions may end the chain; chain starts (count 0) are skipped.
  for (int i = std::max(0, n - lo); i < n; ++i) {
    const int k = count[static_cast<size_t>(i)];
    if (k == 0) continue;
    const double mean = static_cast<double>(total[static_cast<size_t>(i)]) / k;
    if (mean > best) {
      best = mean;
      end = i;
    }
  }
  if (end < 0) return;
  // The cuts after the start plus the start itself.
  cuts.resize(static_cast<size_t>(count[static_cast<size_t>(end)]) + 1);
  int i = end;
  // The list is filled back to front along previous, so it runs left to right; the start's entry
  // carries an accumulated value of 0.
  for (size_t k = cuts.size(); k-- > 0;) {
    cuts[k] = {i, total[static_cast<size_t>(i)]};
    i = previous[static_cast<size_t>(i)];
  }
}

int SegmentCharacters(const RaxImg& image, std::vector<vl::rect2<int>>& rects,
                      const vl::rect2<int>& line, int lo, int hi, double sigma, double* score) {
  if (!IsByteImage(image) || lo < 1 || hi < lo) return BAD_ARGS;
  RaxImg view{};
  // The line's rectangle is taken from the image without a copy.
  int rc = GetRaxImageRegion(&view, &image, line.x, line.y, line.width, line.height);
  if (rc < 0) return rc;
  // Vertical edges: each pixel less the darkest of its column neighbours,
  // closed along the row so thin strokes join into characters.
  RaxImg edges{};
  RaxImgGuard guard(&edges);
  rc = CloneRaxImagePrototype(&edges, &view);
  if (rc < 0) return rc;
  rc = ErodeImage(&edges, &view, 0, 1, BO_VOID, nullptr);
  if (rc < 0) return rc;
  // The erosion was written into edges first, so the subtraction can take it as its second operand
  // in place.
  rc = MergeImage(&edges, &view, &edges, BIOP_SUB);
  if (rc < 0) return rc;
  rc = MorphCloseImage(&edges, &edges, 1, 0, BO_VOID, nullptr);
  if (rc < 0) return rc;
  std::vector<float> profile;
  // Transposed, the profile has one value per column of the line.
  rc = ProfileSums(edges, profile, true, 0.95);
  if (rc < 0) return rc;
  // Inverted: the gaps between characters score high.
  NormalizeProfile(profile, true, sigma, 1.0);
  CutList cuts;
  FindCharacterCuts(cuts, profile, lo, hi);
  // With fewer than two cuts there would be no rectangle to emit.
  if (cuts.size() < 2) return INTERNAL_ERROR;
  // The mean accumulated value per cut: a last total of 6.0 over 8 cuts gives 0.75.
  if (score != nullptr)
    *score = static_cast<double>(cuts.back().second) / static_cast<double>(cuts.size());
  // Cut positions are offsets within the line, shifted by line.x; each rectangle spans from one
  // cut to the next.
  for (size_t k = 0; k + 1 < cuts.size(); ++k)
    rects.emplace_back(line.x + cuts[k].first, line.y, cuts[k + 1].first - cuts[k].first,
                       view.height);
  return NO_ERRORS;
}

void SlidingSums(std::vector<float>& sums, const std::vector<float>& profile, int length) {
  // Each sum is recomputed in full; with sums sized n - length, the largest index read is n - 2.
  for (size_t i = 0; i < sums.size(); ++i) {
    float sum = 0.0f;
    for (int k = 0; k < length; ++k) sum += profile[i + static_cast<size_t>(k)];
    sums[i] = sum;
  }
}

void FitLineBands(const std::vector<float>& profile, std::vector<Band>& bands, int pitch,
                  double margin, int count) {
  bands.clear();
  const int n = static_cast<int>(profile.size());
  // Example: pitch 20 and margin 0.1 give e = 2 and d = 16; pitches 20 to 24 are then tried.
  const int e = static_cast<int>(pitch * margin);
  const int d = pitch - 2 * e;
  if (d < 1 || count < 1 || n <= d) return;
  // windows[s] is the sum of profile[s .. s + d - 1], one entry for each inner-band start.
  std::vector<float> windows(static_cast<size_t>(n - d));
  SlidingSums(windows, profile, d);
  double best = -1e10;
  int best_start = -1;
  int best_pitch = pitch;
  for (int p = pitch; p <= pitch + 2 * e; ++p) {
    // The starts leave room for count windows p apart: n = 100, d = 16, count 3 and p = 20 allow
    // starts 0 to 43.
    for (int s = 0; s < (n - d) - (count - 1) * p; ++s) {
      double score = 0.0;
      for (int j = 0; j < count; ++j)
        score += static_cast<double>(windows[static_cast<size_t>(s + j * p)]) / d;
      for (int j = 1; j < count; ++j) {
        // The row halfway between band j - 1's inner end and band j's inner start, clamped into
        // the profile; a high value there lowers the score.
        const int gap = std::min(std::max(s + j * p - (p - d) / 2, 0), n - 1);
        score -= 0.25 * static_cast<double>(profile[static_cast<size_t>(gap)]);
      }
      if (score >= best) {
        best = score;
        best_start = s;
        best_pitch = p;
      }
    }
  }
  if (best_start < 0) return;  // too short for `count` lines
  for (int j = 0; j < count; ++j) {
    // Each band is d + 2e rows high, the requested pitch, while the bands lie best_pitch apart;
    // with a larger best_pitch they no longer touch.
    const int top = best_start - e + j * best_pitch;
    const int bottom = best_start + d + e + j * best_pitch;
    bands.emplace_back(std::min(std::max(top, 0), n), std::min(std::max(bottom, 0), n));
  }
}

int FindLineBands(const RaxImg& image, std::vector<Band>& bands, int font_width, int font_height,
                  double margin) {
  if (!IsByteImage(image)) return BAD_ARGS;
  RaxImg gradient{};
  RaxImgGuard gradient_guard(&gradient);
  // HorizontalGradient returns BAD_ARGS when these columns leave fewer than one.
  int rc = HorizontalGradient(gradient, image, image.width - 3 * font_width - 1);
  if (rc < 0) return rc;
  rc = DilateImage(&gradient, &gradient, 3, 0, BO_VOID, nullptr);
  if (rc < 0) return rc;
  rc = ErodeImage(&gradient, &gradient, 3, 1, BO_VOID, nullptr);
  if (rc < 0) return rc;
  RaxImg spread{};
  RaxImgGuard spread_guard(&spread);
  rc = CloneRaxImagePrototype(&spread, &gradient);
  if (rc < 0) return rc;
  rc = DilateImage(&spread, &gradient, font_width, 0, BO_VOID, nullptr);
  if (rc < 0) return rc;
  // The edge rows go before the opening, so text touching the zone's border
  // does not survive it as a line.
  const int64_t row_bytes = int64_t{spread.width} * spread.channels;
  // Only the pixel bytes of the first and last row are zeroed; the last row starts at (height - 1)
  // * stride.
  std::fill_n(spread.pScan0, row_bytes, uint8_t{0});
  std::fill_n(spread.pScan0 + int64_t{spread.height - 1} * spread.stride, row_bytes, uint8_t{0});
  rc = MorphOpenImage(&spread, &spread, 0, 11, BO_VOID, nullptr);
  if (rc < 0) return rc;
  std::vector<float> profile;
  // A quantile of 1 leaves the rows unclipped before summing.
  rc = ProfileSums(spread, profile, false, 1.0);
  if (rc < 0) return rc;
  NormalizeProfile(profile, false, 0.25, 1.0);
  // font_height serves as the pitch the three bands are fitted to.
  FitLineBands(profile, bands, font_height, margin, 3);
  return NO_ERRORS;
}

int FindTextLines(const RaxImg& image, std::vector<vl::rect2<int>>& rects, int font_width,
                  int font_height, double margin) {
  std::vector<Band> bands;
  const int rc = FindLineBands(image, bands, font_width, font_height, margin);
  if (rc < 0) return rc;
  // rects is replaced only after FindLineBands succeeds, so a failure leaves it as it was; a
  // profile too short for three bands yields no rectangles.
  rects.clear();
  for (const Band& band : bands)
    rects.emplace_back(0, band.first, image.width, band.second - band.first);
  return NO_ERRORS;
}

int FitRectsToLine(const RaxImg& image, std::vector<vl::rect2<int>>& rects, int font_height,
                   double margin) {
  if (rects.empty()) return NO_ERRORS;
  // Example: font_height 30 and margin 0.1 give c = 3 and a band search of height 24, whose inner
  // height is 24 - 2 * 1 = 22.
  const int c = static_cast<int>(font_height * margin);
  const vl::rect2<int>& first = rects.front();
  const vl::rect2<int>& last = rects.back();
  RaxImg line{};
  // The region runs from the first rectangle's left edge to the last one's right edge, for
  // rectangles in left-to-right order.
  int rc = GetRaxImageRegion(&line, &image, first.x, first.y, last.x + last.width - first.x,
                             first.height);
  if (rc < 0) return rc;
  int top = 0;
  int bottom = 0;
  rc = FindTextBand(line, font_height - 2 * c, 0.05, top, bottom, nullptr);
  if (rc < 0) return rc;
  // The band offsets are relative to the region: first.y 40, band [2, 26) and c = 3 give rows 39
  // up to 69.
  const int y = std::max(first.y + top - c, 0);
  const int end = std::min(first.y + bottom + c, image.height);
  for (vl::rect2<int>& r : rects) {
    r.y = y;
    r.height = end - y;
  }
  return NO_ERRORS;
}

void ShiftRects(std::vector<vl::rect2<int>>& rects, const vl::pnt2<int>& shift) {
  // Only the positions move; widths and heights are kept.
  for (vl::rect2<int>& r : rects) {
    r.x += shift.x;
    r.y += shift.y;
  }
}

}  // namespace cardreader
}  // namespace vl
