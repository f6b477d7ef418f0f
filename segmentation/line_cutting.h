// Character cutting of a text band: the records that carry the cuts and the
// stages that read no setting of the common line segmentator. The stages
// that do (splitting at gaps, the cut correction, the marginal boxes) are
// members of CommonLineSegmentator.
//
// Images are 8-bit, one channel, read one byte per pixel; a pixel is dark
// when its value is below the threshold of the call. The band is the view of
// the text rows of a line over its full width, so band columns are line
// columns. Pixels outside an image are never dark.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/geo/geometry.h"
#include "image/core/rax_image.h"

namespace vl {
namespace linesgm {

// A column range of the band at most one character wide, and how bright
// the profile is at its first and last column (0 until the correction).
struct CutSegment {
  int32_t x = 0;
  int32_t width = 0;
  double left_quality = 0.0;
  double right_quality = 0.0;
};

// A segment turned into a rectangle of the line image, with its qualities.
struct CutBox {
  vl::rect2<int> rect;
  double left_quality = 0.0;
  double right_quality = 0.0;
};

// The darkest value of every band column, plus one last entry of 255 (band
// width + 1 entries; all 255 for a band without rows).
using ColumnMinima = std::vector<uint8_t>;
ColumnMinima ComputeColumnMinima(const RaxImg* band);

// The column profile of the cut correction: each column's mean brightness
// scaled to [0, 1] (1 white) and smoothed along the row (sigma 0.5, void
// border). One entry per band column; the library's statuses are not
// checked, so a band it refuses (no rows) gives zeros.
std::vector<float> ComputeColumnBrightness(const RaxImg* band);

// The ink components of the columns [x0, x0 + width) of the band (4-connected
// dark pixels), as column ranges sorted by x (wider first), merged where one
// starts before the previous one's last column. Ranges that only touch stay
// apart. Qualities 0.
std::vector<CutSegment> SplitByComponents(const RaxImg* band, int x0, int width, int threshold);

// Splits a segment at the valleys of an ink-depth profile: per column, the
// first dark row met when scanning, by `mode`,
//   0  rows trunc(0.6 H) down to H - 1   (value r; none: H)
//   1  rows trunc(0.4 H) up to 0         (value H - r; none: H)
//   2  rows H - 1 up to trunc(0.6 H)     (value H - r; none: H - trunc(0.6 H) + 1)
//   3  rows 0 down to trunc(0.4 H)       (value r; none: trunc(0.4 H) + 1)
// with H the band height. Each rise followed by a fall gives a cut between
// the fall and the last rise before it; the result starts as [segment] and
// every cut shortens the last piece and appends the remainder (one column
// narrower) when it is wider than one column.
std::vector<CutSegment> SplitByProfileValleys(const CutSegment& segment, const RaxImg* band,
                                              int threshold, int mode);

// Grows a box of `image` over the inked rows next to it. A row is inked when
// one of the box's inner columns (x + 1 .. x + width - 2) is dark in it.
// With `ascenders`, the top climbs to every inked row at most 5 rows above
// it and over the inked run that row belongs to, again and again; with
// `descenders`, the bottom moves over the inked rows directly below.
void ExtendBoxVertically(vl::rect2<int>& box, const RaxImg* image, int threshold, bool ascenders,
                         bool descenders);

// Shrinks a box of `image` to its ink: blank top and bottom rows (the
// inked-row test above) while the height exceeds H / 4, then blank first
// and last columns (any row of the box dark in them) while the width
// exceeds H / 3, giving one blank column back on each side that moved.
// With `main` false, a box whose height fell to half or less is restored.
void TrimBoxVertically(vl::rect2<int>& box, const RaxImg* image, int H, int threshold, bool main);

// width x height > 5.2 x (dark pixels of the rectangle).
bool IsSparse(const RaxImg* image, const vl::rect2<int>& rect, int threshold);
// 1.67 x (dark pixels of the rectangle) > width x height.
bool IsDense(const RaxImg* image, const vl::rect2<int>& rect, int threshold);

// A double quote: a low box (below 0.5 H or 19 rows, above 0.2 H), between
// 0.2 H and 0.76 H wide, starting less than 0.15 H below the band's top,
// with a row in its middle (from trunc(0.3 h) to below 0.7 h) that shows a
// dark run, a light run and a dark pixel less than 0.25 H after the light
// run's start.
bool IsDoubleQuote(const RaxImg* image, const vl::rect2<int>& rect, int top, int H,
                   int threshold);

// Whether `run` consecutive rows of the box's middle half (rows y +
// trunc(h / 4) + i, i = 0 .. trunc(3 h / 4) - trunc(h / 4)) are blank in the
// columns x + 2 .. x + width - 3 (every row, for boxes at most 4 wide).
bool HasHorizontalGap(const RaxImg* image, const vl::rect2<int>& box, int threshold, int run);

// Grey closing of the values along the vector (radius 0 across, `window`
// along, void border), in place. Throws std::runtime_error "Failed to wrap
// buffer with RaxImg!" or "Failed to apply morphological close operation to
// RaxImg!". An empty vector is left alone.
void CloseProfile(std::vector<float>& values, int window);

}  // namespace linesgm
}  // namespace vl
