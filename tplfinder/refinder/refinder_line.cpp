/*
 * Holds a line as a·x + b·y = c with a unit normal (a, b), so c is the signed distance from the
 * origin, and keeps that form through shifts, rescaling and axis swaps. A side pairs such lines
 * with the zone they were sought in and an edge image it owns. The destructor, Reset and SetEdge
 * free that image, and moves hand it over while emptying the source, so it is freed once.
 */
#include <cmath>
#include <utility>

#include "tplfinder/refinder/refinder.h"

namespace vl {
namespace refinder {

RefinderLine::RefinderLine(double a_value, double b_value, double c_value, double score_value)
    : a(a_value), b(b_value), c(c_value), score(score_value) {
  *this = Normalized();
}

RefinderLine RefinderLine::Normalized() const {
  const double norm = std::sqrt(a * a + b * b);
  RefinderLine out = *this;
  // A zero normal has no direction to keep; dividing would only turn the
  // line into NaNs that every later intersection would carry along.
  if (norm == 0.0) return out;
  out.a = a / norm;
  out.b = b / norm;
  out.c = c / norm;
  return out;
}

// Solves a·x + b·y = c for y; with b of 0 (a vertical line) the division gives infinity or NaN.
double RefinderLine::YAt(double x) const { return (c - a * x) / b; }

double RefinderLine::XAt(double y) const { return (c - b * y) / a; }

// A point p on the old line lies at p + (dx, dy) on the new one, so a(x−dx) + b(y−dy) = c becomes
// c + a·dx + b·dy.
void RefinderLine::Shift(double dx, double dy) { c = c + a * dx + b * dy; }

// Maps x to x·sx and y to y·sy; c stays as it is, and the normal is no longer unit length.
void RefinderLine::Scale(double sx, double sy) {
  a = a / sx;
  b = b / sy;
}

void RefinderLine::SwapAxes() { std::swap(a, b); }

RefinderSide::RefinderSide() : edge() {}

RefinderSide::~RefinderSide() { FreeRaxImage(&edge); }

RefinderSide::RefinderSide(RefinderSide&& other) noexcept
    : lines(std::move(other.lines)), zone(other.zone), edge(other.edge) {
  other.edge = RaxImg{};
}

RefinderSide& RefinderSide::operator=(RefinderSide&& other) noexcept {
  if (this != &other) {
    FreeRaxImage(&edge);
    lines = std::move(other.lines);
    zone = other.zone;
    edge = other.edge;
    other.edge = RaxImg{};
  }
  return *this;
}

void RefinderSide::Reset(const vl::rect2<int>& new_zone) {
  FreeRaxImage(&edge);
  edge = RaxImg{};
  lines.clear();
  zone = new_zone;
}

int RefinderSide::SetEdge(const RaxImg& picture) {
  lines.clear();
  FreeRaxImage(&edge);
  edge = RaxImg{};
  int rc = CloneRaxImagePrototype(&edge, &picture, AO_ALLOCATE);
  if (rc >= 0) rc = CopyRaxImage(&edge, &picture);
  if (rc < 0) {
    FreeRaxImage(&edge);
    edge = RaxImg{};
  }
  return rc;
}

}  // namespace refinder
}  // namespace vl
