#include "foundation/geo/projective_transform.h"

#include <Eigen/Dense>
#include <Eigen/SVD>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <typeinfo>
#include <utility>

namespace vl {
namespace geo {
namespace {

using Points = std::vector<vl::pnt2<double>>;

// Relative size of the second-smallest singular value of the estimation
// matrix below which its null space counts as more than one dimension: the
// pairs then leave the homography undetermined. Exact degenerate sets land
// near 1e-16; any set that determines a homography sits far above.
constexpr double kRankTolerance = 1e-10;
// Determinant of the unit-length solution below which the fitted homography
// counts as singular.
constexpr double kSingularTolerance = 1e-10;

void SetRow(double* m, int row, double a, double b, double c) {
  m[3 * row] = a;
  m[3 * row + 1] = b;
  m[3 * row + 2] = c;
}

// The shape test of one corner: the cross product of the side arriving at
// the corner and the side leaving it must be positive and reach 1e-6 times
// the squared distance of the two neighbours.
void CheckCorner(const vl::pnt2<double>& prev, const vl::pnt2<double>& corner,
                 const vl::pnt2<double>& next) {
  const double cross =
      (corner.x - prev.x) * (next.y - corner.y) - (corner.y - prev.y) * (next.x - corner.x);
  const double dx = next.x - prev.x;
  const double dy = next.y - prev.y;
  const double tolerance = 1e-6 * (dx * dx + dy * dy);
  // A tolerance equal to the cross product passes. The positivity test only
  // matters when the neighbours coincide (tolerance 0): the cross product is
  // then 0 as well, and such a quadrangle (all four corners equal, say) has
  // no homography. Written as a negated conjunction so NaN fails too.
  if (!(cross >= tolerance && cross > 0.0))
    throw std::runtime_error("3 points lie on one line");
}

}  // namespace

ProjectiveTransform::ProjectiveTransform() : coeffs{1, 0, 0, 0, 1, 0, 0, 0, 1} {}

ProjectiveTransform::ProjectiveTransform(const double* coefficients) {
  if (!coefficients)
    throw std::invalid_argument("ProjectiveTransform: null coefficient pointer");
  for (int i = 0; i < 9; ++i) coeffs[i] = coefficients[i];
}

ProjectiveTransform::ProjectiveTransform(const vl::quad2<double>& quad, double width,
                                         double height, double x0, double y0)
    : ProjectiveTransform(ComputeRectToQuadTransform(quad, width, height, x0, y0)) {}

ProjectiveTransform::ProjectiveTransform(const Points& from, const Points& to)
    : ProjectiveTransform() {
  if (from.size() != to.size() || from.size() < 4) return;
  if (from.size() == 4) {
    *this = ComputeQuadToQuadTransform(vl::quad2<double>(from[0], from[1], from[2], from[3]),
                                       vl::quad2<double>(to[0], to[1], to[2], to[3]));
  } else {
    *this = EstimateProjectiveTransform(from, to);
  }
}

PlaneTransform& ProjectiveTransform::Assign(const PlaneTransform& other) {
  *this = dynamic_cast<const ProjectiveTransform&>(other);
  return *this;
}

std::string ProjectiveTransform::GetType() const { return "projective"; }

int ProjectiveTransform::GetDegreesOfFreedom() const { return 8; }

vl::pnt2<double> ProjectiveTransform::TransformPoint(const vl::pnt2<double>& p) const {
  const vl::vec3<double> v = TransformVector(vl::vec3<double>(p.x, p.y, 1.0));
  if (std::fabs(v.w) < 1e-6) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    return vl::pnt2<double>(kInf, kInf);
  }
  return vl::pnt2<double>(v.x / v.w, v.y / v.w);
}

vl::vec3<double> ProjectiveTransform::TransformVector(const vl::vec3<double>& v) const {
  const double* m = coeffs;
  return vl::vec3<double>(m[0] * v.x + m[1] * v.y + m[2] * v.w,
                          m[3] * v.x + m[4] * v.y + m[5] * v.w,
                          m[6] * v.x + m[7] * v.y + m[8] * v.w);
}

HomogeneousElement ProjectiveTransform::TransformHomogeneous(const HomogeneousElement& e) const {
  if (e.is_point) return HomogeneousElement(TransformVector(e), true);
  // Lines map by the inverse transpose: a line l holds a point p when
  // lᵀp = 0, and (M⁻ᵀl)ᵀ(Mp) = lᵀp.
  ProjectiveTransform inverse(*this);
  inverse.Invert();
  inverse.Transpose();
  return HomogeneousElement(inverse.TransformVector(e), false);
}

void ProjectiveTransform::Invert() {
  const double m00 = coeffs[0], m01 = coeffs[1], m02 = coeffs[2];
  const double m10 = coeffs[3], m11 = coeffs[4], m12 = coeffs[5];
  const double m20 = coeffs[6], m21 = coeffs[7], m22 = coeffs[8];
  const double det = m00 * m11 * m22 - m00 * m12 * m21 + m01 * m12 * m20 - m01 * m10 * m22 +
                     m02 * m10 * m21 - m02 * m11 * m20;
  if (std::fabs(det) < kEpsilon) throw std::runtime_error("Matrix is not invertible");
  ProjectiveTransform inverse;
  double* i = inverse.coeffs;
  i[0] = (m11 * m22 - m12 * m21) / det;
  i[1] = (m02 * m21 - m01 * m22) / det;
  i[2] = (m01 * m12 - m02 * m11) / det;
  i[3] = (m12 * m20 - m10 * m22) / det;
  i[4] = (m00 * m22 - m02 * m20) / det;
  i[5] = (m02 * m10 - m00 * m12) / det;
  i[6] = (m10 * m21 - m11 * m20) / det;
  i[7] = (m01 * m20 - m00 * m21) / det;
  i[8] = (m00 * m11 - m01 * m10) / det;
  inverse.Normalize();
  *this = inverse;
}

void ProjectiveTransform::Normalize() {
  const double m22 = coeffs[8];
  if (std::fabs(m22) < kEpsilon) throw std::runtime_error("Division by zero");
  for (int i = 0; i < 8; ++i) coeffs[i] /= m22;
  coeffs[8] = 1.0;
}

void ProjectiveTransform::Transpose() {
  std::swap(coeffs[1], coeffs[3]);
  std::swap(coeffs[2], coeffs[6]);
  std::swap(coeffs[5], coeffs[7]);
}

ProjectiveTransform ProjectiveTransform::Compose(const ProjectiveTransform& other) const {
  const double* a = coeffs;
  const double* b = other.coeffs;
  ProjectiveTransform r;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      r.coeffs[3 * row + col] = a[3 * row] * b[col] + a[3 * row + 1] * b[3 + col] +
                                a[3 * row + 2] * b[6 + col];
  return r;
}

ProjectiveTransform ComputeRectToQuadTransform(const vl::quad2<double>& quad, double width,
                                               double height, double x0, double y0) {
  // The rectangle's size becomes a divisor below.
  if (!(std::isfinite(width) && std::isfinite(height) && width != 0.0 && height != 0.0))
    throw std::invalid_argument("Rectangle width and height must be finite and non-zero");
  const vl::pnt2<double>& p0 = quad[0];
  const vl::pnt2<double>& p1 = quad[1];
  const vl::pnt2<double>& p2 = quad[2];
  const vl::pnt2<double>& p3 = quad[3];
  CheckCorner(p0, p1, p2);
  CheckCorner(p1, p2, p3);
  CheckCorner(p2, p3, p0);
  CheckCorner(p3, p0, p1);

  // The unit square onto the quadrangle: (0, 0), (1, 0), (1, 1), (0, 1) go to
  // p0, p1, p2, p3. The shape test keeps p1, p2, p3 off one line, so n != 0.
  const double n = (p2.y - p3.y) * (p2.x - p1.x) - (p2.x - p3.x) * (p2.y - p1.y);
  const double g = ((p2.x - p0.x) * (p2.y - p3.y) - (p2.y - p0.y) * (p2.x - p3.x)) / n;
  const double k = ((p2.y - p0.y) * (p2.x - p1.x) - (p2.x - p0.x) * (p2.y - p1.y)) / n;
  double u[9];
  SetRow(u, 0, g * p1.x - p0.x, k * p3.x - p0.x, p0.x);
  SetRow(u, 1, g * p1.y - p0.y, k * p3.y - p0.y, p0.y);
  SetRow(u, 2, g - 1.0, k - 1.0, 1.0);

  // Then the rectangle onto the unit square: (x, y) -> ((x - x0) / w, (y - y0) / h).
  const double sx = x0 / width;
  const double sy = y0 / height;
  ProjectiveTransform t;
  for (int row = 0; row < 3; ++row) {
    const double u0 = u[3 * row], u1 = u[3 * row + 1], u2 = u[3 * row + 2];
    SetRow(t.coeffs, row, u0 / width, u1 / height, u2 - sx * u0 - sy * u1);
  }
  return t;
}

ProjectiveTransform ComputeQuadToQuadTransform(const vl::quad2<double>& a,
                                               const vl::quad2<double>& b) {
  ProjectiveTransform square_to_a = ComputeRectToQuadTransform(a, 1.0, 1.0, 0.0, 0.0);
  const ProjectiveTransform square_to_b = ComputeRectToQuadTransform(b, 1.0, 1.0, 0.0, 0.0);
  square_to_a.Invert();
  return square_to_b.Compose(square_to_a);
}

Points NormalizePoints(const Points& points, ProjectiveTransform* transform) {
  Points out;
  if (points.empty()) return out;
  const double n = static_cast<double>(points.size());
  vl::pnt2<double> mean(0.0, 0.0);
  for (const vl::pnt2<double>& p : points) mean = mean + p;
  mean.x /= n;
  mean.y /= n;
  out.reserve(points.size());
  double total = 0.0;
  for (const vl::pnt2<double>& p : points) {
    out.push_back(p - mean);
    total += std::sqrt(out.back().x * out.back().x + out.back().y * out.back().y);
  }
  const double s = std::sqrt(2.0) * n / total;
  // Coincident points leave no distance to scale (total = 0, or so small
  // that the scale overflows).
  if (!std::isfinite(s)) throw std::runtime_error("Division by zero");
  for (vl::pnt2<double>& p : out) p = vl::pnt2<double>(p.x * s + 1.0, p.y * s + 1.0);
  ProjectiveTransform t;
  SetRow(t.coeffs, 0, s, 0.0, 1.0 - s * mean.x);
  SetRow(t.coeffs, 1, 0.0, s, 1.0 - s * mean.y);
  SetRow(t.coeffs, 2, 0.0, 0.0, 1.0);
  t.Normalize();
  *transform = t;
  return out;
}

ProjectiveTransform EstimateProjectiveTransform(const Points& from, const Points& to) {
  if (from.size() != to.size() || from.size() < 4) return ProjectiveTransform();
  ProjectiveTransform ts;
  ProjectiveTransform td;
  const Points src = NormalizePoints(from, &ts);
  const Points dst = NormalizePoints(to, &td);

  const Eigen::Index n = static_cast<Eigen::Index>(src.size());
  Eigen::MatrixXd a(2 * n, 9);
  for (Eigen::Index i = 0; i < n; ++i) {
    const double x = src[i].x, y = src[i].y;
    const double xp = dst[i].x, yp = dst[i].y;
    a.row(2 * i) << 0, 0, 0, -x, -y, -1, x * yp, y * yp, yp;
    a.row(2 * i + 1) << x, y, 1, 0, 0, 0, -x * xp, -y * xp, -xp;
  }
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeFullV);
  // Singular values come in decreasing order; there are eight of them for
  // four pairs and nine for more. A second vanishing one means a null space
  // of two or more dimensions, from which any homography could be picked.
  const Eigen::VectorXd& sv = svd.singularValues();
  if (!(sv(7) > kRankTolerance * sv(0))) throw std::runtime_error("3 points lie on one line");
  const Eigen::VectorXd h = svd.matrixV().col(8);

  ProjectiveTransform hn;
  for (int i = 0; i < 9; ++i) hn.coeffs[i] = h(i);
  // h has unit length, so its determinant is on a fixed scale (at most
  // 3^-1.5). A vanishing one means the best fit sends the plane onto a line,
  // as happens when the destination points are collinear.
  const double det = hn.coeffs[0] * (hn.coeffs[4] * hn.coeffs[8] - hn.coeffs[5] * hn.coeffs[7]) -
                     hn.coeffs[1] * (hn.coeffs[3] * hn.coeffs[8] - hn.coeffs[5] * hn.coeffs[6]) +
                     hn.coeffs[2] * (hn.coeffs[3] * hn.coeffs[7] - hn.coeffs[4] * hn.coeffs[6]);
  if (!(std::fabs(det) >= kSingularTolerance)) throw std::runtime_error("Matrix is not invertible");
  hn.Normalize();
  td.Invert();
  ProjectiveTransform result = td.Compose(hn).Compose(ts);
  result.Normalize();
  return result;
}

}  // namespace geo
}  // namespace vl
