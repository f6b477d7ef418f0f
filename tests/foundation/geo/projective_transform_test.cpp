/*
 * Tests ProjectiveTransform, which holds nine coefficients as a row-major 3×3 matrix. It can be
 * built from a rectangle and a quadrangle, from quadrangle to quadrangle, or by estimation from
 * point lists: exactly four pairs go through the quadrangle route, and more go through a
 * normalised direct linear transform. Results are checked against two oracles written here,
 * SolveFourPairs for the exact 8×8 system and ReferenceDlt using an eigen decomposition. Because
 * homographies are defined only up to scale, ExpectSameHomography compares after dividing by m22.
 * Further tests cover point normalisation, inversion, composition, how failures leave the matrix,
 * homogeneous mapping, transposition and Assign.
 */
#include "foundation/geo/projective_transform.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using vl::pnt2;
using vl::quad2;
using vl::vec3;
using vl::geo::ComputeQuadToQuadTransform;
using vl::geo::ComputeRectToQuadTransform;
using vl::geo::EstimateProjectiveTransform;
using vl::geo::HomogeneousElement;
using vl::geo::NormalizePoints;
using vl::geo::ProjectiveTransform;
using Points = std::vector<pnt2<double>>;

const double kInf = std::numeric_limits<double>::infinity();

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

void ExpectNear(const pnt2<double>& got, const pnt2<double>& want, double tol) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
}

// Coefficients compared after scaling both matrices to m22 = 1.
void ExpectSameHomography(const ProjectiveTransform& got, const ProjectiveTransform& want,
                          double tol) {
  // Dividing by coeffs[8] assumes neither matrix has m22 = 0.
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(got.coeffs[i] / got.coeffs[8], want.coeffs[i] / want.coeffs[8], tol) << i;
}

// The constructor reads nine doubles through a pointer, so the list is first copied into
// contiguous storage.
ProjectiveTransform FromCoeffs(std::initializer_list<double> c) {
  std::vector<double> v(c);
  return ProjectiveTransform(v.data());
}

// A perspective view of a page: a general homography with m22 = 1.
const ProjectiveTransform kTruth =
    FromCoeffs({0.9, 0.12, 35.0, -0.08, 1.1, 20.0, 2e-4, -3e-4, 1.0});

// A convex quadrangle, clockwise with y down.
const quad2<double> kQuad({12.0, 30.0}, {410.0, 8.0}, {445.0, 290.0}, {-5.0, 260.0});

TEST(ComputeRectToQuad, MapsRectangleCornersOntoQuadCornersInOrder) {
  const double x0 = 5, y0 = -7, w = 40, h = 30;
  // The rectangle has origin (5, -7) and size 40×30. Its corners in the order shown must land on
  // kQuad's corners, both through TransformPoint and through TransformRect.
  const ProjectiveTransform t(kQuad, w, h, x0, y0);
  // Top-left, top-right, bottom-right, bottom-left.
  const pnt2<double> kRect[] = {{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}};
  for (int i = 0; i < 4; ++i) ExpectNear(t.TransformPoint(kRect[i]), kQuad[i], 1e-9);
  const quad2<double> q = t.TransformRect(vl::rect2<double>(x0, y0, w, h));
  for (int i = 0; i < 4; ++i) ExpectNear(q[i], kQuad[i], 1e-9);
  // The free function gives the same matrix, unnormalised.
  const ProjectiveTransform f = ComputeRectToQuadTransform(kQuad, w, h, x0, y0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(f.coeffs[i], t.coeffs[i]);
  EXPECT_NE(f.coeffs[8], 1.0);  // origin not (0, 0): left unnormalised
}

// A rectangle mapped onto itself gives the identity up to scale. The same rectangle moved by (10,
// 20) gives a pure translation.
TEST(ComputeRectToQuad, AxisParallelTargetsGiveIdentityAndShift) {
  const ProjectiveTransform same(quad2<double>({0, 0}, {100, 0}, {100, 50}, {0, 50}), 100, 50, 0, 0);
  ExpectSameHomography(same, ProjectiveTransform(), 1e-15);
  const ProjectiveTransform moved(quad2<double>({10, 20}, {110, 20}, {110, 70}, {10, 70}), 100, 50,
                                  0, 0);
  ExpectSameHomography(moved, FromCoeffs({1, 0, 10, 0, 1, 20, 0, 0, 1}), 1e-13);
}

// Every bad shape, including wrong orientation and NaN, gets the same message from the rectangle
// constructor and from the quadrangle-to-quadrangle route. Width or height that is zero, infinite
// or NaN is refused separately with std::invalid_argument.
TEST(ComputeRectToQuad, DegenerateQuadranglesAreRefused) {
  const struct { const char* name; quad2<double> q; } kBad[] = {
      {"counter-clockwise", {{0, 0}, {0, 50}, {100, 50}, {100, 0}}},
      {"self-intersecting", {{0, 0}, {100, 50}, {100, 0}, {0, 50}}},
      {"doubled corner", {{0, 0}, {0, 0}, {100, 50}, {0, 50}}},
      {"three collinear", {{0, 0}, {50, 0}, {100, 0}, {0, 50}}},
      {"nearly flat corner", {{0, 0}, {50, -1e-5}, {100, 0}, {50, 50}}},
      {"all corners equal", {{7, 7}, {7, 7}, {7, 7}, {7, 7}}},
      {"two points", {{0, 0}, {9, 9}, {0, 0}, {9, 9}}},
      {"not a number", {{0, 0}, {100, std::nan("")}, {100, 50}, {0, 50}}},
  };
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.name);
    ExpectThrowWith<std::runtime_error>([&] { ProjectiveTransform t(c.q, 10, 10, 0, 0); },
                                        "3 points lie on one line");
    ExpectThrowWith<std::runtime_error>([&] { ComputeQuadToQuadTransform(kQuad, c.q); },
                                        "3 points lie on one line");
  }
  for (double size : {0.0, kInf, std::nan("")}) {
    EXPECT_THROW(ProjectiveTransform(kQuad, size, 10, 0, 0), std::invalid_argument) << size;
    EXPECT_THROW(ProjectiveTransform(kQuad, 10, size, 0, 0), std::invalid_argument) << size;
  }
}

// The four-pair solution, written directly: with m22 = 1 each pair gives two
// linear equations in the other eight coefficients.
ProjectiveTransform SolveFourPairs(const Points& from, const Points& to) {
  // Each row comes from u = (h0·x + h1·y + h2) / (h6·x + h7·y + 1), with the denominator
  // multiplied out, and likewise for v. Full-pivot LU solves the system.
  Eigen::Matrix<double, 8, 8> a;
  Eigen::Matrix<double, 8, 1> b;
  for (int i = 0; i < 4; ++i) {
    const double x = from[i].x, y = from[i].y, u = to[i].x, v = to[i].y;
    a.row(2 * i) << x, y, 1, 0, 0, 0, -x * u, -y * u;
    a.row(2 * i + 1) << 0, 0, 0, x, y, 1, -x * v, -y * v;
    b(2 * i) = u;
    b(2 * i + 1) = v;
  }
  const Eigen::Matrix<double, 8, 1> h = a.fullPivLu().solve(b);
  return FromCoeffs({h(0), h(1), h(2), h(3), h(4), h(5), h(6), h(7), 1.0});
}

TEST(ProjectiveEstimation, FourPairsMatchTheDirectSolve) {
  const Points from = {kQuad[0], kQuad[1], kQuad[2], kQuad[3]};
  Points to;
  for (const auto& p : from) to.push_back(kTruth.TransformPoint(p));
  const ProjectiveTransform want = SolveFourPairs(from, to);
  ExpectSameHomography(want, kTruth, 1e-9);  // the oracle itself is right

  // A four-pair list constructor takes the quadrangle route, so this compares it with the direct
  // solve.
  const ProjectiveTransform quad_to_quad(from, to);
  ExpectSameHomography(quad_to_quad, want, 1e-9);
  for (int i = 0; i < 4; ++i) ExpectNear(quad_to_quad.TransformPoint(from[i]), to[i], 1e-8);
  // The SVD route through the estimation reaches the same homography.
  ExpectSameHomography(EstimateProjectiveTransform(from, to), want, 1e-9);
}

// A quadrangle mapped onto itself is the identity only up to scale. The axis-parallel rectangle
// comes out with coefficients equal to the identity without any rescaling.
TEST(ProjectiveEstimation, QuadOntoItselfIsAMultipleOfTheIdentity) {
  const ProjectiveTransform t(Points{kQuad[0], kQuad[1], kQuad[2], kQuad[3]},
                              Points{kQuad[0], kQuad[1], kQuad[2], kQuad[3]});
  ExpectSameHomography(t, ProjectiveTransform(), 1e-12);
  const Points rect = {{0, 0}, {100, 0}, {100, 50}, {0, 50}};
  const ProjectiveTransform r(rect, rect);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.coeffs[i], ProjectiveTransform().coeffs[i], 1e-12);
}

// Fewer than four pairs, lists of unequal length and empty lists all give exactly the default
// identity.
TEST(ProjectiveEstimation, TooFewOrUnequalListsGiveTheIdentity) {
  const Points five = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 3}};
  const Points four(five.begin(), five.begin() + 4);
  const Points three(five.begin(), five.begin() + 3);
  const Points moved = {{1, 1}, {12, 0}, {11, 13}, {-1, 9}, {6, 4}};
  const std::vector<std::pair<Points, Points>> kInputs = {
      {three, Points(moved.begin(), moved.begin() + 3)}, {four, moved}, {five, Points(moved.begin(), moved.begin() + 4)}, {{}, {}}};
  for (const auto& in : kInputs) {
    const ProjectiveTransform t(in.first, in.second);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(t.coeffs[i], ProjectiveTransform().coeffs[i]);
  }
}

// Five pairs through the factory name "projective" give a normalised result with m22 exactly 1,
// compared with a tolerance relative to each coefficient's size.
TEST(ProjectiveEstimation, FiveExactPairsGiveTheirHomographyNormalised) {
  const Points from = {{0, 0}, {400, 10}, {420, 300}, {-10, 280}, {200, 150}};
  Points to;
  for (const auto& p : from) to.push_back(kTruth.TransformPoint(p));
  const std::unique_ptr<vl::geo::PlaneTransform> t(
      vl::geo::CreatePlaneTransform("projective", from, to));
  ASSERT_NE(t, nullptr);
  const auto& pt = dynamic_cast<const ProjectiveTransform&>(*t);
  EXPECT_EQ(pt.coeffs[8], 1.0);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(pt.coeffs[i], kTruth.coeffs[i], 1e-9 * (1 + std::fabs(kTruth.coeffs[i]))) << i;
}

// The normalised direct linear transform computed another way: the
// eigenvector of AᵀA for its smallest eigenvalue instead of the SVD of A.
ProjectiveTransform ReferenceDlt(const Points& from, const Points& to) {
  // The transform sends the centroid to (1, 1), not the origin: s·mean + (1 − s·mean) = 1. The
  // scale s makes the mean distance from the centroid √2.
  const auto normalise = [](const Points& pts, Eigen::Matrix3d* t) {
    Eigen::Vector2d mean = Eigen::Vector2d::Zero();
    for (const auto& p : pts) mean += Eigen::Vector2d(p.x, p.y);
    mean /= static_cast<double>(pts.size());
    double dist = 0;
    for (const auto& p : pts) dist += (Eigen::Vector2d(p.x, p.y) - mean).norm();
    const double s = std::sqrt(2.0) * pts.size() / dist;
    *t << s, 0, 1 - s * mean.x(), 0, s, 1 - s * mean.y(), 0, 0, 1;
    Points out;
    for (const auto& p : pts) {
      const Eigen::Vector3d q = *t * Eigen::Vector3d(p.x, p.y, 1);
      out.push_back({q.x(), q.y()});
    }
    return out;
  };
  Eigen::Matrix3d ts, td;
  const Points s = normalise(from, &ts);
  const Points d = normalise(to, &td);
  Eigen::Matrix<double, 9, 9> ata = Eigen::Matrix<double, 9, 9>::Zero();
  for (size_t i = 0; i < s.size(); ++i) {
    Eigen::Matrix<double, 9, 1> r1, r2;
    r1 << s[i].x, s[i].y, 1, 0, 0, 0, -s[i].x * d[i].x, -s[i].y * d[i].x, -d[i].x;
    r2 << 0, 0, 0, s[i].x, s[i].y, 1, -s[i].x * d[i].y, -s[i].y * d[i].y, -d[i].y;
    // AᵀA is summed as outer products of the two rows that each pair contributes, so A itself is
    // never stored.
    ata += r1 * r1.transpose() + r2 * r2.transpose();
  }
  // Eigen's self-adjoint solver sorts eigenvalues in ascending order, so column 0 is the
  // least-squares null vector.
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 9, 9>> eig(ata);
  const Eigen::Matrix<double, 9, 1> h = eig.eigenvectors().col(0);  // smallest eigenvalue
  Eigen::Matrix3d hn;
  hn << h(0), h(1), h(2), h(3), h(4), h(5), h(6), h(7), h(8);
  // Undoes both normalisations: the destination transform inverted on the left, the source
  // transform on the right.
  const Eigen::Matrix3d m = td.inverse() * hn * ts;
  return FromCoeffs({m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), m(2, 0), m(2, 1), m(2, 2)});
}

TEST(ProjectiveEstimation, ManyNoisyPairsMatchTheDirectLeastSquaresSolution) {
  // A fixed seed makes the random points and noise the same on every run.
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<double> coord(-50.0, 500.0);
  std::normal_distribution<double> noise(0.0, 0.5);
  for (int n : {5, 12, 60}) {
    SCOPED_TRACE(n);
    Points from, to;
    for (int i = 0; i < n; ++i) {
      const pnt2<double> p(coord(rng), coord(rng));
      const pnt2<double> q = kTruth.TransformPoint(p);
      from.push_back(p);
      to.push_back({q.x + noise(rng), q.y + noise(rng)});
    }
    const ProjectiveTransform t(from, to);
    EXPECT_EQ(t.coeffs[8], 1.0);
    ExpectSameHomography(t, ReferenceDlt(from, to), 1e-8);
    // Half a pixel of noise moves the fit only a little from the truth.
    if (n == 60)
      for (const auto& p : from) ExpectNear(t.TransformPoint(p), kTruth.TransformPoint(p), 1.0);
  }
}

// Each degeneracy has its own message, checked for six pairs on the estimation route. The first
// four pairs of every case are degenerate as a quadrangle too, whether in the source (collinear or
// repeated points) or in the target, so the four-pair route reports the shape error.
TEST(ProjectiveEstimation, DegeneratePointSetsRaiseErrorsNotNaN) {
  const auto image = [](const Points& pts) {
    Points out;
    for (const auto& p : pts) out.push_back(kTruth.TransformPoint(p));
    return out;
  };
  const Points general = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {3, 7}, {8, 2}};
  const Points on_line = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
  const Points all_but_one_on_line = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {9, 0}};
  const Points three_distinct = {{0, 0}, {10, 0}, {0, 10}, {0, 0}, {10, 0}, {0, 10}};
  const Points one_point(6, pnt2<double>(4, 4));
  const struct { const char* name; Points from, to; const char* error; } kCases[] = {
      // The pairs leave the homography undetermined, even when they agree
      // with one.
      {"collinear sources", on_line, general, "3 points lie on one line"},
      {"collinear sources, exact", on_line, image(on_line), "3 points lie on one line"},
      {"all but one collinear, exact", all_but_one_on_line, image(all_but_one_on_line),
       "3 points lie on one line"},
      {"three distinct pairs repeated", three_distinct, image(three_distinct),
       "3 points lie on one line"},
      // The best fit sends the plane onto a line.
      {"collinear destinations", general, on_line, "Matrix is not invertible"},
      {"all but one collinear, inconsistent", all_but_one_on_line, general,
       "Matrix is not invertible"},
      // No spread to normalise.
      {"coincident sources", one_point, general, "Division by zero"},
      {"coincident destinations", general, one_point, "Division by zero"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectThrowWith<std::runtime_error>([&] { ProjectiveTransform t(c.from, c.to); }, c.error);
    // Four pairs go through the quadrangle route and its shape test.
    const Points f4(c.from.begin(), c.from.begin() + 4), t4(c.to.begin(), c.to.begin() + 4);
    ExpectThrowWith<std::runtime_error>([&] { ProjectiveTransform t(f4, t4); },
                                        "3 points lie on one line");
  }
}

TEST(NormalizePoints, CentresOnOneOneWithMeanDistanceSqrtTwo) {
  const Points pts = {{10, 20}, {30, 25}, {-4, 8}, {17, 40}};
  // t is filled with nines beforehand to show NormalizePoints overwrites it. With empty input it
  // returns nothing and leaves t as it was.
  ProjectiveTransform t = FromCoeffs({9, 9, 9, 9, 9, 9, 9, 9, 9});
  const Points out = NormalizePoints(pts, &t);
  ASSERT_EQ(out.size(), pts.size());
  double mx = 0, my = 0, dist = 0;
  for (const auto& p : out) mx += p.x, my += p.y;
  mx /= out.size(), my /= out.size();
  for (const auto& p : out) dist += std::hypot(p.x - 1, p.y - 1);
  EXPECT_NEAR(mx, 1.0, 1e-12);
  EXPECT_NEAR(my, 1.0, 1e-12);
  EXPECT_NEAR(dist / out.size(), std::sqrt(2.0), 1e-12);
  EXPECT_EQ(t.coeffs[1], 0.0);
  EXPECT_EQ(t.coeffs[8], 1.0);
  for (size_t i = 0; i < pts.size(); ++i) ExpectNear(t.TransformPoint(pts[i]), out[i], 1e-12);

  const ProjectiveTransform before(t);
  EXPECT_TRUE(NormalizePoints({}, &t).empty());
  for (int i = 0; i < 9; ++i) EXPECT_EQ(t.coeffs[i], before.coeffs[i]);
}

TEST(ProjectiveTransform, InverseAndComposeRoundTrip) {
  ProjectiveTransform inv(kTruth);
  inv.Invert();
  // Invert rescales its result so that m22 is exactly 1.
  EXPECT_EQ(inv.coeffs[8], 1.0);
  ExpectSameHomography(kTruth.Compose(inv), ProjectiveTransform(), 1e-12);
  ExpectSameHomography(inv.Compose(kTruth), ProjectiveTransform(), 1e-12);
  for (const pnt2<double>& p : {pnt2<double>(0, 0), pnt2<double>(250, 180), pnt2<double>(-30, 400)})
    ExpectNear(inv.TransformPoint(kTruth.TransformPoint(p)), p, 1e-9);

  ProjectiveTransform id;
  id.Invert();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(id.coeffs[i], ProjectiveTransform().coeffs[i]);

  // Compose applies its argument first.
  const ProjectiveTransform shift = FromCoeffs({1, 0, 5, 0, 1, -3, 0, 0, 1});
  // With the shift applied first, (7, 9) becomes (12, 6) before kTruth acts on it.
  const ProjectiveTransform both = kTruth.Compose(shift);
  ExpectNear(both.TransformPoint({7, 9}), kTruth.TransformPoint({12, 6}), 1e-12);
}

TEST(ProjectiveTransform, QuadToQuadMapsCornerToCorner) {
  const quad2<double> b({100, 100}, {300, 120}, {280, 400}, {90, 350});
  const ProjectiveTransform t = ComputeQuadToQuadTransform(kQuad, b);
  for (int i = 0; i < 4; ++i) ExpectNear(t.TransformPoint(kQuad[i]), b[i], 1e-9);
}

TEST(ProjectiveTransform, InvertAndNormalizeFailuresLeaveTheMatrix) {
  // A failed Invert or Normalize must leave the coefficients as they were.
  ProjectiveTransform zero = FromCoeffs({0, 0, 0, 0, 0, 0, 0, 0, 0});
  ExpectThrowWith<std::runtime_error>([&] { zero.Invert(); }, "Matrix is not invertible");
  for (double c : zero.coeffs) EXPECT_EQ(c, 0.0);

  ProjectiveTransform affine_like = FromCoeffs({1, 2, 3, 4, 5, 6, 7, 8, 0});
  ExpectThrowWith<std::runtime_error>([&] { affine_like.Normalize(); }, "Division by zero");
  EXPECT_EQ(affine_like.coeffs[0], 1.0);

  // Invertible, but the inverse has m22 = 0 and cannot be normalised.
  ProjectiveTransform swap_yw = FromCoeffs({1, 0, 0, 0, 0, 1, 0, 1, 0});
  ExpectThrowWith<std::runtime_error>([&] { swap_yw.Invert(); }, "Division by zero");
  EXPECT_EQ(swap_yw.coeffs[5], 1.0);
  EXPECT_EQ(swap_yw.coeffs[8], 0.0);

  ProjectiveTransform half = FromCoeffs({2, 4, 6, 8, 10, 12, 14, 16, 2});
  // Dividing by m22 = 2 gives 1 to 8 followed by 1, which is what i + 1 − 8 yields for i = 8.
  half.Normalize();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(half.coeffs[i], i + 1.0 - (i == 8 ? 8 : 0));
}

TEST(ProjectiveTransform, PointsOnTheVanishingLineGoToInfinity) {
  // w = 2e-4*x - 3e-4*y + 1 vanishes at (0, 1/3e-4).
  const pnt2<double> p = kTruth.TransformPoint({0, 1 / 3e-4});
  EXPECT_EQ(p.x, kInf);
  EXPECT_EQ(p.y, kInf);
}

// Lines map by the inverse transpose of the matrix, so a mapped line must contain the images of a
// and b, and the singular matrix below throws. TransformVector is the plain matrix product with no
// division: for (3, 4, 2), w is 2e-4·3 − 3e-4·4 + 2.
TEST(ProjectiveTransform, LinesAndPointsMapConsistently) {
  const pnt2<double> a(10, 40), b(300, -20);
  const vec3<double> line(a.y - b.y, b.x - a.x, a.x * b.y - a.y * b.x);
  const HomogeneousElement l = kTruth.TransformHomogeneous(HomogeneousElement(line, false));
  EXPECT_FALSE(l.is_point);
  for (const auto& p : {kTruth.TransformPoint(a), kTruth.TransformPoint(b)})
    EXPECT_NEAR((l.x * p.x + l.y * p.y + l.w) / std::hypot(l.x, l.y), 0.0, 1e-9);

  const vec3<double> v(3, 4, 2);
  const HomogeneousElement e = kTruth.TransformHomogeneous(HomogeneousElement(v, true));
  EXPECT_TRUE(e.is_point);
  EXPECT_EQ(static_cast<const vec3<double>&>(e), kTruth.TransformVector(v));
  const vec3<double> m = kTruth.TransformVector(v);
  EXPECT_DOUBLE_EQ(m.x, 0.9 * 3 + 0.12 * 4 + 35.0 * 2);
  EXPECT_DOUBLE_EQ(m.w, 2e-4 * 3 - 3e-4 * 4 + 2);

  const ProjectiveTransform singular = FromCoeffs({1, 1, 0, 1, 1, 0, 0, 0, 1});
  EXPECT_THROW(singular.TransformHomogeneous(HomogeneousElement(line, false)), std::runtime_error);
}

TEST(ProjectiveTransform, CoefficientsTransposeAndAssign) {
  const double c[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ProjectiveTransform t(c);
  // Transpose swaps rows and columns of the row-major coefficients. A null coefficient pointer is
  // refused with std::invalid_argument.
  t.Transpose();
  const double want[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(t.coeffs[i], want[i]);
  EXPECT_THROW(ProjectiveTransform(static_cast<const double*>(nullptr)), std::invalid_argument);

  ProjectiveTransform target;
  // Assign copies from another ProjectiveTransform, while a different kind throws std::bad_cast.
  target.Assign(kTruth);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(target.coeffs[i], kTruth.coeffs[i]);
  EXPECT_THROW(target.Assign(vl::geo::ShiftTransform()), std::bad_cast);
  EXPECT_EQ(target.GetType(), "projective");
  EXPECT_EQ(target.GetDegreesOfFreedom(), 8);
}

}  // namespace
