/*
 * Default bodies of the PlaneTransform interface, plus the factory that picks a kind by name.
 * Segments, quadrangles and rectangles are reduced to TransformPoint calls, and vector pairs and
 * quads to TransformVector calls. A kind therefore only has to supply those two, plus
 * TransformHomogeneous, and may override the rest.
 */
#include "foundation/geo/plane_transform.h"

#include <stdexcept>

#include "foundation/geo/projective_transform.h"

namespace vl {
namespace geo {

// The interface has no parameters, so other is ignored whatever its kind.
PlaneTransform& PlaneTransform::Assign(const PlaneTransform&) { return *this; }

std::string PlaneTransform::GetType() const { return "abstract"; }

int PlaneTransform::GetDegreesOfFreedom() const { return 0; }

std::pair<vl::pnt2<double>, vl::pnt2<double>> PlaneTransform::TransformSegment(
    const vl::pnt2<double>& a, const vl::pnt2<double>& b) const {
  return {TransformPoint(a), TransformPoint(b)};
}

vl::quad2<double> PlaneTransform::TransformQuad(const vl::quad2<double>& quad) const {
  return vl::quad2<double>(TransformPoint(quad[0]), TransformPoint(quad[1]),
                           TransformPoint(quad[2]), TransformPoint(quad[3]));
}

vl::quad2<double> PlaneTransform::TransformRect(const vl::rect2<double>& rect) const {
  // Example: rect (10, 20, 30, 40) gives corners (10, 20), (40, 20), (40, 60), (10, 60); a
  // negative width or height flips the order without any check.
  const double right = rect.x + rect.width;
  const double bottom = rect.y + rect.height;
  return TransformQuad(vl::quad2<double>({rect.x, rect.y}, {right, rect.y}, {right, bottom},
                                         {rect.x, bottom}));
}

std::pair<vl::vec3<double>, vl::vec3<double>> PlaneTransform::TransformVectorPair(
    const vl::vec3<double>& a, const vl::vec3<double>& b) const {
  return {TransformVector(a), TransformVector(b)};
}

std::array<vl::vec3<double>, 4> PlaneTransform::TransformVectorQuad(
    const vl::vec3<double>& a, const vl::vec3<double>& b, const vl::vec3<double>& c,
    const vl::vec3<double>& d) const {
  return {TransformVector(a), TransformVector(b), TransformVector(c), TransformVector(d)};
}

void PlaneTransform::Reserved() const { throw std::runtime_error("Not implemented"); }

PlaneTransform* CreatePlaneTransform(const std::string& name,
                                     const std::vector<vl::pnt2<double>>& from,
                                     const std::vector<vl::pnt2<double>>& to) {
  // Names match exactly and case-sensitively; an exception from a constructor propagates, and new
  // then frees the object, so nothing leaks.
  if (name == "projective") return new ProjectiveTransform(from, to);
  if (name == "affine") return new AffineTransform(from, to);
  if (name == "similarity") return new SimilarityTransform(from, to);
  if (name == "euclidean") return new EuclideanTransform(from, to);
  if (name == "rotation") return new RotationTransform(from, to);
  if (name == "shift") return new ShiftTransform(from, to);
  if (name == "scale") return new ScaleTransform(from, to);
  // Callers must test for nullptr before use.
  return nullptr;
}

}  // namespace geo
}  // namespace vl
