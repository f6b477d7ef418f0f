#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/stats/statistics.h"
#include "image/core/layout.h"
#include "image/filter/filter.h"
#include "image/arith/merge.h"
#include "image/morph/morph.h"
#include "image/resample/resample.h"
#include "tplfinder/refinder/detail/line_detection.h"

namespace vl {
namespace refinder {
namespace {

constexpr uint8_t kMark = 255;

uint8_t* RowOf(const RaxImg& img, int y) {
  return img.pScan0 + static_cast<int64_t>(y) * img.stride;
}

// One mark at every local maximum (or the middle of a plateau) of the
// differences s[0 .. n-1] that rises above the threshold; `row` gets the marks
// and zeros elsewhere, `positions` the marks' positions in increasing order.
void MarkPeaks(const uint8_t* s, uint8_t* row, int n, int threshold,
               std::vector<int>& positions) {
  std::fill(row, row + n, 0);
  positions.clear();
  int i = 1;
  while (i < n - 1) {
    if (s[i] > threshold) {
      while (i < n - 1 && s[i] <= s[i + 1]) ++i;
      int j = i;
      while (j > 1 && s[j - 1] == s[j]) --j;
      row[(i + j) / 2] = kMark;
      positions.push_back((i + j) / 2);
      while (i < n - 1 && s[i] >= s[i + 1]) ++i;
    } else {
      ++i;
    }
  }
}

// Marks closer to their neighbours than a third of the column are weakened,
// down to trunc(255 * sqrt(0.5)) = 180 for the most crowded: a band of many
// parallel edges (text, patterns) is less likely to be the document's border
// than an edge standing alone. The outermost marks mirror their inner
// neighbour's gap, so they are judged by the same rule.
void AttenuateCrowdedMarks(uint8_t* row, int n, const std::vector<int>& positions) {
  const int count = static_cast<int>(positions.size());
  if (count < 2) return;
  const int third = n / 3;  // (H - 1) / 3, the picture being n + 1 rows high
  for (int k = 0; k < count; ++k) {
    const int p = positions[k];
    const int before = k > 0 ? positions[k - 1] : 2 * positions[0] - positions[1];
    const int after =
        k + 1 < count ? positions[k + 1] : 2 * positions[count - 1] - positions[count - 2];
    const int gap = std::max(p - before, after - p);
    // With fewer than three differences every gap is at least the whole
    // third, so nothing is weakened.
    const double f = third > 0 ? static_cast<double>(gap) / third : 1.0;
    const double factor = std::sqrt(std::max(std::min(f, 1.0), 0.5));
    row[p] = static_cast<uint8_t>(std::trunc(row[p] * factor));
  }
}

struct Chain {
  int first_row = 0;
  std::vector<int> positions;  // one per row from first_row on
  int min_position = 0;
  int max_position = 0;
  int64_t sum = 0;
};

// Follows the marks that continue from one column of differences to the next
// (the rows of `columns`), moving at most one position per step, and keeps
// only chains at least a tenth as long as the longest, each redrawn with its
// mean value reduced by its slant: the document's edge is long and nearly
// straight along the side; texture and print give short or steep pieces.
// Most rows hold few marks: they are skipped eight bytes at a time, and
// rows that had none from the start (`marked` false) not read at all.
void FilterChains(const RaxImg& columns, const std::vector<char>& marked) {
  const int n = columns.width;
  std::vector<Chain> chains;
  size_t longest = 0;
  for (int r = 0; r < columns.height; ++r) {
    if (!marked[r]) continue;
    uint8_t* start_row = RowOf(columns, r);
    for (int k = 1; k <= n - 2; ++k) {
      if (k + 8 <= n - 1) {
        uint64_t eight;
        std::memcpy(&eight, start_row + k, sizeof eight);
        if (eight == 0) {
          k += 7;
          continue;
        }
      }
      if (start_row[k] == 0) continue;
      Chain chain;
      chain.first_row = r;
      chain.positions.push_back(k);
      chain.min_position = chain.max_position = k;
      chain.sum = start_row[k];
      start_row[k] = 0;
      int c = k;
      for (int next = r + 1; next < columns.height; ++next) {
        uint8_t* row = RowOf(columns, next);
        int found = -1;
        for (int q = c - 1; q <= c + 1; ++q) {
          if (q >= 0 && q < n && row[q] != 0) {
            found = q;
            break;
          }
        }
        if (found < 0) break;
        c = found;
        chain.positions.push_back(c);
        chain.min_position = std::min(chain.min_position, c);
        chain.max_position = std::max(chain.max_position, c);
        chain.sum += row[c];
        row[c] = 0;
      }
      longest = std::max(longest, chain.positions.size());
      chains.push_back(std::move(chain));
    }
  }
  const size_t keep = static_cast<size_t>(std::trunc(0.1 * static_cast<double>(longest) + 0.5));
  for (const Chain& chain : chains) {
    const size_t points = chain.positions.size();
    if (points < keep) continue;
    const int64_t mean = chain.sum / static_cast<int64_t>(points);
    const double span = chain.max_position - chain.min_position;
    const double value =
        std::trunc((1.0 - 0.4 * span / static_cast<double>(points)) * static_cast<double>(mean));
    for (size_t p = 0; p < points; ++p)
      RowOf(columns, chain.first_row + static_cast<int>(p))[chain.positions[p]] =
          static_cast<uint8_t>(value);
  }
}

}  // namespace

void MarkEdgeColumns(RaxImg* columns, int gradient_threshold, bool use_components) {
  const int n = columns->width;
  std::vector<uint8_t> scratch(static_cast<size_t>(std::max(n, 0)));
  std::vector<int> positions;
  std::vector<char> marked(static_cast<size_t>(std::max(columns->height, 0)));
  for (int r = 0; r < columns->height; ++r) {
    uint8_t* row = RowOf(*columns, r);
    std::copy(row, row + n, scratch.begin());
    MarkPeaks(scratch.data(), row, n, gradient_threshold, positions);
    AttenuateCrowdedMarks(row, n, positions);
    marked[r] = !positions.empty();
  }
  if (use_components) FilterChains(*columns, marked);
}

int ComputeEdgeImage(RaxImg* edge, const RaxImg& src, const LineDetectionParams& params) {
  if (!edge || AssureRaxImageFits(&src, TYP_UINT8) != 0 ||
      AssureRaxImageFits(edge, TYP_UINT8, 1, src.width, src.height) != 0)
    return BAD_ARGS;
  const int width = src.width, height = src.height;
  int rc = ZeroRaxImage(edge);
  if (rc < 0 || height < 2 || width == 0 || src.channels == 0) return rc;

  // Smoothing across the side only (except the vehicle window): it closes
  // the thin gaps of print and noise before differences are taken.
  RaxImg smooth{};
  RaxImgGuard smooth_guard(&smooth);
  if ((rc = CloneRaxImagePrototype(&smooth, &src, AO_ALLOCATE)) < 0) return rc;
  if (params.vehicle) {
    if ((rc = MorphCloseImage(&smooth, &src, 3, 1, BO_VOID, nullptr)) < 0) return rc;
    if ((rc = GaussFilterImage(&smooth, &smooth, 0.0, 1.5, BO_VOID)) < 0) return rc;
  } else {
    if ((rc = DilateImage(&smooth, &src, 0, 1, BO_VOID, nullptr)) < 0) return rc;
    if ((rc = ErodeImage(&smooth, &smooth, 0, 2, BO_VOID, nullptr)) < 0) return rc;
    if ((rc = DilateImage(&smooth, &smooth, 0, 1, BO_VOID, nullptr)) < 0) return rc;
    if ((rc = GaussFilterImage(&smooth, &smooth, 0.0, 1.0, BO_VOID)) < 0) return rc;
  }

  // Differences between neighbouring rows, per channel, then their mean.
  const int n = height - 1;
  RaxImg upper{}, lower{};
  if ((rc = GetRaxImageRegion(&upper, &smooth, 0, 0, width, n)) < 0) return rc;
  if ((rc = GetRaxImageRegion(&lower, &smooth, 0, 1, width, n)) < 0) return rc;
  RaxImg diff{};
  RaxImgGuard diff_guard(&diff);
  if ((rc = CloneResizedRaxImagePrototype(&diff, &src, width, n, AO_ALLOCATE)) < 0) return rc;
  if ((rc = MergeImage(&diff, &upper, &lower, BIOP_ADF)) < 0) return rc;
  RaxImg mean{};
  RaxImgGuard mean_guard(&mean);
  const RaxImg* grey = &diff;
  if (src.channels > 1) {
    if ((rc = CloneDimensionedRaxImagePrototype(&mean, &diff, 1, AO_ALLOCATE)) < 0) return rc;
    if ((rc = ReduceImageChannels(&mean, &diff, OP_AVE)) < 0) return rc;
    grey = &mean;
  }

  // Columns become rows, so every column's differences are contiguous.
  RaxImg columns{};
  RaxImgGuard columns_guard(&columns);
  if ((rc = CloneTransposedRaxImagePrototype(&columns, grey, AO_ALLOCATE)) < 0) return rc;
  if ((rc = TransposeRaxImage(&columns, grey)) < 0) return rc;
  uint8_t lowest = 0, highest = 0;
  if ((rc = GetImageValueBounds(&lowest, &highest, &columns)) < 0) return rc;

  MarkEdgeColumns(&columns, params.gradient_threshold, params.use_components);

  // The mark of the difference of rows y and y + 1 lands on row y + 1.
  RaxImg marks{};
  RaxImgGuard marks_guard(&marks);
  if ((rc = CloneTransposedRaxImagePrototype(&marks, &columns, AO_ALLOCATE)) < 0) return rc;
  if ((rc = TransposeRaxImage(&marks, &columns)) < 0) return rc;
  RaxImg below_first{};
  if ((rc = GetRaxImageRegion(&below_first, edge, 0, 1, width, n)) < 0) return rc;
  return GaussFilterImage(&below_first, &marks, 0.0, 1.0, BO_VOID);
}

LineDetectionParams::LineDetectionParams(const Configuration& config, double margin)
    : edge(),
      gradient_threshold(config.gradient_threshold),
      vehicle(config.vehicle),
      use_components(config.use_components),
      lines_count(config.lines_count),
      side_margin(margin) {}

LineDetectionParams::~LineDetectionParams() { FreeRaxImage(&edge); }

}  // namespace refinder
}  // namespace vl
