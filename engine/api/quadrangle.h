// The outline of a matched document or zone, in the pixel coordinates of
// the processed picture.
#pragma once

#include <array>

namespace vl {
namespace zorvek {

struct Point {
  Point(double x, double y) : x(x), y(y) {}

  double x;
  double y;
};

// Four corners in the order top-left, top-right, bottom-right, bottom-left
// (clockwise from the top-left), the corner order of the engine's own
// quadrangles, so adapters copy them corner by corner.
struct Quadrangle {
  Quadrangle() : points{{Point(0, 0), Point(0, 0), Point(0, 0), Point(0, 0)}} {}
  Quadrangle(Point top_left, Point top_right, Point bottom_right, Point bottom_left)
      : points{{top_left, top_right, bottom_right, bottom_left}} {}

  std::array<Point, 4> points;
};

}  // namespace zorvek
}  // namespace vl
