/*
 * Tests the planar transform kinds (rotation, affine, similarity, euclidean, scale and shift)
 * through both their own constructors and CreatePlaneTransform. KindCases supplies one known
 * transform per kind. The estimation tests map sample points through it, estimate a new transform
 * from those pairs, and require both to agree on further points. Other tests cover the exact kind
 * names and degrees of freedom, the identity returned for a wrong pair count, the error text for
 * each degenerate input, inversion, how homogeneous lines and points map, rectangle corner order,
 * and Assign across kinds.
 */
#include "foundation/geo/plane_transform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using vl::pnt2;
using vl::vec3;
using vl::geo::AffineTransform;
using vl::geo::CreatePlaneTransform;
using vl::geo::EuclideanTransform;
using vl::geo::HomogeneousElement;
using vl::geo::PlaneTransform;
using vl::geo::RotationTransform;
using vl::geo::ScaleTransform;
using vl::geo::ShiftTransform;
using vl::geo::SimilarityTransform;
using Points = std::vector<pnt2<double>>;

const double kPi = std::acos(-1.0);

// CreatePlaneTransform returns a raw pointer, or nullptr for an unknown name. Wrapping it lets
// each test drop the object when it goes out of scope.
std::unique_ptr<PlaneTransform> Create(const std::string& name, const Points& from,
                                       const Points& to) {
  return std::unique_ptr<PlaneTransform>(CreatePlaneTransform(name, from, to));
}

void ExpectNear(const pnt2<double>& got, const pnt2<double>& want, double tol = 1e-9) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
}

// Runs fn and checks that it throws exactly E with the given text.
template <typename E>
void ExpectThrowWith(const std::function<void()>& fn, const std::string& what) {
  try {
    fn();
    ADD_FAILURE() << "no exception, expected: " << what;
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), what);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "wrong exception type, text: " << e.what();
  }
}

// Ground-truth transforms, one per simple kind, with the number of pairs the
// kind estimates from. The scale avoids factor 1, which cannot carry a shift.
struct KindCase {
  const char* name;
  int pairs;
  std::function<std::unique_ptr<PlaneTransform>()> truth;
};

std::vector<KindCase> KindCases() {
  return {
      {"rotation", 2, [] { return std::make_unique<RotationTransform>(0.7, pnt2<double>(3, -2)); }},
      {"affine", 3,
       [] {
         auto t = std::make_unique<AffineTransform>();
         t->a00 = 1.2, t->a01 = -0.3, t->a02 = 5.0, t->a10 = 0.4, t->a11 = 0.9, t->a12 = -7.0;
         return t;
       }},
      {"similarity", 2,
       [] {
         auto t = std::make_unique<SimilarityTransform>();
         t->angle = -2.1, t->scale = 1.7, t->tx = 4.0, t->ty = -3.5;
         return t;
       }},
      {"euclidean", 2,
       [] {
         auto t = std::make_unique<EuclideanTransform>();
         t->angle = 2.8, t->tx = -6.0, t->ty = 1.25;
         return t;
       }},
      {"scale", 2,
       [] {
         auto t = std::make_unique<ScaleTransform>();
         t->cx = 10.0, t->cy = -4.0, t->sx = 2.5, t->sy = 0.4;
         return t;
       }},
      {"shift", 1,
       [] {
         auto t = std::make_unique<ShiftTransform>();
         t->tx = 3.0, t->ty = -8.0;
         return t;
       }},
  };
}

// Each estimation uses the first pairs entries of kSources. All three points are non-collinear, as
// the affine case needs. The probes are distinct from these points, so a fit that matches only at
// its inputs would fail.
const Points kSources = {{12.0, 7.0}, {-3.0, 15.5}, {4.5, -9.0}};
const Points kProbes = {{0.0, 0.0}, {100.0, -40.0}, {-13.0, 27.0}, {0.5, 0.25}};

// The target points are computed from the true transform, so the pairs are exact and the estimate
// has to reproduce that transform.
TEST(CreatePlaneTransform, EstimatesEveryKindFromExactPairs) {
  for (const KindCase& c : KindCases()) {
    SCOPED_TRACE(c.name);
    const auto truth = c.truth();
    const Points from(kSources.begin(), kSources.begin() + c.pairs);
    Points to;
    for (const auto& p : from) to.push_back(truth->TransformPoint(p));
    const auto t = Create(c.name, from, to);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetType(), c.name);
    EXPECT_EQ(t->GetDegreesOfFreedom(), truth->GetDegreesOfFreedom());
    for (size_t i = 0; i < from.size(); ++i) ExpectNear(t->TransformPoint(from[i]), to[i]);
    // Points outside the estimation set follow the true transform too.
    for (const auto& p : kProbes) ExpectNear(t->TransformPoint(p), truth->TransformPoint(p));
  }
}

// Empty point lists still yield a transform of the named kind. Names must match exactly: wrong
// case, an unknown name, the empty string and a trailing space all give nullptr.
TEST(CreatePlaneTransform, NamesAreExactAndDegreesOfFreedomFixed) {
  const struct { const char* name; int dof; } kKinds[] = {
      {"affine", 6}, {"similarity", 4}, {"euclidean", 3},
      {"rotation", 3}, {"shift", 2}, {"scale", 4},
  };
  for (const auto& k : kKinds) {
    const auto t = Create(k.name, {}, {});
    ASSERT_NE(t, nullptr) << k.name;
    EXPECT_EQ(t->GetType(), k.name);
    EXPECT_EQ(t->GetDegreesOfFreedom(), k.dof) << k.name;
  }
  for (const char* name : {"Affine", "SHIFT", "homography", "", "projective "})
    EXPECT_EQ(Create(name, {}, {}), nullptr) << name;
}

// One pair gives the shift (4 - 1, -1 - 2) = (3, -3), so (10, 10) goes to (13, 7). Two pairs do
// not match the shift's single pair, so the identity comes back; tolerance 0 demands exact
// results.
TEST(CreatePlaneTransform, ShiftTakesTheDifferenceOfOnePairOnly) {
  const auto one = Create("shift", {{1, 2}}, {{4, -1}});
  ExpectNear(one->TransformPoint({10, 10}), {13, 7}, 0);
  const auto two = Create("shift", {{1, 2}, {3, 4}}, {{4, -1}, {6, 1}});
  ExpectNear(two->TransformPoint({10, 10}), {10, 10}, 0);
}

// Three inputs: empty lists, a count other than the kind needs (2 for affine, 3 for the rest), and
// the needed count with a target list one shorter. Every one must give the identity.
TEST(PlaneTransform, WrongPairCountGivesTheIdentity) {
  for (const KindCase& c : KindCases()) {
    SCOPED_TRACE(c.name);
    const Points needed(kSources.begin(), kSources.begin() + c.pairs);
    const Points other_count(kSources.begin(), kSources.begin() + (c.pairs == 3 ? 2 : 3));
    const Points shifted = {{50, 50}, {60, 70}, {-5, 8}};
    const std::vector<std::pair<Points, Points>> kInputs = {
        {{}, {}},
        {other_count, Points(shifted.begin(), shifted.begin() + other_count.size())},
        {needed, Points(shifted.begin(), shifted.begin() + c.pairs - 1)},  // lengths differ
    };
    for (const auto& in : kInputs) {
      const auto t = Create(c.name, in.first, in.second);
      for (const auto& p : kProbes) ExpectNear(t->TransformPoint(p), p, 1e-12);
    }
  }
}

// The expected values can be traced by hand. The rotation turns (1, 0) to (0, 1) about the origin,
// which is π/2. The similarity takes (0, 0) to (1, 1) and the unit step (1, 0) to (0, 2), which
// means angle π/2, scale 2 and shift (1, 1). For the affine case, the image of the origin gives
// a02 = a12 = 1, and the images of the unit points give columns (2, 0) and (0, 3). For the scale
// case, (2, 2) going to (4, 6) gives sx 2 and sy 3.
TEST(PlaneTransform, ReferenceEstimations) {
  const RotationTransform rot({{0, 0}, {1, 0}}, {{0, 0}, {0, 1}});
  EXPECT_NEAR(rot.angle, kPi / 2, 1e-15);
  EXPECT_EQ(rot.cx, 0.0);
  EXPECT_EQ(rot.cy, 0.0);
  ExpectNear(rot.TransformPoint({2, 0}), {0, 2}, 1e-15);

  SimilarityTransform sim({{0, 0}, {1, 0}}, {{1, 1}, {1, 3}});
  EXPECT_NEAR(sim.angle, kPi / 2, 1e-15);
  EXPECT_NEAR(sim.scale, 2.0, 1e-15);
  EXPECT_NEAR(sim.tx, 1.0, 1e-15);
  EXPECT_NEAR(sim.ty, 1.0, 1e-15);
  sim.Invert();
  ExpectNear(sim.TransformPoint({1, 3}), {1, 0}, 1e-15);

  const AffineTransform aff({{0, 0}, {1, 0}, {0, 1}}, {{1, 1}, {3, 1}, {1, 4}});
  const double kWant[] = {2, 0, 1, 0, 3, 1};
  const double kGot[] = {aff.a00, aff.a01, aff.a02, aff.a10, aff.a11, aff.a12};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kGot[i], kWant[i]) << i;

  // p0.x == p1.x takes the other branch of the affine solve.
  const AffineTransform vertical({{0, 0}, {0, 1}, {1, 0}}, {{1, 1}, {1, 4}, {3, 1}});
  EXPECT_EQ(vertical.a00, 2.0);
  EXPECT_EQ(vertical.a11, 3.0);

  const ScaleTransform sc({{0, 0}, {2, 2}}, {{0, 0}, {4, 6}});
  EXPECT_EQ(sc.sx, 2.0);
  EXPECT_EQ(sc.sy, 3.0);
  EXPECT_EQ(sc.cx, 0.0);
  EXPECT_EQ(sc.cy, 0.0);
}

// Points 1e-5 apart count as too close for the two-pair estimations, whichever list they are in.
// Three collinear sources leave the affine solve undetermined.
TEST(PlaneTransform, DegenerateInputsRaiseTheirErrors) {
  const Points kClose = {{5, 5}, {5 + 1e-5, 5}};
  const Points kApart = {{0, 0}, {3, 1}};
  ExpectThrowWith<std::invalid_argument>([&] { RotationTransform t(kClose, kApart); },
                                         "Bad points");
  ExpectThrowWith<std::invalid_argument>([&] { RotationTransform t(kApart, kClose); },
                                         "Bad points");
  ExpectThrowWith<std::invalid_argument>([&] { SimilarityTransform t(kClose, kApart); },
                                         "Bad points");
  ExpectThrowWith<std::invalid_argument>([&] { EuclideanTransform t(kApart, kClose); },
                                         "Bad points");
  ExpectThrowWith<std::invalid_argument>([&] { ScaleTransform t(kClose, kApart); },
                                         "Identical points");
  ExpectThrowWith<std::runtime_error>(
      [&] { AffineTransform t({{0, 0}, {1, 1}, {2, 2}}, {{0, 0}, {1, 0}, {0, 1}}); },
      "Cramer's rule is violated");
  // Repeated source points are collinear too.
  ExpectThrowWith<std::runtime_error>(
      [&] { AffineTransform t({{4, 4}, {4, 4}, {2, 9}}, {{0, 0}, {1, 0}, {0, 1}}); },
      "Cramer's rule is violated");
  // The factory passes estimation errors through.
  EXPECT_THROW(Create("rotation", kClose, kApart), std::invalid_argument);
}

// Inputs the estimations accept but whose formulas would divide by zero.
TEST(PlaneTransform, UndefinedRotationCentreOrScaleFactorIsRefused) {
  // Pairs that are only shifted (c = 1, s = 0), or not moved at all.
  ExpectThrowWith<std::invalid_argument>(
      [] { RotationTransform t({{0, 0}, {1, 0}}, {{5, 5}, {6, 5}}); },
      "No rotation between the point pairs");
  ExpectThrowWith<std::invalid_argument>(
      [] { RotationTransform t({{0, 0}, {1, 2}}, {{0, 0}, {1, 2}}); },
      "No rotation between the point pairs");
  // c = 1 with s != 0: turned and stretched so the projection stays equal.
  ExpectThrowWith<std::invalid_argument>(
      [] { RotationTransform t({{0, 0}, {1, 0}}, {{0, 0}, {1, 1}}); },
      "No rotation between the point pairs");
  // Source points level (same y) or plumb (same x).
  ExpectThrowWith<std::invalid_argument>(
      [] { ScaleTransform t({{0, 3}, {2, 3}}, {{0, 0}, {4, 6}}); },
      "Source points share an x or a y coordinate");
  ExpectThrowWith<std::invalid_argument>(
      [] { ScaleTransform t({{1, 0}, {1, 2}}, {{0, 0}, {4, 6}}); },
      "Source points share an x or a y coordinate");
}

// Each kind's inverse undoes it, and composing back gives the start point.
template <typename Kind>
void CheckInverse(const Kind& t) {
  Kind inv(t);
  inv.Invert();
  for (const auto& p : kProbes) {
    ExpectNear(inv.TransformPoint(t.TransformPoint(p)), p, 1e-9);
    ExpectNear(t.TransformPoint(inv.TransformPoint(p)), p, 1e-9);
  }
}

// CheckInverse needs the concrete type to copy and invert, hence the chain of casts. A kind added
// to KindCases without a branch here fails the test.
TEST(PlaneTransform, InverseRoundTrips) {
  for (const KindCase& c : KindCases()) {
    SCOPED_TRACE(c.name);
    const auto t = c.truth();
    if (auto* r = dynamic_cast<RotationTransform*>(t.get())) CheckInverse(*r);
    else if (auto* a = dynamic_cast<AffineTransform*>(t.get())) CheckInverse(*a);
    else if (auto* s = dynamic_cast<SimilarityTransform*>(t.get())) CheckInverse(*s);
    else if (auto* e = dynamic_cast<EuclideanTransform*>(t.get())) CheckInverse(*e);
    else if (auto* k = dynamic_cast<ScaleTransform*>(t.get())) CheckInverse(*k);
    else if (auto* h = dynamic_cast<ShiftTransform*>(t.get())) CheckInverse(*h);
    else FAIL() << "no inverse check for " << c.name;
  }
}

TEST(AffineTransform, SingularInverseThrowsAndKeepsTheTransform) {
  AffineTransform t;
  // [[2, 4], [1, 2]] has determinant 2·2 − 4·1 = 0. The fixture checks that a failed Invert
  // changes no coefficient.
  t.a00 = 2, t.a01 = 4, t.a10 = 1, t.a11 = 2, t.a02 = 7;
  const AffineTransform before(t);
  ExpectThrowWith<std::runtime_error>([&] { t.Invert(); }, "Determinant equals 0");
  EXPECT_EQ(t.a00, before.a00);
  EXPECT_EQ(t.a02, before.a02);
  EXPECT_EQ(t.a11, before.a11);
}

vec3<double> LineThrough(const pnt2<double>& a, const pnt2<double>& b) {
  // The cross product of the two homogeneous points.
  return vec3<double>(a.y - b.y, b.x - a.x, a.x * b.y - a.y * b.x);
}

// Signed distance from p to the line l: it is zero exactly when p lies on the line, and scaling l
// does not change it.
double Residual(const vec3<double>& l, const pnt2<double>& p) {
  return (l.x * p.x + l.y * p.y + l.w) / std::hypot(l.x, l.y);
}

// A mapped line must pass through the mapped images of any two points on the original line. The
// angle-0 rotation is compared exactly, not within a tolerance.
TEST(PlaneTransform, LinesMapOntoTheLineThroughTheImagesOfTheirPoints) {
  const pnt2<double> a(3, -1), b(-7, 12);
  for (const KindCase& c : KindCases()) {
    SCOPED_TRACE(c.name);
    const auto t = c.truth();
    const HomogeneousElement line = t->TransformHomogeneous(HomogeneousElement(LineThrough(a, b), false));
    EXPECT_FALSE(line.is_point);
    EXPECT_NEAR(Residual(line, t->TransformPoint(a)), 0.0, 1e-9);
    EXPECT_NEAR(Residual(line, t->TransformPoint(b)), 0.0, 1e-9);
  }
  // The identity rotation leaves a line exactly as it was.
  const RotationTransform still(0.0, {13, -4});
  const vec3<double> l(2, -3, 5);
  EXPECT_EQ(static_cast<const vec3<double>&>(still.TransformHomogeneous(HomogeneousElement(l, false))), l);
}

// Mapping the homogeneous vector must agree with TransformPoint on its Cartesian form, and
// TransformHomogeneous with is_point true must give the same vector as TransformVector.
TEST(PlaneTransform, HomogeneousPointsGoThroughTheVectorMapping) {
  for (const KindCase& c : KindCases()) {
    SCOPED_TRACE(c.name);
    const auto t = c.truth();
    const vec3<double> v(6, -4, 2);  // the point (3, -2)
    const vec3<double> mapped = t->TransformVector(v);
    const pnt2<double> want = t->TransformPoint({3, -2});
    EXPECT_EQ(mapped, vec3<double>(want.x, want.y, 1.0));
    const HomogeneousElement e = t->TransformHomogeneous(HomogeneousElement(v, true));
    EXPECT_TRUE(e.is_point);
    EXPECT_EQ(static_cast<const vec3<double>&>(e), mapped);
  }
}

TEST(PlaneTransform, RectCornersRunClockwiseFromTopLeft) {
  // The expected corners show the rectangle is read as x, y, width, height: (10, 20)–(40, 60),
  // shifted by (1, 2) and listed top-left, top-right, bottom-right, bottom-left.
  const ShiftTransform t(pnt2<double>(0, 0), pnt2<double>(1, 2));
  const vl::quad2<double> q = t.TransformRect(vl::rect2<double>(10, 20, 30, 40));
  EXPECT_EQ(q, vl::quad2<double>({11, 22}, {41, 22}, {41, 62}, {11, 62}));
}

// Assigning a different kind throws std::bad_cast and leaves the default a00 of 1.0. Assigning the
// same kind through a base reference copies the fields and returns that reference, and
// self-assignment changes nothing.
TEST(PlaneTransform, AssignCopiesOnlyTheSameKind) {
  AffineTransform a;
  const RotationTransform r(1.0, {2, 3});
  EXPECT_THROW(a.Assign(r), std::bad_cast);
  EXPECT_EQ(a.a00, 1.0);

  RotationTransform target;
  PlaneTransform& base = target;
  EXPECT_EQ(&base.Assign(r), &base);
  EXPECT_EQ(target.angle, 1.0);
  EXPECT_EQ(target.cx, 2.0);
  EXPECT_EQ(target.cy, 3.0);
  base.Assign(target);  // itself
  EXPECT_EQ(target.angle, 1.0);

  ExpectThrowWith<std::runtime_error>([&] { r.Reserved(); }, "Not implemented");
}

}  // namespace
