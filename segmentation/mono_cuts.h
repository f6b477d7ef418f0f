// Fixed-pitch cutting of a text line (the mono attempt of the common line
// segmentator): the cut record and the pieces that read no setting. The
// pitch search over a gap profile, the acceptance and the reading of the
// cells are members of CommonLineSegmentator.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/geo/geometry.h"
#include "image/core/rax_image.h"

namespace vl {
namespace linesgm {

// The cuts of a fixed-pitch line, ascending, with the pitch (pixels) they
// were found at, whether the search scored above 0, and the numbers of
// cuts the line may have (8 and 255 unless line templates say otherwise).
struct MonoCuts {
  std::vector<int32_t> cuts;
  uint32_t pitch = 0;
  bool positive = false;
  int32_t min_count = 8;
  int32_t max_count = 255;
};

// The chain of cuts with steps of a or b columns (here b = a + 1) that puts
// the cuts on the highest values of the gap profile `g`: it starts in the
// columns 0 .. min(a, W - 1), ends past column W - b and has the best mean
// value. Chains are compared by their sums per end column (the first
// predecessor, l - a before l - a - 1 ..., with the strictly greatest sum
// wins) and by their means at the end (the first strictly greatest,
// visited by cut count, then column). Returns the cuts, ascending, and
// their mean value; no chain (or a < 1): no cuts and 0.
std::pair<std::vector<int32_t>, double> FindCutsForPitch(const std::vector<float>& g, int a,
                                                         int b);

// (last cut - first cut) / number of cuts; 0 for fewer than two cuts. The
// division is by the cuts, not the gaps between them.
double MeanCutSpacing(const std::vector<int32_t>& cuts);

// What a cell of `image` shows: ' ' (32) without ink, '.' (46) for ink
// narrower than 0.7 of the cell that starts in its bottom 15 rows, '~'
// (126) otherwise. Ink is a pixel at or below the threshold; the rows and
// columns holding ink are closed (CloseProfile, window 2) first, so specks
// vanish.
uint16_t ClassifyBlankCell(const vl::rect2<int>& rect, const RaxImg* image, int threshold);

}  // namespace linesgm
}  // namespace vl
