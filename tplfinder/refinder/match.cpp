/*
 * Turns a contour form's four pins into search zones, then runs the line search and quadrangle
 * selection on them. ComputeFormZones places each pin twice, once in a centred 4:3 frame and once
 * in the whole picture, and joins the two boxes. Each side's zone is the union of its two corners'
 * boxes. Match resets and searches the four sides in the order top, right, bottom, left, hands
 * them to a QuadSelector and copies its best candidates into the results.
 */
#include <algorithm>
#include <cstdint>

#include "foundation/rounding.h"
#include "tplfinder/refinder/detail/form_matching.h"
#include "tplfinder/refinder/refinder.h"

namespace vl {
namespace refinder {
namespace detail {
namespace {

// Pins are fractions read from a file; far outside [0, 1] their rectangles
// would overflow an int. Coordinates are held well inside int64 instead and
// only the parts inside the picture survive.
constexpr int64_t kCoordinateLimit = int64_t{1} << 40;

// Rounds half away from zero, then truncates into [-2^40, 2^40], so a coordinate plus a width
// still fits easily in int64.
int64_t Round(double v) {
  return vl::utils::TruncClamped(vl::utils::RoundHalfAwayFromZero(v), -kCoordinateLimit,
                                 kCoordinateLimit);
}

struct Box {
  int64_t x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
};

Box FromRect(int64_t x, int64_t y, int64_t w, int64_t h) { return {x, y, x + w, y + h}; }

Box Union(const Box& a, const Box& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
          std::max(a.y1, b.y1)};
}

vl::rect2<int> ToRect(const Box& b) {
  return vl::rect2<int>(static_cast<int>(b.x0), static_cast<int>(b.y0),
                        static_cast<int>(b.x1 - b.x0), static_cast<int>(b.y1 - b.y0));
}

}  // namespace

// The largest 4:3 frame inside width x height. For 640 x 400, u = min(160, 133.3) = 133.3, which
// gives a 533 x 400 frame with h_margin 107 and v_margin 0; half of each margin centres the frame.
ReferenceFrame ComputeReferenceFrame(int width, int height) {
  const double u = std::min(width / 4.0, height / 3.0);
  ReferenceFrame frame;
  frame.width = static_cast<int>(Round(4.0 * u));
  frame.height = static_cast<int>(Round(3.0 * u));
  frame.h_margin = width - frame.width;
  frame.v_margin = height - frame.height;
  return frame;
}

FormZones ComputeFormZones(const std::vector<RefinderPin>& pins, int width, int height) {
  const ReferenceFrame frame = ComputeReferenceFrame(width, height);
  FormZones zones;
  Box corner_boxes[4];
  for (int i = 0; i < 4; ++i) {
    const RefinderPin& pin = pins[static_cast<size_t>(i)];
    const Box in_frame = FromRect(Round(frame.width * pin.x + frame.h_margin * 0.5),
                                  Round(frame.height * pin.y + frame.v_margin * 0.5),
                                  Round(frame.width * pin.w), Round(frame.height * pin.h));
    const Box in_picture = FromRect(Round(width * pin.x), Round(height * pin.y),
                                    Round(width * pin.w), Round(height * pin.h));
    Box box = Union(in_frame, in_picture);
    // The box is clipped to the picture, and a box left with no area becomes the zero box.
    box = {std::max<int64_t>(box.x0, 0), std::max<int64_t>(box.y0, 0),
           std::min<int64_t>(box.x1, width), std::min<int64_t>(box.y1, height)};
    if (box.x1 <= box.x0 || box.y1 <= box.y0) box = {0, 0, 0, 0};
    corner_boxes[i] = box;
    zones.corners[i] = ToRect(box);
    // Side i's margin is half of pin i's extent along that side: its width for the top and bottom
    // sides (even i), its height for the right and left sides.
    zones.side_margins[i] = (i % 2 == 0) ? 0.5 * pin.w : 0.5 * pin.h;
  }
  // Side i joins corners i and i + 1: the top joins 0 and 1, the right 1 and 2, the bottom 2 and
  // 3, and the left 3 and 0.
  for (int i = 0; i < 4; ++i) zones.sides[i] = ToRect(Union(corner_boxes[i], corner_boxes[(i + 1) % 4]));
  return zones;
}

}  // namespace detail

int Refinder::Match(std::vector<RefinderResult>* results, const RaxImg& picture,
                    const RefinderForm& form, const Configuration& config) {
  if (!results) return BAD_ARGS;
  results->clear();
  if (form.form_type != FT_CONTOUR || !form.children.empty() || form.pins.size() != 4)
    return NOT_IMPLEMENTED;

  const detail::FormZones zones = detail::ComputeFormZones(form.pins, picture.width, picture.height);
  std::vector<RefinderSide> sides(4);
  for (int i = 0; i < 4; ++i) {
    sides[i].Reset(zones.sides[i]);
    const int rc = FindLines(picture, zones.sides[i], config, &sides[i], /*vertical=*/i % 2 == 1,
                             zones.side_margins[i]);
    if (rc < 0) return rc;
  }

  QuadSelector selector(config);
  const int rc = selector.Select(sides, picture.width, picture.height);
  if (rc < 0) return rc;
  for (const RefinderQuad& quad : selector.candidates) {
    // variants_per_form caps the results; when it is 0, none are kept.
    if (results->size() >= config.variants_per_form) break;
    RefinderResult result;
    result.shape.form_type = FT_CONTOUR;
    result.shape.vertices.resize(4);
    for (int k = 0; k < 4; ++k) {
      result.shape.vertices[k].x = vl::utils::TruncToInt32(quad.corners[k].x);
      result.shape.vertices[k].y = vl::utils::TruncToInt32(quad.corners[k].y);
    }
    result.score = quad.score;
    result.aspect_ratio = quad.aspect_ratio;
    results->push_back(std::move(result));
  }
  return NO_ERRORS;
}

}  // namespace refinder
}  // namespace vl
