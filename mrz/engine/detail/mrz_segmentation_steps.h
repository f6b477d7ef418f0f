// The stages of the MRZ segmenter, open to the module and its tests. All
// images here are one-channel unsigned 8-bit; sizes are checked by the
// segmenter before a stage runs.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/geo/geometry.h"
#include "foundation/rax_err.h"
#include "image/core/rax_image.h"
#include "mrz/engine/engine_settings.h"

namespace MRZCORE {
namespace detail {

// dst (allocated, width and height above 0) receives the minimum of each
// fx x fy block of src, fx = src width / dst width and fy = src height /
// dst height (integer division); columns and rows beyond fx x dst width and
// fy x dst height are ignored. Horizontal pass first, into a temporary of
// dst's width and src's height. BAD_ARGS for a missing or empty dst, a src
// smaller than dst, or images that are not one-channel 8-bit.
RaxErr DownscaleByMinimum(RaxImg* dst, const RaxImg* src);

// Whether a layout can describe a zone at all: 2 or 3 lines, at least two
// gaps, positive step, zoom, line distance, text height and character
// pitch, a cell in working pixels at least as high as the text, and a text
// in zone pixels higher than one row.
bool LayoutIsUsable(const SegmentationSettings& settings, const MrzSegmentLayout& layout);

// The ceil(realHtCell / img_zoom) of a usable layout: a cell in working rows.
int CellRows(const SegmentationSettings& settings, const MrzSegmentLayout& layout);

// Traces the text lines of `opened` (the horizontally opened working
// image). Writes one path per line (the top row of the line's text in each
// column, opened's width long) and clears `ok` when the selection or the
// tracing rejects the layout. Returns false (paths untouched) when the
// image is narrower than one strip or too low for two candidate rows.
bool FindLines(const RaxImg* opened, const SegmentationSettings& settings,
               const MrzSegmentLayout& layout, std::vector<std::vector<int>>& paths, bool& ok);

// Picks nLines (2 or 3) candidate rows from their scores E and start rows F,
// top to bottom; clears `ok` when two picked rows lie closer than ht.
// E and F hold at least two entries.
std::vector<int> SelectLines(const std::vector<int64_t>& E, const std::vector<int>& F, int nLines,
                             int gap_line, int ht, bool& ok);

// Per column, the darkest pixel of `quarter` in the band around the line
// path (htChar rows of text and trunc(htChar q_err + 0.5) rows each side).
std::vector<int> BandProfile(const RaxImg* quarter, const std::vector<int>& path, int ht_char,
                             double q_err);

// The gap columns of one line's profile, right to left: the chain of gaps a
// pitch (plus or minus gapDelta) apart with the most gap evidence, each of
// its links costing a sixteenth of the profile's range. Clears `ok` when no
// chain ends, when it has fewer than nGaps gaps, or when its mean gap
// evidence (the links' cost left out) is below thresh_gap.
std::vector<int> FindGaps(const std::vector<int>& profile, const MrzSegmentLayout& layout,
                          int thresh_gap, bool& ok);

// The cells between neighbouring gap columns, left to right, in zone pixels.
std::vector<vl::rect2<int>> RawCells(const std::vector<int>& gaps, const std::vector<int>& path,
                                     int zoom, int ht_char, int above, int below, int zone_height);

// Keeps the run of cells with enough contrast around each line's middle and
// clears `ok` for a line shorter than min_cells or a zone cut off at one
// side. `lines` is replaced.
void FilterCells(const RaxImg* zone, const std::vector<std::vector<vl::rect2<int>>>& raw,
                 int min_cells, std::vector<std::vector<vl::rect2<int>>>& lines, bool& ok);

// Centres each cell of height cell_height on the darkest text window of
// height text_height near it, cells of a line moving together (at most two
// rows apart from neighbour to neighbour). Where a line's full-height
// glyphs then reach within half the layout's margin ((cell_height -
// text_height) / 2) of its cells' top or bottom, glyphs printed taller than
// the layout's text, the line's cells are set over the glyphs as measured,
// with that margin above and below. `opened` is the zone image after a
// vertical opening. Returns 0 or the status of a failing image call.
RaxErr RefineCellsVertically(const RaxImg* opened, int text_height, int cell_height,
                             std::vector<std::vector<vl::rect2<int>>>& lines);

// Joins, in each line holding more than `chars` cells (and at least four),
// neighbouring cells that each fall short of 0.8 of the pitch around them
// (the median width of up to three cells on either side) and together span
// 0.8 to 1.6 of it: one character that the gap search cut in two where the
// pitch changes along the line (a zone seen at a slant). The pair whose
// span comes closest to the pitch goes first (the leftmost of equals),
// until the line holds `chars` cells or no
// such pair is left. The joined cell spans both, top to bottom.
void MergeSplitCells(int chars, std::vector<std::vector<vl::rect2<int>>>& lines);

// The distance of the cells' centres, (x + width / 2, y + height / 2) in
// integers.
double CellDistance(const vl::rect2<int>& a, const vl::rect2<int>& b);

// Three cells out of two that hold three characters, left to right: their
// summed width b cut into g, f = b / 3 and the rest.
std::array<vl::rect2<int>, 3> SplitCellPair(const vl::rect2<int>& a, const vl::rect2<int>& b);

}  // namespace detail
}  // namespace MRZCORE
