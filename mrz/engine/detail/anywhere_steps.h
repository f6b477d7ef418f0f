// The stages of the anywhere detector, open to the module and its tests.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/geo/geometry.h"
#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

namespace MRZCORE {
namespace detail {

// Side of the square point map the lines are searched on.
constexpr int kPointMapSize = 200;

// A line of the point map or of the detection image.
struct MapLine {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A zone candidate: a box in the frame turned by minus `angle`.
struct Candidate {
  vl::rect2<int> box;
  double angle = 0.0;
};

// One channel (the channel mean) of an 8-bit input, scaled bilinearly to at
// most 800 columns (never enlarged; the height keeps the aspect, rounded
// half away from zero and at least 1). `out` must be zero-filled; the
// caller frees it. BAD_ARGS for an input that is not 8-bit unsigned or has
// no pixels; otherwise the status of the image calls.
RaxErr PrepareDetectorImage(const RaxImg* input, RaxImg* out);

// The strongest line of a 200 x 200 point map from its two fast Hough
// views (TYP_UINT16): `mirrored` holds at row s, column c the sum along
// (0, c) to (199, c + s), `plain` the sum along (0, c) to (199, c - s). The
// mirrored line wins only when strictly stronger. Nothing above 0 in either
// gives (0, 0) to (199, 0). BAD_ARGS for views the searches refuse.
RaxErr FindStrongestLine(const RaxImg* mirrored, const RaxImg* plain, MapLine* line);

// Both fast Hough views of the one-channel 8-bit 200 x 200 `map` into the
// 200 x 200 TYP_UINT16 `mirrored` and `plain` (views may share one image),
// then FindStrongestLine of them. Returns 0 or the failing call's status.
RaxErr FindMapLine(const RaxImg* map, RaxImg* mirrored, RaxImg* plain, MapLine* line);

// Clears, for each unit step along the line from (x0, y0) while x < x1, the
// pixels of column trunc(x) within five rows of the line: a band of eleven
// rows, so that the next pass finds another line. `map` is the one-channel
// 8-bit 200 x 200 point map.
void EraseLineFromMap(RaxImg* map, const MapLine& line);

// The least-squares slant of the points and their bounding box in the frame
// turned by minus that slant. False (no candidate) when the points' x
// values are all equal.
bool ComponentBox(const std::vector<vl::pnt2<int>>& points, Candidate* candidate);

// Two lines of one zone: equally long (2 %), of similar height (50 %) and at
// most three line heights apart.
bool CanMergeCandidates(const vl::rect2<int>& p, const vl::rect2<int>& q);

// The smallest rectangle that holds both.
vl::rect2<int> UniteRectangles(const vl::rect2<int>& p, const vl::rect2<int>& q);

// A candidate box of the detection image in the pixels of the Wi x Hi input
// (s = Wi / detection width), held inside the input turned by minus `angle`
// (ending one pixel inside its right and bottom edges) and made at most six
// times as wide as high, growing about its middle.
vl::rect2<int> RegionInInput(const vl::rect2<int>& box, double angle, int Wi, int Hi, double s);

}  // namespace detail
}  // namespace MRZCORE
