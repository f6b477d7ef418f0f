/*
 * Scores how well each run of recognised cells matches each field mask, then ranks the runs. Fits
 * tests one character code against one mask character. CellScore turns one cell's variants into a
 * fit-minus-misfit value. MatchPattern averages those values over every window of every padded
 * mask. CellScore depends on variants sorted by descending probability, so MatchPattern first
 * reorders the caller's cells in place.
 */
#include "cardreader/pattern_matcher.h"

#include <algorithm>
#include <stdexcept>

namespace vl {
namespace cardreader {
namespace {

bool Fits(wchar_t mask, uint16_t code) {
  switch (mask) {
    case L'#':
      return code >= '0' && code <= '9';
    case L'!':
      return code >= '2' && code <= '6';
    case L'&':
      return code == '0' || code == '1';
    default:
      // Padding spaces and separators compare literally, so a padding space fits only a variant
      // whose code is a space.
      return code == static_cast<uint16_t>(mask);
  }
}

// Best fitting minus best misfitting probability of one (sorted) cell.
double CellScore(const RaxOcrCell& cell, wchar_t mask) {
  double fit = 0.0;
  double misfit = 0.0;
  bool have_fit = false;
  bool have_misfit = false;
  // Stops once both a fitting and a misfitting variant have been seen; with variants sorted, the
  // first of each is the best. Example: variants 7:0.6, 1:0.3 score 0.6 - 0 = 0.6 against '#', but
  // 0.3 - 0.6 = -0.3 against '&'.
  for (int32_t k = 0; k < cell.count && !(have_fit && have_misfit); ++k) {
    const RaxOcrCellVariant& v = cell.variants[k];
    if (Fits(mask, v.code)) {
      if (!have_fit) fit = v.probability;
      have_fit = true;
    } else {
      if (!have_misfit) misfit = v.probability;
      have_misfit = true;
    }
  }
  return fit - misfit;
}

}  // namespace

std::wstring PadPattern(const std::wstring& pattern, int count) {
  // A negative count pads nothing.
  const std::wstring pad(static_cast<size_t>(std::max(count, 0)), L' ');
  return pad + pattern + pad;
}

void PatternMatcher::MatchPattern(std::vector<RaxOcrCell>& cells,
                                  std::vector<PatternMatch>& matches, int side_spaces) {
  if (masks_.empty())
    throw std::runtime_error(
        "Error occured in PatternMatcher::MatchPattern:\nNo patterns to match.\n");
  if (side_spaces < 0)
    throw std::runtime_error(
        "Error occured in PatternMatcher::MatchPattern:\n'side_spaces' must be non-negative "
        "value.\n");
  // Stable keeps equal-probability variants in their original order, so ties pick the same variant
  // on every call.
  for (RaxOcrCell& cell : cells)
    if (cell.count > 0)
      std::stable_sort(cell.variants, cell.variants + cell.count,
                       [](const RaxOcrCellVariant& a, const RaxOcrCellVariant& b) {
                         return a.probability > b.probability;
                       });
  matches.clear();
  const int n = static_cast<int>(cells.size());
  for (size_t j = 0; j < masks_.size(); ++j) {
    const std::wstring padded = PadPattern(masks_[j], side_spaces);
    const int length = static_cast<int>(padded.size());
    if (length == 0) continue;  // an empty mask has no windows
    // Windows slide one cell at a time; a padded mask longer than the line gives none. Example: 10
    // cells, mask of 4, side_spaces 1 gives length 6 and offsets 0 to 4, so five matches.
    for (int i = 0; i + length <= n; ++i) {
      double sum = 0.0;
      for (int k = 0; k < length; ++k)
        sum += CellScore(cells[static_cast<size_t>(i + k)], padded[static_cast<size_t>(k)]);
      // Adding side_spaces skips the leading padding. Window offset 0 with 2 side spaces reports
      // start 2.
      matches.push_back({sum / length, static_cast<int>(j), i + side_spaces});
    }
  }
  std::stable_sort(matches.begin(), matches.end(),
                   [](const PatternMatch& a, const PatternMatch& b) {
                     if (a.score != b.score) return a.score > b.score;
                     if (a.pattern_index != b.pattern_index)
                       return a.pattern_index > b.pattern_index;
                     return a.start > b.start;
                   });
}

}  // namespace cardreader
}  // namespace vl
