// The six kinds of plane transform other than the projective one.
#include "foundation/geo/plane_transform.h"

#include <cmath>
#include <stdexcept>
#include <typeinfo>

namespace vl {
namespace geo {
namespace {

using Points = std::vector<vl::pnt2<double>>;

// Callers compare this against squared thresholds (1e-8, that is, points closer than 1e-4), so no
// square root is needed.
double SquaredLength(const vl::pnt2<double>& v) { return v.x * v.x + v.y * v.y; }

// Shared by the simple kinds: they act on Cartesian points only, so a
// homogeneous point is dehomogenised first. w = 0 is not tested.
vl::vec3<double> MapVectorThroughPoint(const PlaneTransform& t, const vl::vec3<double>& v) {
  // Dividing by w turns a homogeneous point into a Cartesian one, so (4, 6, 2) goes in as (2, 3);
  // the result always has w = 1, and the input's scale is not kept.
  const vl::pnt2<double> p = t.TransformPoint(vl::pnt2<double>(v.x / v.w, v.y / v.w));
  return vl::vec3<double>(p.x, p.y, 1.0);
}

// The rotation and scale parts of the two-pair estimations: with dp and dq
// the differences of the source and destination pairs, c + i*s = dq / dp as
// complex numbers, so (c, s) carries both the angle and the length ratio.
struct TwoPairRotation {
  double c;
  double s;
};

// Reads only the first two entries of each list; the callers check the sizes beforehand. Throws
// std::invalid_argument "Bad points" when either pair is closer than 1e-4. For example, dp = (1,
// 0) and dq = (0, 2) give c = 0 and s = 2: a quarter turn with the length doubled.
TwoPairRotation EstimateTwoPairRotation(const Points& from, const Points& to) {
  const vl::pnt2<double> dp = from[0] - from[1];
  const vl::pnt2<double> dq = to[0] - to[1];
  if (SquaredLength(dp) < 1e-8 || SquaredLength(dq) < 1e-8)
    throw std::invalid_argument("Bad points");
  const double k = SquaredLength(dp);
  // This is dq times the conjugate of dp, divided by |dp|²: the real part is the dot product and
  // the imaginary part is the cross product.
  return {(dq.x * dp.x + dq.y * dp.y) / k, (dq.y * dp.x - dq.x * dp.y) / k};
}

}  // namespace

// ---------------------------------------------------------------- rotation

RotationTransform::RotationTransform(double rotation_angle, const vl::pnt2<double>& centre)
    : cx(centre.x), cy(centre.y), angle(rotation_angle) {}

// Delegates to the estimator and copies its result, so this constructor has the same size rules
// and exceptions as the estimator.
RotationTransform::RotationTransform(const Points& from, const Points& to)
    : RotationTransform(EstimateRotationTransform(from, to)) {}

// The reference dynamic_cast throws std::bad_cast when `other` is a different kind of transform;
// *this is left untouched then. The other kinds' Assign methods work the same way.
PlaneTransform& RotationTransform::Assign(const PlaneTransform& other) {
  *this = dynamic_cast<const RotationTransform&>(other);
  return *this;
}

std::string RotationTransform::GetType() const { return "rotation"; }

// The three degrees of freedom are the angle and the two coordinates of the centre.
int RotationTransform::GetDegreesOfFreedom() const { return 3; }

// Turns p about (cx, cy) by `angle`, counter-clockwise when the y axis points up. With angle π/2
// and centre (0, 0), the point (1, 0) goes to (0, 1).
vl::pnt2<double> RotationTransform::TransformPoint(const vl::pnt2<double>& p) const {
  const double co = std::cos(angle);
  const double si = std::sin(angle);
  return vl::pnt2<double>((p.x - cx) * co - (p.y - cy) * si + cx,
                          (p.y - cy) * co + (p.x - cx) * si + cy);
}

vl::vec3<double> RotationTransform::TransformVector(const vl::vec3<double>& v) const {
  return MapVectorThroughPoint(*this, v);
}

// A line (a, b, c) maps by the inverse transpose. For a rotation that is the same rotation, so the
// normal (a, b) turns by the same angle, and the third coordinate absorbs the offset of the
// centre.
HomogeneousElement RotationTransform::TransformHomogeneous(const HomogeneousElement& e) const {
  if (e.is_point) return HomogeneousElement(TransformVector(e), true);
  const double co = std::cos(angle);
  const double si = std::sin(angle);
  const double a = e.x;
  const double b = e.y;
  const double c = e.w;
  return HomogeneousElement(
      vl::vec3<double>(a * co - b * si, a * si + b * co,
                       c + a * cx + b * cy - (a * cx + b * cy) * co + (b * cx - a * cy) * si),
      false);
}

// The centre is unchanged; this step cannot fail.
void RotationTransform::Invert() { angle = -angle; }

// Needs exactly two pairs in each list; any other size returns the default-constructed transform.
RotationTransform EstimateRotationTransform(const Points& from, const Points& to) {
  RotationTransform t;
  if (from.size() != 2 || to.size() != 2) return t;
  const TwoPairRotation r = EstimateTwoPairRotation(from, to);
  // With c = 1 the pairs are not turned against each other (at most shifted
  // or scaled along their direction): no rotation centre exists, and the
  // formula below would divide by zero.
  if (1.0 - r.c == 0.0)
    throw std::invalid_argument("No rotation between the point pairs");
  const vl::pnt2<double>& p0 = from[0];
  const vl::pnt2<double>& q0 = to[0];
  // atan2 gives the angle in (-π, π]. Only the direction of (c, s) is used here, not its length.
  t.angle = std::atan2(r.s, r.c);
  // The centre is the fixed point solving q0 = R(p0 − centre) + centre. With from = {(2, 0), (0,
  // 0)} and to = {(1, 1), (1, −1)}: c = 0 and s = 1, so cx = (−1 + 3)·0.5 = 1 and cy = (−1 +
  // 1)·0.5 = 0. That is a quarter turn about (1, 0).
  t.cx = ((p0.y - q0.y) * r.s + (p0.x + q0.x) * (1.0 - r.c)) * 0.5 / (1.0 - r.c);
  t.cy = ((q0.x - p0.x) * r.s + (q0.y + p0.y) * (1.0 - r.c)) * 0.5 / (1.0 - r.c);
  return t;
}

// ---------------------------------------------------------------- affine

AffineTransform::AffineTransform(const Points& from, const Points& to)
    : AffineTransform(EstimateAffineTransform(from, to)) {}

PlaneTransform& AffineTransform::Assign(const PlaneTransform& other) {
  *this = dynamic_cast<const AffineTransform&>(other);
  return *this;
}

std::string AffineTransform::GetType() const { return "affine"; }

int AffineTransform::GetDegreesOfFreedom() const { return 6; }

// A row-major 2 × 3 matrix with an implicit bottom row of (0, 0, 1).
vl::pnt2<double> AffineTransform::TransformPoint(const vl::pnt2<double>& p) const {
  return vl::pnt2<double>(a00 * p.x + a01 * p.y + a02, a10 * p.x + a11 * p.y + a12);
}

vl::vec3<double> AffineTransform::TransformVector(const vl::vec3<double>& v) const {
  return MapVectorThroughPoint(*this, v);
}

// Applies the inverse transpose of the matrix to the line. The linear part is the adjugate divided
// by the determinant d; the third coordinate carries the inverted translation.
HomogeneousElement AffineTransform::TransformHomogeneous(const HomogeneousElement& e) const {
  if (e.is_point) return HomogeneousElement(TransformVector(e), true);
  const double d = a00 * a11 - a01 * a10;
  const double a = e.x;
  const double b = e.y;
  const double c = e.w;
  return HomogeneousElement(
      vl::vec3<double>((a * a11 - b * a10) / d, (b * a00 - a * a01) / d,
                       c + ((a12 * a01 - a02 * a11) * a - (a12 * a00 - a02 * a10) * b) / d),
      false);
}

// The inverse's linear part is the adjugate over d, and its shift is −B·t. Every entry is computed
// from the old coefficients before any is stored, so a throw leaves the transform unchanged. For
// example, x' = 2x + 4 inverts to b00 = 0.5 and b02 = −2.
void AffineTransform::Invert() {
  const double d = a00 * a11 - a01 * a10;
  if (std::fabs(d) < 1e-9) throw std::runtime_error("Determinant equals 0");
  const double b00 = a11 / d;
  const double b01 = -a01 / d;
  const double b10 = -a10 / d;
  const double b11 = a00 / d;
  const double b02 = -(a02 * b00 + a12 * b01);
  const double b12 = -(a02 * b10 + a12 * b11);
  a00 = b00;
  a01 = b01;
  a02 = b02;
  a10 = b10;
  a11 = b11;
  a12 = b12;
}

// Needs exactly three pairs, or the default-constructed transform is returned. Works on
// differences from the first pair and solves the two unknowns a01 and a11 by Cramer's rule. D is
// twice the signed area of the source triangle, so a nearly flat triangle throws. Example: from
// (0,0), (1,0), (0,1) to (1,1), (3,1), (1,4) gives D = −1, a00 = 2, a11 = 3, a01 = a10 = 0 and a
// shift of (1, 1).
AffineTransform EstimateAffineTransform(const Points& from, const Points& to) {
  AffineTransform t;
  if (from.size() != 3 || to.size() != 3) return t;
  const vl::pnt2<double>& p0 = from[0];
  const vl::pnt2<double>& q0 = to[0];
  const double dx1 = p0.x - from[1].x, dy1 = p0.y - from[1].y;
  const double dx2 = p0.x - from[2].x, dy2 = p0.y - from[2].y;
  const double ux1 = q0.x - to[1].x, uy1 = q0.y - to[1].y;
  const double ux2 = q0.x - to[2].x, uy2 = q0.y - to[2].y;
  const double D = dx2 * dy1 - dy2 * dx1;
  if (std::fabs(D) < 1e-8) throw std::runtime_error("Cramer's rule is violated");
  t.a01 = (ux1 * dx2 - ux2 * dx1) / D;
  t.a11 = (uy1 * dx2 - uy2 * dx1) / D;
  // With D non-zero, dx1 = 0 forces dx2 != 0, so one of the two divisions is
  // always safe.
  if (p0.x == from[1].x) {
    t.a00 = (ux2 - t.a01 * dy2) / dx2;
    t.a10 = (uy2 - t.a11 * dy2) / dx2;
  } else {
    t.a00 = (ux1 - t.a01 * dy1) / dx1;
    t.a10 = (uy1 - t.a11 * dy1) / dx1;
  }
  // The shift is chosen so that p0 lands exactly on q0.
  t.a02 = q0.x - t.a00 * p0.x - t.a01 * p0.y;
  t.a12 = q0.y - t.a10 * p0.x - t.a11 * p0.y;
  return t;
}

// ---------------------------------------------------------------- similarity

SimilarityTransform::SimilarityTransform(const Points& from, const Points& to)
    : SimilarityTransform(EstimateSimilarityTransform(from, to)) {}

PlaneTransform& SimilarityTransform::Assign(const PlaneTransform& other) {
  *this = dynamic_cast<const SimilarityTransform&>(other);
  return *this;
}

std::string SimilarityTransform::GetType() const { return "similarity"; }

int SimilarityTransform::GetDegreesOfFreedom() const { return 4; }

// Rotates about the origin, scales, then shifts.
vl::pnt2<double> SimilarityTransform::TransformPoint(const vl::pnt2<double>& p) const {
  const double co = std::cos(angle);
  const double si = std::sin(angle);
  return vl::pnt2<double>((p.x * co - p.y * si) * scale + tx, (p.y * co + p.x * si) * scale + ty);
}

vl::vec3<double> SimilarityTransform::TransformVector(const vl::vec3<double>& v) const {
  return MapVectorThroughPoint(*this, v);
}

// Matches the rotation case with the normal divided by `scale`, because the inverse transpose
// scales it by 1/scale.
HomogeneousElement SimilarityTransform::TransformHomogeneous(const HomogeneousElement& e) const {
  if (e.is_point) return HomogeneousElement(TransformVector(e), true);
  const double co = std::cos(angle);
  const double si = std::sin(angle);
  const double a = e.x;
  const double b = e.y;
  const double c = e.w;
  return HomogeneousElement(
      vl::vec3<double>((a * co - b * si) / scale, (b * co + a * si) / scale,
                       c + ((tx * b - ty * a) * si - (ty * b + tx * a) * co) / scale),
      false);
}

// The inverse has angle −θ, scale 1/s and shift −R(−θ)·t / s. The new shift is computed while
// `scale` still holds the old value.
void SimilarityTransform::Invert() {
  const double inv_angle = -angle;
  const double co = std::cos(inv_angle);
  const double si = std::sin(inv_angle);
  const double new_tx = (ty * si - tx * co) / scale;
  const double new_ty = (-tx * si - ty * co) / scale;
  angle = inv_angle;
  scale = 1.0 / scale;
  tx = new_tx;
  ty = new_ty;
}

// Needs exactly two pairs. The scale is |dq| / |dp|, the length of (c, s). The shift puts p0
// exactly onto q0. From (0,0), (1,0) to (2,3), (2,5): c = 0 and s = 2, so the angle is π/2, the
// scale is 2 and the shift is (2, 3).
SimilarityTransform EstimateSimilarityTransform(const Points& from, const Points& to) {
  SimilarityTransform t;
  if (from.size() != 2 || to.size() != 2) return t;
  const TwoPairRotation r = EstimateTwoPairRotation(from, to);
  const vl::pnt2<double>& p0 = from[0];
  const vl::pnt2<double>& q0 = to[0];
  t.angle = std::atan2(r.s, r.c);
  t.scale = std::sqrt(r.c * r.c + r.s * r.s);
  t.tx = q0.x - p0.x * r.c + p0.y * r.s;
  t.ty = q0.y - p0.x * r.s - p0.y * r.c;
  return t;
}

// ---------------------------------------------------------------- Euclidean

EuclideanTransform::EuclideanTransform(const Points& from, const Points& to)
    : EuclideanTransform(EstimateEuclideanTransform(from, to)) {}

// Same as RotationTransform::Assign.
PlaneTransform& EuclideanTransform::Assign(const PlaneTransform& other) {
  *this = dynamic_cast<const EuclideanTransform&>(other);
  return *this;
}

std::string EuclideanTransform::GetType() const { return "euclidean"; }

int EuclideanTransform::GetDegreesOfFreedom() const { return 3; }

vl::pnt2<double> EuclideanTransform::TransformPoint(const vl::pnt2<double>& p) const {
  const double co = std::cos(angle);
  const double si = std::sin(angle);
  return vl::pnt2<double>(p.x * co - p.y * si + tx, p.y * co + p.x * si + ty);
}

vl::vec3<double> EuclideanTransform::TransformVector(const vl::vec3<double>& v) const {
  return MapVectorThroughPoint(*this, v);
}

// The similarity formula with the scale fixed at 1.
HomogeneousElement EuclideanTransform::TransformHomogeneous(const HomogeneousElement& e) const {
  if (e.is_point) return HomogeneousElement(TransformVector(e), true);
  const double co = std::cos(angle);
  const double si = std::sin(angle);
  const double a = e.x;
  const double b = e.y;
  const double c = e.w;
  return HomogeneousElement(
      vl::vec3<double>(a * co - b * si, b * co + a * si,
                       c + (tx * b - ty * a) * si - (ty * b + tx * a) * co),
      false);
}

// The old tx and ty are both read before either is overwritten.
void EuclideanTransform::Invert() {
  const double inv_angle = -angle;
  const double co = std::cos(inv_angle);
  const double si = std::sin(inv_angle);
  const double new_tx = ty * si - tx * co;
  const double new_ty = -tx * si - ty * co;
  angle = inv_angle;
  tx = new_tx;
  ty = new_ty;
}

// Takes only the angle from (c, s), while the shift is built from c and s as they are. So p0 lands
// exactly on q0 only when both pairs are equally long, that is, when (c, s) has length one.
EuclideanTransform EstimateEuclideanTransform(const Points& from, const Points& to) {
  EuclideanTransform t;
  if (from.size() != 2 || to.size() != 2) return t;
  const TwoPairRotation r = EstimateTwoPairRotation(from, to);
  const vl::pnt2<double>& p0 = from[0];
  const vl::pnt2<double>& q0 = to[0];
  t.angle = std::atan2(r.s, r.c);
  t.tx = q0.x - p0.x * r.c + p0.y * r.s;
  t.ty = q0.y - p0.x * r.s - p0.y * r.c;
  return t;
}

// ---------------------------------------------------------------- scale

ScaleTransform::ScaleTransform(const Points& from, const Points& to)
    : ScaleTransform(EstimateScaleTransform(from, to)) {}

PlaneTransform& ScaleTransform::Assign(const PlaneTransform& other) {
  *this = dynamic_cast<const ScaleTransform&>(other);
  return *this;
}

std::string ScaleTransform::GetType() const { return "scale"; }

// The four degrees of freedom are the two factors and the two coordinates of the centre.
int ScaleTransform::GetDegreesOfFreedom() const { return 4; }

// Scales each axis separately about (cx, cy), which stays fixed.
vl::pnt2<double> ScaleTransform::TransformPoint(const vl::pnt2<double>& p) const {
  return vl::pnt2<double>((p.x - cx) * sx + cx, (p.y - cy) * sy + cy);
}

vl::vec3<double> ScaleTransform::TransformVector(const vl::vec3<double>& v) const {
  return MapVectorThroughPoint(*this, v);
}

// Dividing a and b by the factors is the inverse transpose of the diagonal part; the third
// coordinate accounts for the centre.
HomogeneousElement ScaleTransform::TransformHomogeneous(const HomogeneousElement& e) const {
  if (e.is_point) return HomogeneousElement(TransformVector(e), true);
  const double a = e.x;
  const double b = e.y;
  const double c = e.w;
  return HomogeneousElement(
      vl::vec3<double>(a / sx, b / sy,
                       c + a * cx * (sx - 1.0) / sx + b * cy * (sy - 1.0) / sy),
      false);
}

// The centre is the fixed point and stays where it is.
void ScaleTransform::Invert() {
  sx = 1.0 / sx;
  sy = 1.0 / sy;
}

// Needs exactly two pairs. Each factor is the ratio of the differences along its axis. Each centre
// coordinate solves q0 = (p0 − c)·s + c. From (0,0), (2,2) to (1,1), (5,5): the factor is 2 and cx
// = (1 − 0)/(1 − 2) = −1.
ScaleTransform EstimateScaleTransform(const Points& from, const Points& to) {
  ScaleTransform t;
  if (from.size() != 2 || to.size() != 2) return t;
  const vl::pnt2<double> dp = from[0] - from[1];
  const vl::pnt2<double> dq = to[0] - to[1];
  if (SquaredLength(dp) < 1e-8) throw std::invalid_argument("Identical points");
  // A factor per axis needs the source points apart on that axis; otherwise
  // the factor would be a division by zero.
  if (dp.x == 0.0 || dp.y == 0.0)
    throw std::invalid_argument("Source points share an x or a y coordinate");
  const vl::pnt2<double>& p0 = from[0];
  const vl::pnt2<double>& q0 = to[0];
  t.sx = dq.x / dp.x;
  t.sy = dq.y / dp.y;
  // A factor of exactly 1 makes the centre irrelevant on that axis, since (p − c)·1 + c = p, so 0
  // is stored instead of dividing by zero.
  t.cx = t.sx != 1.0 ? (q0.x - p0.x * t.sx) / (1.0 - t.sx) : 0.0;
  t.cy = t.sy != 1.0 ? (q0.y - p0.y * t.sy) / (1.0 - t.sy) : 0.0;
  return t;
}

// ---------------------------------------------------------------- shift

ShiftTransform::ShiftTransform(const vl::pnt2<double>& from, const vl::pnt2<double>& to)
    : tx(to.x - from.x), ty(to.y - from.y) {}

ShiftTransform::ShiftTransform(const Points& from, const Points& to)
    : ShiftTransform(EstimateShiftTransform(from, to)) {}

PlaneTransform& ShiftTransform::Assign(const PlaneTransform& other) {
  *this = dynamic_cast<const ShiftTransform&>(other);
  return *this;
}

std::string ShiftTransform::GetType() const { return "shift"; }

int ShiftTransform::GetDegreesOfFreedom() const { return 2; }

vl::pnt2<double> ShiftTransform::TransformPoint(const vl::pnt2<double>& p) const {
  return vl::pnt2<double>(p.x + tx, p.y + ty);
}

vl::vec3<double> ShiftTransform::TransformVector(const vl::vec3<double>& v) const {
  return MapVectorThroughPoint(*this, v);
}

// Moving the points by (tx, ty) leaves the line's normal as it is and lowers c by a·tx + b·ty.
HomogeneousElement ShiftTransform::TransformHomogeneous(const HomogeneousElement& e) const {
  if (e.is_point) return HomogeneousElement(TransformVector(e), true);
  return HomogeneousElement(vl::vec3<double>(e.x, e.y, e.w - tx * e.x - ty * e.y), false);
}

void ShiftTransform::Invert() {
  tx = -tx;
  ty = -ty;
}

// Needs exactly one pair in each list; any other size returns the default-constructed
// ShiftTransform.
ShiftTransform EstimateShiftTransform(const Points& from, const Points& to) {
  if (from.size() != 1 || to.size() != 1) return ShiftTransform();
  return ShiftTransform(from[0], to[0]);
}

}  // namespace geo
}  // namespace vl
