// Transforms of the plane that relate document templates, zones and found
// documents: a common interface, a factory by name, and the simple kinds
// (rotation, affine, similarity, Euclidean, scale, shift), each estimated from
// pairs of corresponding points. The projective kind is in
// projective_transform.h.
//
// Coordinates are doubles, angles radians. Transforms are plain values; a
// transform may be read from several threads at once.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "foundation/geo/geometry.h"

namespace vl {
namespace geo {

// A homogeneous point (is_point set) or the coefficients of a line.
struct HomogeneousElement : vl::vec3<double> {
  bool is_point = false;

  HomogeneousElement() = default;
  HomogeneousElement(const vl::vec3<double>& v, bool point) : vl::vec3<double>(v), is_point(point) {}
};

class PlaneTransform {
 public:
  virtual ~PlaneTransform() = default;

  // Copies the parameters of another transform of the same kind; throws
  // std::bad_cast when the other transform is of another kind. The interface
  // itself has nothing to copy.
  virtual PlaneTransform& Assign(const PlaneTransform& other);
  // The kind's name ("abstract" for the interface).
  virtual std::string GetType() const;
  virtual int GetDegreesOfFreedom() const;

  virtual vl::pnt2<double> TransformPoint(const vl::pnt2<double>& p) const = 0;
  // The two end points, each through TransformPoint.
  virtual std::pair<vl::pnt2<double>, vl::pnt2<double>> TransformSegment(
      const vl::pnt2<double>& a, const vl::pnt2<double>& b) const;
  // The four corners, each through TransformPoint, order kept.
  virtual vl::quad2<double> TransformQuad(const vl::quad2<double>& quad) const;
  // The corners (x, y), (x + width, y), (x + width, y + height),
  // (x, y + height), in that order, through TransformQuad.
  virtual vl::quad2<double> TransformRect(const vl::rect2<double>& rect) const;
  // A homogeneous point. The simple kinds map (x / w, y / w) and return it
  // with w = 1; they do not test w for zero.
  virtual vl::vec3<double> TransformVector(const vl::vec3<double>& v) const = 0;
  virtual std::pair<vl::vec3<double>, vl::vec3<double>> TransformVectorPair(
      const vl::vec3<double>& a, const vl::vec3<double>& b) const;
  virtual std::array<vl::vec3<double>, 4> TransformVectorQuad(const vl::vec3<double>& a,
                                                              const vl::vec3<double>& b,
                                                              const vl::vec3<double>& c,
                                                              const vl::vec3<double>& d) const;
  // A reserved operation: no kind implements it, and every call throws
  // std::runtime_error "Not implemented".
  virtual void Reserved() const;
  // A point element goes through TransformVector and keeps its flag; a line
  // element is mapped onto the line through the images of its points.
  virtual HomogeneousElement TransformHomogeneous(const HomogeneousElement& e) const = 0;
};

// Creates the kind named exactly "projective", "affine", "similarity",
// "euclidean", "rotation", "shift" or "scale", estimated from the pairs
// from[i] -> to[i] by that kind's point-list constructor; any other name gives
// nullptr. The caller owns the result. Estimation errors pass through.
PlaneTransform* CreatePlaneTransform(const std::string& name,
                                     const std::vector<vl::pnt2<double>>& from,
                                     const std::vector<vl::pnt2<double>>& to);

// Each simple kind below: public parameters, a default constructor giving the
// identity, a constructor estimating from point pairs (the matching Estimate…
// function; a pair count other than the one the kind needs gives the identity)
// and Invert, which replaces the transform by its inverse in place.

// Rotation by `angle` about (cx, cy).
class RotationTransform : public PlaneTransform {
 public:
  double cx = 0.0;
  double cy = 0.0;
  double angle = 0.0;

  RotationTransform() = default;
  RotationTransform(const RotationTransform&) = default;
  RotationTransform& operator=(const RotationTransform&) = default;
  RotationTransform(double rotation_angle, const vl::pnt2<double>& centre);
  RotationTransform(const std::vector<vl::pnt2<double>>& from,
                    const std::vector<vl::pnt2<double>>& to);
  ~RotationTransform() override = default;

  PlaneTransform& Assign(const PlaneTransform& other) override;
  std::string GetType() const override;
  int GetDegreesOfFreedom() const override;
  vl::pnt2<double> TransformPoint(const vl::pnt2<double>& p) const override;
  vl::vec3<double> TransformVector(const vl::vec3<double>& v) const override;
  HomogeneousElement TransformHomogeneous(const HomogeneousElement& e) const override;
  virtual void Invert();
};

// x' = a00*x + a01*y + a02; y' = a10*x + a11*y + a12.
class AffineTransform : public PlaneTransform {
 public:
  double a00 = 1.0;
  double a01 = 0.0;
  double a02 = 0.0;
  double a10 = 0.0;
  double a11 = 1.0;
  double a12 = 0.0;

  AffineTransform() = default;
  AffineTransform(const AffineTransform&) = default;
  AffineTransform& operator=(const AffineTransform&) = default;
  AffineTransform(const std::vector<vl::pnt2<double>>& from,
                  const std::vector<vl::pnt2<double>>& to);
  ~AffineTransform() override = default;

  PlaneTransform& Assign(const PlaneTransform& other) override;
  std::string GetType() const override;
  int GetDegreesOfFreedom() const override;
  vl::pnt2<double> TransformPoint(const vl::pnt2<double>& p) const override;
  vl::vec3<double> TransformVector(const vl::vec3<double>& v) const override;
  // Line mapping divides by the determinant without testing it.
  HomogeneousElement TransformHomogeneous(const HomogeneousElement& e) const override;
  // Throws std::runtime_error "Determinant equals 0" (transform unchanged)
  // when the determinant is below 1e-9 in absolute value.
  virtual void Invert();
};

// Rotation by `angle` about the origin, scaling by `scale`, then the shift.
class SimilarityTransform : public PlaneTransform {
 public:
  double angle = 0.0;
  double scale = 1.0;
  double tx = 0.0;
  double ty = 0.0;

  SimilarityTransform() = default;
  SimilarityTransform(const SimilarityTransform&) = default;
  SimilarityTransform& operator=(const SimilarityTransform&) = default;
  SimilarityTransform(const std::vector<vl::pnt2<double>>& from,
                      const std::vector<vl::pnt2<double>>& to);
  ~SimilarityTransform() override = default;

  PlaneTransform& Assign(const PlaneTransform& other) override;
  std::string GetType() const override;
  int GetDegreesOfFreedom() const override;
  vl::pnt2<double> TransformPoint(const vl::pnt2<double>& p) const override;
  vl::vec3<double> TransformVector(const vl::vec3<double>& v) const override;
  HomogeneousElement TransformHomogeneous(const HomogeneousElement& e) const override;
  virtual void Invert();
};

// Rotation by `angle` about the origin, then the shift.
class EuclideanTransform : public PlaneTransform {
 public:
  double angle = 0.0;
  double tx = 0.0;
  double ty = 0.0;

  EuclideanTransform() = default;
  EuclideanTransform(const EuclideanTransform&) = default;
  EuclideanTransform& operator=(const EuclideanTransform&) = default;
  EuclideanTransform(const std::vector<vl::pnt2<double>>& from,
                     const std::vector<vl::pnt2<double>>& to);
  ~EuclideanTransform() override = default;

  PlaneTransform& Assign(const PlaneTransform& other) override;
  std::string GetType() const override;
  int GetDegreesOfFreedom() const override;
  vl::pnt2<double> TransformPoint(const vl::pnt2<double>& p) const override;
  vl::vec3<double> TransformVector(const vl::vec3<double>& v) const override;
  HomogeneousElement TransformHomogeneous(const HomogeneousElement& e) const override;
  virtual void Invert();
};

// Scaling by (sx, sy) about (cx, cy).
class ScaleTransform : public PlaneTransform {
 public:
  double cx = 0.0;
  double cy = 0.0;
  double sx = 1.0;
  double sy = 1.0;

  ScaleTransform() = default;
  ScaleTransform(const ScaleTransform&) = default;
  ScaleTransform& operator=(const ScaleTransform&) = default;
  ScaleTransform(const std::vector<vl::pnt2<double>>& from,
                 const std::vector<vl::pnt2<double>>& to);
  ~ScaleTransform() override = default;

  PlaneTransform& Assign(const PlaneTransform& other) override;
  std::string GetType() const override;
  int GetDegreesOfFreedom() const override;
  vl::pnt2<double> TransformPoint(const vl::pnt2<double>& p) const override;
  vl::vec3<double> TransformVector(const vl::vec3<double>& v) const override;
  HomogeneousElement TransformHomogeneous(const HomogeneousElement& e) const override;
  virtual void Invert();
};

// x' = x + tx; y' = y + ty.
class ShiftTransform : public PlaneTransform {
 public:
  double tx = 0.0;
  double ty = 0.0;

  ShiftTransform() = default;
  ShiftTransform(const ShiftTransform&) = default;
  ShiftTransform& operator=(const ShiftTransform&) = default;
  // The shift that takes `from` onto `to`.
  ShiftTransform(const vl::pnt2<double>& from, const vl::pnt2<double>& to);
  ShiftTransform(const std::vector<vl::pnt2<double>>& from,
                 const std::vector<vl::pnt2<double>>& to);
  ~ShiftTransform() override = default;

  PlaneTransform& Assign(const PlaneTransform& other) override;
  std::string GetType() const override;
  int GetDegreesOfFreedom() const override;
  vl::pnt2<double> TransformPoint(const vl::pnt2<double>& p) const override;
  vl::vec3<double> TransformVector(const vl::vec3<double>& v) const override;
  HomogeneousElement TransformHomogeneous(const HomogeneousElement& e) const override;
  virtual void Invert();
};

// Estimations from the pairs from[i] -> to[i]. Lists of different lengths, or
// a pair count other than the kind needs (two; three for the affine kind; one
// for the shift), give the kind's identity.
//
// Rotation, similarity and Euclidean: std::invalid_argument "Bad points" when
// the two source or the two destination points are closer than 1e-4 (squared
// distance below 1e-8). The rotation also throws std::invalid_argument when
// the pairs show no rotation at all, since no centre then exists.
RotationTransform EstimateRotationTransform(const std::vector<vl::pnt2<double>>& from,
                                            const std::vector<vl::pnt2<double>>& to);
// std::runtime_error "Cramer's rule is violated" when the three source points
// are (nearly) collinear.
AffineTransform EstimateAffineTransform(const std::vector<vl::pnt2<double>>& from,
                                        const std::vector<vl::pnt2<double>>& to);
SimilarityTransform EstimateSimilarityTransform(const std::vector<vl::pnt2<double>>& from,
                                                const std::vector<vl::pnt2<double>>& to);
// The rotation and shift are taken from the pairs as they are: a length ratio
// other than 1 between the pairs leaks into the shift.
EuclideanTransform EstimateEuclideanTransform(const std::vector<vl::pnt2<double>>& from,
                                              const std::vector<vl::pnt2<double>>& to);
// std::invalid_argument "Identical points" when the two source points are
// closer than 1e-4; std::invalid_argument also when they share an x or a y
// coordinate, which leaves that factor undefined. A factor of exactly 1 gives
// centre coordinate 0 on that axis.
ScaleTransform EstimateScaleTransform(const std::vector<vl::pnt2<double>>& from,
                                      const std::vector<vl::pnt2<double>>& to);
ShiftTransform EstimateShiftTransform(const std::vector<vl::pnt2<double>>& from,
                                      const std::vector<vl::pnt2<double>>& to);

}  // namespace geo
}  // namespace vl
