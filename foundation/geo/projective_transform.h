// The projective kind of plane transform: a 3 x 3 homography that relates a
// document template to a picture. Its nine coefficients are also what the
// projective image warps take.
#pragma once

#include <vector>

#include "foundation/geo/geometry.h"
#include "foundation/geo/plane_transform.h"

namespace vl {
namespace geo {

class ProjectiveTransform : public PlaneTransform {
 public:
  // Below this absolute value a determinant or a divisor counts as zero
  // (ten times the double machine epsilon).
  static constexpr double kEpsilon = 2.220446049250313e-15;

  // The matrix row by row (m00, m01, m02, m10, …, m22); a point (x, y) is the
  // column vector (x, y, 1). Callers may read and set it directly, and hand
  // it to the image warps as it is.
  double coeffs[9];

  // The identity.
  ProjectiveTransform();
  ProjectiveTransform(const ProjectiveTransform&) = default;
  ProjectiveTransform& operator=(const ProjectiveTransform&) = default;
  // Takes nine coefficients, the matrix row by row. Throws
  // std::invalid_argument for a null pointer.
  explicit ProjectiveTransform(const double* coefficients);
  // The homography that maps the rectangle with top-left corner (x0, y0) and
  // the given size onto the quadrangle, corner to corner; see
  // ComputeRectToQuadTransform for its errors.
  ProjectiveTransform(const vl::quad2<double>& quad, double width, double height, double x0,
                      double y0);
  // Different lengths or fewer than four pairs give the identity; four pairs
  // give ComputeQuadToQuadTransform of the two lists taken as quadrangles;
  // five or more give EstimateProjectiveTransform.
  ProjectiveTransform(const std::vector<vl::pnt2<double>>& from,
                      const std::vector<vl::pnt2<double>>& to);
  ~ProjectiveTransform() override = default;

  PlaneTransform& Assign(const PlaneTransform& other) override;
  std::string GetType() const override;
  int GetDegreesOfFreedom() const override;
  // M·(x, y, 1) divided by its third coordinate; (+inf, +inf) when that
  // coordinate is below 1e-6 in absolute value.
  vl::pnt2<double> TransformPoint(const vl::pnt2<double>& p) const override;
  // The plain product M·v.
  vl::vec3<double> TransformVector(const vl::vec3<double>& v) const override;
  // A point element gives M·e; a line element gives (M⁻¹)ᵀ·e with the
  // inverse normalised. Throws as Invert does.
  HomogeneousElement TransformHomogeneous(const HomogeneousElement& e) const override;

  // Replaces the matrix by its inverse, normalised to m22 = 1. Throws
  // std::runtime_error "Matrix is not invertible" when the determinant is
  // below kEpsilon in absolute value, "Division by zero" when the inverse's
  // m22 is; the transform is unchanged then.
  virtual void Invert();
  // Divides every coefficient by m22. Throws std::runtime_error "Division by
  // zero" (nothing changed) when m22 is below kEpsilon in absolute value.
  virtual void Normalize();
  virtual void Transpose();

  // The product this·other: `other` is applied first. Not normalised.
  ProjectiveTransform Compose(const ProjectiveTransform& other) const;
};

// The homography that maps the rectangle with top-left corner (x0, y0) and
// size (width, height) onto `quad`: (x0, y0) onto corner 0 (top-left),
// (x0 + width, y0) onto corner 1, the far corner onto corner 2 and
// (x0, y0 + height) onto corner 3. Not normalised.
//
// The quadrangle must be convex with its corners running clockwise on a
// picture whose y axis points down, no corner nearly flat (the cross product
// of the sides at a corner at least 1e-6 times the squared distance of its
// neighbours) and no two opposite corners equal; otherwise std::runtime_error
// "3 points lie on one line". A zero width or height (or one that is not
// finite) throws std::invalid_argument.
ProjectiveTransform ComputeRectToQuadTransform(const vl::quad2<double>& quad, double width,
                                               double height, double x0, double y0);

// The homography that maps quadrangle `a` onto quadrangle `b` corner to
// corner. Both must pass the shape test of ComputeRectToQuadTransform. Not
// normalised.
ProjectiveTransform ComputeQuadToQuadTransform(const vl::quad2<double>& a,
                                               const vl::quad2<double>& b);

// Shifts and scales `points` so that their mean moves to (1, 1) and their
// mean distance from it becomes √2; returns the moved points and sets
// `transform` to the map from each input point to its moved point. An empty
// list returns an empty list and leaves `transform` unchanged. Throws
// std::runtime_error "Division by zero" when all points coincide, since no
// scale then exists.
std::vector<vl::pnt2<double>> NormalizePoints(const std::vector<vl::pnt2<double>>& points,
                                              ProjectiveTransform* transform);

// The least-squares homography taking from[i] onto to[i] (normalised direct
// linear transform, m22 = 1). Fewer than four pairs or lists of different
// lengths give the identity. Throws std::runtime_error "3 points lie on one
// line" when the pairs do not determine a homography (all source points but
// at most one on a line, or fewer than four distinct pairs), "Matrix is not
// invertible" when the best fit is singular (collinear destination points,
// say), "Division by zero" when all points of a list coincide or the solution
// cannot be normalised.
ProjectiveTransform EstimateProjectiveTransform(const std::vector<vl::pnt2<double>>& from,
                                                const std::vector<vl::pnt2<double>>& to);

}  // namespace geo
}  // namespace vl
