// The steps of the refinder's line detection for one side, below
// Refinder::FindLines: the edge picture of horizontal edges, and the search
// of its central square for the strongest nearly horizontal lines.
#pragma once

#include <vector>

#include "image/core/rax_image.h"
#include "tplfinder/refinder/refinder.h"

namespace vl {
namespace refinder {

// What the line finder carries for one side: the configuration's
// line-detection fields, the side's margin, and the edge picture being built,
// which it owns.
struct LineDetectionParams {
  RaxImg edge{};
  uint8_t gradient_threshold = 0;
  bool vehicle = false;
  bool use_components = false;
  int32_t lines_count = 0;
  double side_margin = 0.0;

  LineDetectionParams() = default;
  LineDetectionParams(const Configuration& config, double margin);
  ~LineDetectionParams();
  LineDetectionParams(const LineDetectionParams&) = delete;
  LineDetectionParams& operator=(const LineDetectionParams&) = delete;
};

// The edge picture of horizontal edges of `src` (TYP_UINT8, any channel
// count) into `edge` (TYP_UINT8, one channel, src's size, already
// allocated): the smoothed picture's differences between neighbouring rows,
// averaged over the channels; in each column one mark at every local maximum
// above the threshold, weakened where marks crowd; with use_components only
// the chains of marks at least a tenth as long as the longest, each redrawn
// with one value; the marks of rows y and y + 1 written on row y + 1 after a
// vertical Gaussian blur, and row 0 zero. A picture of fewer than two rows
// has no differences and gives zeros. BAD_ARGS for images that do not fit;
// the statuses of the image library otherwise.
int ComputeEdgeImage(RaxImg* edge, const RaxImg& src, const LineDetectionParams& params);

// The marking stage of ComputeEdgeImage in place on `columns` (TYP_UINT8, one
// channel): each row is one column of differences, n elements long, from a
// picture n + 1 rows high. Every row is replaced by its marks.
void MarkEdgeColumns(RaxImg* columns, int gradient_threshold, bool use_components);

// Searches `square` (TYP_UINT8, one channel, H x H) for params.lines_count
// lines one after the other, erasing each line's neighbourhood from a working
// copy before the next search, and replaces *lines with them in the square's
// coordinates. Sums are 32-bit, so a line of any length is scored exactly.
// BAD_ARGS for a square that is not one; the image library's status on
// failure (lines then unchanged).
int FindHoughLines(const RaxImg& square, const LineDetectionParams& params,
                   std::vector<RefinderLine>* lines);

// The strongest line of the two transforms of an H x H square (TYP_UINT32,
// one channel, H x H each): `mirrored` searched over j + i < H gives the line
// from (0, j) to (H - 1, j + i), `plain` over j >= i the line from (0, j) to
// (H - 1, j - i); the mirrored one is taken only when strictly larger. The
// line is normalised and scored value / (255 H). Images that do not fit give
// the default line.
RefinderLine HoughCellToLine(const RaxImg& mirrored, const RaxImg& plain);

// Sets to zero, in every column x of `picture` (TYP_UINT8, one channel), the
// rows from y - 1 to y + 1 (each rounded half away from zero, cut to the
// picture), y the line's y at x. Columns where y is not finite or the band
// misses the picture are left alone. BAD_ARGS for a picture that does not fit.
int EraseLineNeighbourhood(RaxImg* picture, const RefinderLine& line);

}  // namespace refinder
}  // namespace vl
