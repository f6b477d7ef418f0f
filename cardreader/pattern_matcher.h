// Scoring windows of a line of character readings against masks of the
// card's fields (numbers, dates).
//
// Mask characters: '#' any digit 0-9, '!' a digit 2-6, '&' the digit 0 or
// 1; every other character (space, '/', '-' included) stands for itself.
#pragma once

#include <string>
#include <vector>

#include "charrec/rax_ocr_cell.h"

namespace vl {
namespace cardreader {

struct PatternMatch {
  double score = 0.0;
  int pattern_index = 0;  // the mask's position in the matcher's list
  int start = 0;          // the cell holding the mask's first character
};

// The mask with `count` spaces before and after it.
std::wstring PadPattern(const std::wstring& pattern, int count);

class PatternMatcher {
 public:
  explicit PatternMatcher(const std::vector<std::wstring>& masks) : masks_(masks) {}
  virtual ~PatternMatcher() = default;

  const std::vector<std::wstring>& masks() const { return masks_; }

  // Sorts every cell's variants by descending probability (stable, in
  // place), then scores every window of every mask padded by side_spaces
  // spaces: the mean over the window of (best probability of a fitting
  // variant - best probability of a misfitting one), each 0 when there is
  // none. `matches` is replaced by one match per mask and window offset,
  // ordered by descending score, then descending mask index, then
  // descending start (later masks and later windows first among equals).
  // Throws std::runtime_error "Error occured in
  // PatternMatcher::MatchPattern:\nNo patterns to match.\n" without masks,
  // then "...:\n'side_spaces' must be non-negative value.\n" for a
  // negative side_spaces.
  void MatchPattern(std::vector<RaxOcrCell>& cells, std::vector<PatternMatch>& matches,
                    int side_spaces);

 private:
  std::vector<std::wstring> masks_;
};

}  // namespace cardreader
}  // namespace vl
