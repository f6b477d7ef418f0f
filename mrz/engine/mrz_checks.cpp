// The measurements and sanity checks of a cut MRZ.
#include "mrz/engine/mrz_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace MRZCORE {
namespace {

using Histogram = int64_t[256];

// The smallest bin at which the running sum reaches k; 256 when none does.
int32_t Quantile(const Histogram& hist, int64_t k) {
  int64_t sum = 0;
  for (int32_t b = 0; b < 256; ++b) {
    sum += hist[b];
    if (sum >= k) return b;
  }
  return 256;
}

int64_t Rank(double share, int64_t n) {
  return static_cast<int64_t>(share * static_cast<double>(n) + 0.5);
}

// The focus measure's histogram bin of a gradient of absolute value d:
// (k d + 3) / 7 capped at 255, k 14 for a straight (horizontal, vertical)
// and 10 for a diagonal one. Looked up: every pixel needs four.
struct GradientBins {
  uint8_t straight[256];
  uint8_t diagonal[256];
};

constexpr GradientBins MakeGradientBins() {
  GradientBins bins{};
  for (int32_t d = 0; d < 256; ++d) {
    bins.straight[d] = static_cast<uint8_t>(std::min((14 * d + 3) / 7, 255));
    bins.diagonal[d] = static_cast<uint8_t>(std::min((10 * d + 3) / 7, 255));
  }
  return bins;
}

constexpr GradientBins kGradientBins = MakeGradientBins();

// Horizontal, vertical, diagonal, anti-diagonal gradients and intensity.
constexpr int kFocusHistograms = 5;

// Counts the focus histograms of the rows x cols pixels from (x0, y0) into
// hists (overwritten). Neighbouring pixels mostly fall into the same bins
// (flat paper, flat ink): counting even and odd columns apart keeps two
// increments of one bin from waiting on each other.
template <typename Count>
void CountFocusHistograms(const RaxImg* image, int64_t x0, int64_t y0, int64_t cols, int64_t rows,
                          Histogram* const* hists) {
  Count counts[2][kFocusHistograms][256] = {};
  for (int64_t y = y0; y < y0 + rows; ++y) {
    const uint8_t* row = image->pScan0 + y * image->stride;
    const uint8_t* below = row + image->stride;
    for (int64_t x = x0; x < x0 + cols; ++x) {
      Count(*c)[256] = counts[x & 1];
      const int32_t p = row[x];
      const int32_t r = row[x + 1];
      const int32_t b = below[x];
      const int32_t q = below[x + 1];
      ++c[0][kGradientBins.straight[std::abs(p - r)]];
      ++c[1][kGradientBins.straight[std::abs(p - b)]];
      ++c[2][kGradientBins.diagonal[std::abs(p - q)]];
      ++c[3][kGradientBins.diagonal[std::abs(b - r)]];
      ++c[4][p];
    }
  }
  for (int h = 0; h < kFocusHistograms; ++h)
    for (int32_t v = 0; v < 256; ++v)
      (*hists[h])[v] =
          static_cast<int64_t>(counts[0][h][v]) + static_cast<int64_t>(counts[1][h][v]);
}

bool LineLengthsAgree(const std::vector<std::vector<vl::rect2<int>>>& lines, int64_t tolerance) {
  if (lines.size() != 2 && lines.size() != 3) return false;
  for (size_t i = 0; i < lines.size(); ++i)
    for (size_t j = i + 1; j < lines.size(); ++j) {
      const int64_t d =
          static_cast<int64_t>(lines[i].size()) - static_cast<int64_t>(lines[j].size());
      if (std::llabs(d) > tolerance) return false;
    }
  return true;
}

bool Overlap(const vl::rect2<int>& a, const vl::rect2<int>& b) {
  const int64_t w =
      std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width) - std::max(a.x, b.x);
  const int64_t h =
      std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0;
}

// A cell holds its character's text rows and a margin above and below
// them. Lines printed closer together than a cell is high share margin
// rows, which says nothing against the cut; two lines whose text rows meet
// (one text line cut twice) do.
vl::rect2<int> TextRows(const vl::rect2<int>& cell, int above, int below) {
  return vl::rect2<int>(cell.x, cell.y + above, cell.width, cell.height - above - below);
}

bool LinesOverlap(const std::vector<vl::rect2<int>>& upper,
                  const std::vector<vl::rect2<int>>& lower, int above, int below) {
  for (const vl::rect2<int>& a : upper)
    for (const vl::rect2<int>& b : lower)
      if (Overlap(TextRows(a, above, below), TextRows(b, above, below))) return true;
  return false;
}

// The corners of the k-th characters of two neighbouring lines should be
// equally far apart or drift linearly with k (a slightly turned zone); a
// cut that caught noise scatters them. Fits the scaled distances against
// x = k + 1 by least squares and passes when the rms residual is strictly
// below the threshold.
bool LinesRegular(const std::vector<vl::rect2<int>>& upper,
                  const std::vector<vl::rect2<int>>& lower, double threshold) {
  const size_t m = std::min(upper.size(), lower.size());
  std::vector<double> d(m);
  double dmax = 0.0;
  for (size_t k = 0; k < m; ++k) {
    const double dx = static_cast<double>(int64_t{lower[k].x} - upper[k].x);
    const double dy = static_cast<double>(int64_t{lower[k].y} - upper[k].y);
    d[k] = std::sqrt(dx * dx + dy * dy);
    dmax = std::max(dmax, d[k]);
  }
  const double md = static_cast<double>(m);
  const double s1 = md * (md + 1) / 2;
  const double s2 = md * (md + 1) * (2 * md + 1) / 6;
  const double det = md * s2 - s1 * s1;
  if (std::fabs(det) < 1e-7) return false;
  // All corners coincide: the scaled distances are 0 / 0, which no threshold
  // accepts.
  if (!(dmax > 0.0)) return false;

  double sum_q = 0.0;
  double sum_xq = 0.0;
  for (size_t k = 0; k < m; ++k) {
    const double q = d[k] / dmax;
    sum_q += q;
    sum_xq += static_cast<double>(k + 1) * q;
  }
  const double slope = (md * sum_xq - s1 * sum_q) / det;
  const double intercept = (s2 * sum_q - s1 * sum_xq) / det;
  double squares = 0.0;
  for (size_t k = 0; k < m; ++k) {
    const double r = d[k] / dmax - (slope * static_cast<double>(k + 1) + intercept);
    squares += r * r;
  }
  return threshold > std::sqrt(squares / md);
}

}  // namespace

RaxErr ComputeCharFocus(const RaxImg* image, const vl::rect2<int>& rect,
                        CharFocusMeasure* measure) {
  if (image == nullptr || measure == nullptr || image->channels != 1 ||
      GetRaxImageType(image) != TYP_UINT8)
    return BAD_ARGS;
  const int64_t x0 = std::max(0, rect.x);
  const int64_t y0 = std::max(0, rect.y);
  const int64_t cols = std::min<int64_t>(std::max(0, rect.width), image->width - x0 - 1);
  const int64_t rows = std::min<int64_t>(std::max(0, rect.height), image->height - y0 - 1);
  if (cols <= 0 || rows <= 0 || image->pScan0 == nullptr) return INTERNAL_ERROR;

  Histogram horizontal, vertical, diagonal, anti_diagonal, intensity;
  Histogram* const hists[kFocusHistograms] = {&horizontal, &vertical, &diagonal, &anti_diagonal,
                                              &intensity};
  // A character's rectangle holds far fewer than 65536 pixels: 16-bit
  // counts then, which are quicker to clear.
  if (rows * cols < 65536)
    CountFocusHistograms<uint16_t>(image, x0, y0, cols, rows, hists);
  else
    CountFocusHistograms<int64_t>(image, x0, y0, cols, rows, hists);

  const int64_t n = rows * cols;
  const int64_t k10 = Rank(0.1, n), k50 = Rank(0.5, n), k90 = Rank(0.9, n), k95 = Rank(0.95, n);
  const int32_t contrast = Quantile(intensity, k90) - Quantile(intensity, k10);
  if (contrast == 0) return INTERNAL_ERROR;
  const int32_t median = (Quantile(horizontal, k50) + Quantile(vertical, k50)) / 2;
  const int32_t sharpest = std::min({Quantile(anti_diagonal, k95), Quantile(diagonal, k95),
                                     Quantile(vertical, k95), Quantile(horizontal, k95)});
  measure->contrast = std::min(contrast, 255);
  measure->gradient_ratio = std::min((256 * median + contrast / 2) / contrast, 255);
  measure->focus = std::min((contrast / 2 + 200 * sharpest) / contrast, 255);
  return NO_ERRORS;
}

RaxErr ComputeFocusScore(const RaxImg* image, MrzSegmentationResult& segmentation,
                         std::vector<std::vector<int32_t>>& focus_values,
                         const EngineSettings& settings) {
  if (image == nullptr || image->pScan0 == nullptr) return BAD_ARGS;
  const std::vector<std::vector<vl::rect2<int>>>& lines = segmentation.lines;
  focus_values.assign(lines.size(), {});
  for (size_t i = 0; i < lines.size(); ++i) focus_values[i].assign(lines[i].size(), 0);

  Histogram hist = {};
  int64_t total = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    total += static_cast<int64_t>(lines[i].size());
    for (size_t j = 0; j < lines[i].size(); ++j) {
      CharFocusMeasure measure;
      const RaxErr rc = ComputeCharFocus(image, lines[i][j], &measure);
      if (rc < 0) return rc;
      if (measure.focus < 0 || measure.focus > 255) return INTERNAL_ERROR;
      ++hist[measure.focus];
      focus_values[i][j] = measure.focus;
    }
  }

  // The focus that the sharpest 70 % of the characters reach.
  const int64_t k = static_cast<int64_t>(0.3 * static_cast<double>(total));
  const int32_t score = std::min(Quantile(hist, k), 255);
  segmentation.focus_score = score;
  if (score < settings.rejection_settings.focus_threshold) segmentation.ok = false;
  return NO_ERRORS;
}

bool CheckMrzRectangles(const std::vector<std::vector<vl::rect2<int>>>& lines,
                        const EngineSettings& settings, uint32_t layout_index) {
  const SegmentationSettings& segmentation = settings.segmentation_settings;
  if (layout_index >= segmentation.doc_types.size()) return false;
  const MrzSegmentLayout& layout = segmentation.doc_types[layout_index];
  // The cell's margin around the layout's text rows, split as the segmenter
  // splits it.
  const int64_t margin = std::clamp<int64_t>(
      int64_t{layout.realHtCell} - int64_t{layout.htChar} * segmentation.img_zoom, 0, 1 << 20);
  const int above = static_cast<int>(margin / 2), below = static_cast<int>(margin - margin / 2);
  if (!LineLengthsAgree(lines, layout.garbageTolerance)) return false;
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (LinesOverlap(lines[i], lines[i + 1], above, below)) return false;
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (!LinesRegular(lines[i], lines[i + 1], segmentation.segm_dev_thresh)) return false;
  return true;
}

bool CheckMrzResultFields(const MrzInternalResult& result, const EngineSettings& settings) {
  // The count alone would let a misread name or a failed composite digit go
  // out in an accepted result: neither is among the salient fields.
  if (result.composite_cd_accepted == 0) return false;
  if (result.unchecked_fields_sure == 0) return false;
  for (const MrzInternalField* name : {&result.first_name, &result.second_name})
    if (!name->cells_a.empty() && name->accepted == 0) return false;
  // Nor may the document number be unsure. Its corrector can rewrite a
  // misread number until its check digit holds, and the composite digit
  // cannot tell: the number opens the composite string, so its characters
  // carry the same weights there as under their own digit.
  if (!result.document_number.cells_a.empty() && result.document_number.accepted == 0)
    return false;
  // Nor the issuing state or the nationality: no check digit covers them,
  // and their corrector turns a misread code into the nearest valid one (a
  // state read ESP in one cut and CYP in another). Unsure, they would go out
  // wrong in an accepted result. A blank that the corrector filled stands
  // as read: no text, but its fillers' cells.
  for (const MrzInternalField* code : {&result.issuing_state, &result.nationality})
    if ((!code->text.empty() || !code->cells_a.empty()) && code->accepted == 0) return false;
  int32_t accepted = 0;
  for (const MrzInternalField* field :
       {static_cast<const MrzInternalField*>(&result.document_number),
        static_cast<const MrzInternalField*>(&result.birth_date),
        static_cast<const MrzInternalField*>(&result.expiry_date), &result.document_code,
        &result.sex})
    if (field->accepted != 0) ++accepted;
  return accepted > settings.rejection_settings.salient_fields_threshold;
}

}  // namespace MRZCORE
