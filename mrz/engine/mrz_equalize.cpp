// The equalisation of a two-line cut: both lines of a zone hold the same
// number of characters, one above the other, so cells are compared with
// their partners by the distance of their centres.
#include <algorithm>
#include <vector>

#include "mrz/engine/detail/mrz_segmentation_steps.h"
#include "mrz/engine/mrz_segmenter.h"

namespace MRZCORE {
namespace {

using Cells = std::vector<vl::rect2<int>>;
using detail::CellDistance;

// sums[i]: the distances of the first i + 1 pairs, from the front or, with
// from_back, of the last i + 1 pairs (each line aligned at its own end).
std::vector<double> PairSums(const Cells& a, const Cells& b, size_t count, bool from_back) {
  std::vector<double> sums(count);
  double total = 0.0;
  for (size_t k = 0; k < count; ++k) {
    total += from_back ? CellDistance(a[a.size() - 1 - k], b[b.size() - 1 - k])
                       : CellDistance(a[k], b[k]);
    sums[k] = total;
  }
  return sums;
}

// sums[i] with an index of -1 (no pairs) reading as 0.
double SumAt(const std::vector<double>& sums, int i) { return i < 0 ? 0.0 : sums[i]; }

// A pair of wide cells among the second to fourth from either end may hold
// three characters that the gap finder saw as two. A split is kept only
// when it brings the line strictly closer to its partner than the cut as
// found.
void SplitMergedPair(std::vector<Cells>& lines) {
  const int n = static_cast<int>(lines[0].size());
  const std::vector<double> Fw = PairSums(lines[0], lines[1], n, false);
  const std::vector<double> Bw = PairSums(lines[0], lines[1], n, true);
  double best = Fw[n - 1];
  int chosen_line = -1;
  Cells chosen;
  const int m = std::min(n, 5);
  for (int which = 0; which < 2; ++which) {
    const Cells& line = lines[which];
    const Cells& partner = lines[1 - which];
    auto wide_pair = [](const vl::rect2<int>& a, const vl::rect2<int>& b) {
      return a.width >= 30 && b.width >= 30 && a.width + b.width >= 60;
    };
    for (int j = 1; j + 1 < m; ++j) {
      const vl::rect2<int>& a = line[j];
      const vl::rect2<int>& b = line[j + 1];
      if (wide_pair(a, b) && line[j - 1].width < a.width &&
          (j + 2 >= n || line[j + 2].width < b.width)) {
        Cells candidate(line.begin(), line.begin() + j);
        const auto split = detail::SplitCellPair(a, b);
        candidate.insert(candidate.end(), split.begin(), split.end());
        candidate.insert(candidate.end(), line.begin() + j + 2, line.end());
        double cost = SumAt(Bw, n - j - 3);
        for (int k = 1; k <= j + 2; ++k) cost += CellDistance(candidate[k], partner[k - 1]);
        if (cost < best) best = cost, chosen_line = which, chosen = candidate;
      }
    }
    for (int j = 1; j + 1 < m; ++j) {
      const vl::rect2<int>& a = line[n - j - 2];
      const vl::rect2<int>& b = line[n - j - 1];
      if (wide_pair(a, b) && line[n - j].width < b.width &&
          (j + 2 >= n || line[n - j - 3].width < a.width)) {
        // Gathered from the end, then turned round.
        Cells candidate(line.rbegin(), line.rbegin() + j);
        const auto split = detail::SplitCellPair(a, b);
        candidate.insert(candidate.end(), split.rbegin(), split.rend());
        candidate.insert(candidate.end(), line.rbegin() + j + 2, line.rend());
        std::reverse(candidate.begin(), candidate.end());
        double cost = SumAt(Fw, n - j - 3);
        for (int q = 1; q <= j + 2; ++q) cost += CellDistance(candidate[n - q], partner[n - q]);
        if (cost < best) best = cost, chosen_line = which, chosen = candidate;
      }
    }
  }
  if (chosen_line >= 0) lines[chosen_line] = chosen;
}

// Cuts the longer line to the shorter one's length: by the best shift, or
// for 36-character zones with one extra cell by merging two narrow cells
// when that costs no more than the best shift.
void EqualizeLengths(std::vector<Cells>& lines, int min_line_chars) {
  const bool first_shorter = lines[0].size() < lines[1].size();
  const Cells& R = first_shorter ? lines[0] : lines[1];
  Cells& L = first_shorter ? lines[1] : lines[0];
  const int r = static_cast<int>(R.size()), l = static_cast<int>(L.size());

  int best_shift = 0;
  double shift_cost = 0.0;
  for (int o = 0; o <= l - r; ++o) {
    double cost = 0.0;
    for (int k = 0; k < r; ++k) cost += CellDistance(R[k], L[k + o]);
    if (o == 0 || cost < shift_cost) shift_cost = cost, best_shift = o;
  }

  constexpr double kNoMerge = 1e100;
  double merge_cost = kNoMerge;
  int best_merge = -1;
  vl::rect2<int> merged_cell;
  if (min_line_chars == 36 && l == r + 1) {
    std::vector<double> FR(r), BR(r);
    double front = 0.0, back = 0.0;
    for (int k = 0; k < r; ++k) {
      front += CellDistance(R[k], L[k]);
      back += CellDistance(R[r - 1 - k], L[l - 1 - k]);
      FR[k] = front;
      BR[k] = back;
    }
    for (int i = 0; i < r; ++i) {
      double cost = kNoMerge;
      vl::rect2<int> merged;
      if (L[i].width <= 25 && L[i + 1].width <= 25) {
        merged = vl::rect2<int>(L[i].x + 2, (L[i].y + L[i + 1].y) / 2,
                                L[i].width + L[i + 1].width - 4, L[i].height);
        cost = (i > 0 ? FR[i - 1] : 0.0) + (i + 2 < l ? BR[l - i - 3] : 0.0) +
               CellDistance(R[i], merged);
      }
      if (best_merge < 0 || cost < merge_cost)
        merge_cost = cost, best_merge = i, merged_cell = merged;
    }
  }

  Cells cut;
  if (best_merge < 0 || merge_cost > shift_cost) {
    cut.assign(L.begin() + best_shift, L.begin() + best_shift + r);
  } else {
    cut.assign(L.begin(), L.begin() + best_merge);
    cut.push_back(merged_cell);
    cut.insert(cut.end(), L.begin() + best_merge + 2, L.begin() + r + 1);
  }
  L = cut;
}

}  // namespace

RaxErr MrzSegmenter::Equalize(MrzSegmentationResult& result) const {
  if (!result.ok || result.lines_count == 3) return NO_ERRORS;
  if (result.lines_count != 2 || result.lines.size() != 2) return BAD_ARGS;
  std::vector<Cells>& lines = result.lines;
  if (result.min_line_chars == 44 && lines[0].size() == lines[1].size() && !lines[0].empty())
    SplitMergedPair(lines);
  if (lines[0].size() != lines[1].size()) EqualizeLengths(lines, result.min_line_chars);
  return NO_ERRORS;
}

}  // namespace MRZCORE
