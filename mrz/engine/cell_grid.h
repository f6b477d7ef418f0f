// The zone straightened from its own characters. The detector's quadrangle
// follows the top and bottom of a zone's lines, but not the slant of its
// sides: on a keystoned picture the lines' left ends no longer stand one
// above the other, the glyphs lean more at one end than at the other, and
// the character model, trained on upright glyphs, misreads the leaning
// ones. The cells the segmenter found show where the characters really are:
// in a machine-readable zone they stand on one grid (one pitch, every line
// starting in the same column), so the homography that puts the cells'
// centres back on that grid straightens the zone for a second cut.
#pragma once

#include <vector>

#include "foundation/geo/geometry.h"
#include "mrz/engine/zone_windows.h"

namespace MRZCORE {

// The quadrangle, in the coordinates of the picture the attempt was cut
// from (ZoneFrame::transform_'s side), whose warp into a work image of the
// same size puts the cells of `lines` (work-image rectangles of the
// attempt described by `frame`, at least two lines of equally many cells)
// on an upright grid: one pitch for every line, every line's first cell in
// one column, each line at its own mean height. False, with `quad` left as
// it was, when the lines make no grid to trust (too few cells, too few of
// them on their line's fit, a turned work image), when the grid is upright
// already (no corner of the work image would move by a quarter of a pitch),
// or when the quadrangle is not convex.
bool UprightCellGridQuad(const std::vector<std::vector<vl::rect2<int>>>& lines,
                         const ZoneFrame& frame, vl::quad2<double>* quad);

}  // namespace MRZCORE
