#include "matching/ransac.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

namespace {

using namespace vl::matcher;
using P = vl::pnt2<double>;
using Sample = std::vector<PointPair>;
using Combination = std::vector<int>;

// A correspondence of n edges (i, i), point i of each side at (i, 10 i).
Correspondence Diagonal(int n, double weight = 1.0) {
  Correspondence c;
  for (int i = 0; i < n; ++i) {
    c.points1.emplace_back(i, 10.0 * i);
    c.points2.emplace_back(i, 10.0 * i);
    c.edges.push_back({i, i, weight});
  }
  return c;
}

// The edge indices of a sample drawn from Diagonal(): the x of each point.
Combination Indices(const Sample& s) {
  Combination r;
  for (const PointPair& p : s) r.push_back(static_cast<int>(p.from.x));
  return r;
}

template <typename Sampler>
std::vector<Combination> Drain(Sampler& sampler, int size, int limit = 100000) {
  std::vector<Combination> all;
  Sample s;
  while (static_cast<int>(all.size()) < limit && sampler.generate_next_sample(s, size))
    all.push_back(Indices(s));
  return all;
}

// All k-combinations of 0..n-1 in lexicographic order, by nested recursion.
void Combinations(int n, int k, Combination& prefix, std::vector<Combination>& out) {
  if (static_cast<int>(prefix.size()) == k) {
    out.push_back(prefix);
    return;
  }
  for (int i = prefix.empty() ? 0 : prefix.back() + 1; i < n; ++i) {
    prefix.push_back(i);
    Combinations(n, k, prefix, out);
    prefix.pop_back();
  }
}
std::vector<Combination> Combinations(int n, int k) {
  std::vector<Combination> out;
  Combination prefix;
  Combinations(n, k, prefix, out);
  return out;
}

// The weighted draw written from its definition: u = c[N-1] * x / 2^64 over
// the engine's raw outputs, the first edge whose cumulative weight reaches u.
std::vector<Combination> ReferenceDraws(const std::vector<double>& weights, int size, int count) {
  std::mt19937_64 engine(12345);
  std::vector<double> c;
  double sum = 0;
  for (double w : weights) c.push_back(sum += w);
  std::vector<Combination> out;
  for (int k = 0; k < count; ++k) {
    Combination s;
    for (int i = 0; i < size; ++i) {
      const double u = c.back() * (static_cast<double>(engine()) / 18446744073709551616.0);
      int e = 0;
      while (c[static_cast<size_t>(e)] < u) ++e;
      s.push_back(e);
    }
    out.push_back(s);
  }
  return out;
}

TEST(ExhaustiveSampler, GivesEveryCombinationOnceInOrder) {
  struct Case {
    int edges, size;
  };
  for (const Case& c : {Case{6, 3}, Case{5, 5}, Case{7, 1}, Case{4, 0}, Case{9, 4}}) {
    SCOPED_TRACE(::testing::Message() << c.size << " of " << c.edges);
    ExhaustiveSampler<P, P> sampler(c.size);
    sampler.load(Diagonal(c.edges));
    EXPECT_EQ(Drain(sampler, c.size), Combinations(c.edges, c.size));
    Sample s;
    EXPECT_FALSE(sampler.generate_next_sample(s, c.size));  // stays exhausted
    // A new load starts over; a clone starts unloaded.
    sampler.load(Diagonal(c.edges));
    EXPECT_EQ(Drain(sampler, c.size).size(), Combinations(c.edges, c.size).size());
    if (c.size > 0) {
      auto clone = sampler.clone();
      EXPECT_FALSE(clone->generate_next_sample(s, c.size));
    }
  }
}

TEST(RandomSampler, DrawsByWeightFromTheFixedSeed) {
  struct Case {
    const char* name;
    std::vector<double> weights;
    int size;
  };
  const Case cases[] = {
      {"uniform", {1, 1, 1, 1, 1, 1, 1}, 4},
      {"skewed", {0.1, 5, 0.3, 1, 0.7}, 3},
      {"one edge", {2}, 4},
      {"zero weight in the middle", {1, 0, 1}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Correspondence corr = Diagonal(static_cast<int>(c.weights.size()));
    for (size_t i = 0; i < c.weights.size(); ++i) corr.edges[i].weight = c.weights[i];
    RandomSampler<P, P> sampler(c.size);
    sampler.load(corr);
    const auto drawn = Drain(sampler, c.size, 300);
    EXPECT_EQ(drawn, ReferenceDraws(c.weights, c.size, 300));
    // Every load reseeds: the same samples again, also from a clone.
    sampler.load(corr);
    EXPECT_EQ(Drain(sampler, c.size, 300), drawn);
    auto clone = sampler.clone();
    clone->load(corr);
    Sample s;
    ASSERT_TRUE(clone->generate_next_sample(s, c.size));
    EXPECT_EQ(Indices(s), drawn[0]);
    for (const Combination& sample : drawn)
      for (int e : sample)
        if (c.weights[static_cast<size_t>(e)] == 0) ADD_FAILURE() << "drew edge " << e;
  }
}

// Weights below zero or NaN count as zero, so the draw never falls off the
// end of the list.
TEST(RandomSampler, IgnoresNegativeAndNaNWeights) {
  Correspondence corr = Diagonal(4);
  const double weights[] = {-5, 1, std::numeric_limits<double>::quiet_NaN(), 1};
  for (int i = 0; i < 4; ++i) corr.edges[static_cast<size_t>(i)].weight = weights[i];
  RandomSampler<P, P> sampler(4);
  sampler.load(corr);
  for (const Combination& s : Drain(sampler, 4, 200))
    for (int e : s) EXPECT_TRUE(e == 1 || e == 3) << e;
  // All weights zero: the first edge every time.
  RandomSampler<P, P> zeros(2);
  zeros.load(Diagonal(3, 0.0));
  EXPECT_EQ(Drain(zeros, 2, 3), (std::vector<Combination>(3, Combination{0, 0})));
}

TEST(BoundedRandomSampler, ExhaustiveWithinTheBoundRandomBeyond) {
  // C(5, 4) = 5 <= 10: the five combinations, then nothing.
  BoundedRandomSampler<P, P> small(10, 4);
  small.load(Diagonal(5));
  const std::vector<Combination> five = {
      {0, 1, 2, 3}, {0, 1, 2, 4}, {0, 1, 3, 4}, {0, 2, 3, 4}, {1, 2, 3, 4}};
  EXPECT_EQ(Drain(small, 4), five);
  // The count survives a load: six calls were made, four are left.
  small.load(Diagonal(5));
  EXPECT_EQ(Drain(small, 4), std::vector<Combination>(five.begin(), five.begin() + 4));

  // C(20, 4) = 4845 > 100: exactly 100 random samples, with replacement,
  // the random sampler's own draws.
  BoundedRandomSampler<P, P> large(100, 4);
  large.load(Diagonal(20));
  const auto drawn = Drain(large, 4);
  EXPECT_EQ(drawn, ReferenceDraws(std::vector<double>(20, 1.0), 4, 100));
  large.load(Diagonal(20));
  EXPECT_TRUE(Drain(large, 4).empty());
  // A clone counts from zero.
  auto clone = large.clone();
  clone->load(Diagonal(20));
  EXPECT_EQ(Drain(*clone, 4), drawn);

  // The bound equal to the number of combinations is still exhaustive.
  BoundedRandomSampler<P, P> exact(4845, 4);
  exact.load(Diagonal(20));
  EXPECT_EQ(Drain(exact, 4), Combinations(20, 4));
}

TEST(TrivialSampler, GivesItsFixedSamplesOnce) {
  const Correspondence corr = Diagonal(6);
  TrivialSampler none({}, 4);
  none.load(corr);
  EXPECT_TRUE(Drain(none, 4).empty());

  TrivialSampler two({{{0, 1, 0}, {2, 3, 0}}, {{5, 5, 0}, {4, 0, 0}}}, 2);
  two.load(corr);
  Sample s;
  ASSERT_TRUE(two.generate_next_sample(s, 2));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].from, P(0, 0));
  EXPECT_EQ(s[0].to, P(1, 10));
  EXPECT_EQ(s[1].to, P(3, 30));
  ASSERT_TRUE(two.generate_next_sample(s, 2));
  EXPECT_EQ(s[1].from, P(4, 40));
  EXPECT_EQ(s[1].to, P(0, 0));
  // No sample left: no size check either.
  EXPECT_FALSE(two.generate_next_sample(s, 7));
  // Load starts over; the clone keeps the fixed samples.
  auto clone = two.clone();
  clone->load(corr);
  EXPECT_EQ(Drain(*clone, 2).size(), 2u);
}

// Every error of the framework, with its exact text (some name another class
// than the one that raises them; callers match on them as they are).
TEST(RansacErrors, ExactTexts) {
  const Correspondence three = Diagonal(3);
  Correspondence empty;
  Sample s;
  enum Kind { kInvalid, kRuntime };
  struct Case {
    const char* name;
    std::function<void()> run;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"exhaustive load",
       [&] { ExhaustiveSampler<P, P>(4).load(three); }, kRuntime,
       "RandomSampler::load: correspondence size is less than sample size"},
      {"exhaustive size",
       [&] {
         ExhaustiveSampler<P, P> e(2);
         e.load(three);
         e.generate_next_sample(s, 3);
       },
       kInvalid, "ExhaustiveSampler::generate_next_sample: invalid required_sample_size passed"},
      {"random load", [&] { RandomSampler<P, P>(1).load(empty); }, kRuntime,
       "RandomSampler::load: empty correspondence"},
      {"random size", [&] { RandomSampler<P, P>(2).generate_next_sample(s, 4); }, kInvalid,
       "RandomSampler::generate_next_sample: invalid required_sample_size passed"},
      {"bounded load", [&] { BoundedRandomSampler<P, P>(5, 4).load(three); }, kRuntime,
       "BoundedRandomSampler::load: correspondence size is less than sample size"},
      {"bounded size", [&] { BoundedRandomSampler<P, P>(5, 4).generate_next_sample(s, 3); },
       kInvalid, "Projective2dSampler::generate_next_sample: invalid required_sample_size passed"},
      {"trivial load", [&] { TrivialSampler({{{0, 3, 0}}}, 1).load(three); }, kInvalid,
       "TrivialSampler::load: invalid number of points (non-existent references in ref_quads)"},
      {"trivial negative index", [&] { TrivialSampler({{{-1, 0, 0}}}, 1).load(three); },
       kInvalid,
       "TrivialSampler::load: invalid number of points (non-existent references in ref_quads)"},
      {"trivial size",
       [&] {
         TrivialSampler t({{{0, 0, 0}, {1, 1, 0}}}, 2);
         t.load(three);
         t.generate_next_sample(s, 3);
       },
       kInvalid, "TrivialSampler::generate_next_sample: invalid required_sample_size passed"},
      {"trivial sample of another length",
       [&] {
         TrivialSampler t({{{0, 0, 0}}}, 2);
         t.load(three);
         t.generate_next_sample(s, 2);
       },
       kInvalid, "TrivialSampler::generate_next_sample: invalid required_sample_size passed"},
      {"regressor", [&] { Projective2dRegressor().least_squares_estimation(Sample(3)); },
       kInvalid,
       "Projective2dRegressor::least_squares_estimation: edges size less than required "
       "correspondences count"},
      {"set_transformator",
       [&] { Projective2dTransformRestrictor(10, 10).set_transformator(nullptr); }, kRuntime,
       "TransformRestrictor::set_transformator: null transformator"},
      {"load_correspondence",
       [&] {
         Ransac(ExhaustiveSampler<P, P>(4), Projective2dTransformator(10, 10),
                Projective2dRegressor(), 0.5, 9, 0)
             .load_correspondence(empty);
       },
       kRuntime,
       "Ransac::load_correspondence: empty" + std::string(31, ' ') + "correspondence"},
      {"iterate",
       [&] {
         Ransac r(ExhaustiveSampler<P, P>(3), Projective2dTransformator(10, 10),
                  Projective2dRegressor(), 0.5, 9, 0);
         r.load_correspondence(three);
         r.iterate(1, 1, 10, 10, 10, 10);
       },
       kInvalid, "Ransac::iterate: sample size mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.run();
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(c.kind, kInvalid);
      EXPECT_EQ(e.what(), c.text);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(c.kind, kRuntime);
      EXPECT_EQ(e.what(), c.text);
    }
  }
}

// An edge naming a point that does not exist is refused, not read.
TEST(RansacErrors, EdgesOutsideThePointListsAreRefused) {
  Correspondence bad = Diagonal(5);
  bad.edges[3].second = 5;
  Ransac r(ExhaustiveSampler<P, P>(4), Projective2dTransformator(10, 10),
           Projective2dRegressor(), 0.5, 9, 0);
  EXPECT_THROW(r.load_correspondence(bad), std::invalid_argument);
  ExhaustiveSampler<P, P> sampler(4);
  sampler.load(bad);
  Sample s;
  EXPECT_THROW(sampler.generate_next_sample(s, 4), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Projective parts.

RansacModel Model(std::initializer_list<double> p) {
  RansacModel m;
  int i = 0;
  for (double v : p) m.params[i++] = v;
  return m;
}

P Apply(const RansacModel& m, const P& a) {
  const double* p = m.params;
  const double c = p[6] * a.x + p[7] * a.y + p[8];
  return P((p[0] * a.x + p[1] * a.y + p[2]) / c, (p[3] * a.x + p[4] * a.y + p[5]) / c);
}

Sample MapSample(const RansacModel& m, const std::vector<P>& from) {
  Sample s;
  for (const P& f : from) s.push_back({f, Apply(m, f)});
  return s;
}

void ExpectSameMap(const RansacModel& got, const RansacModel& want, double tol) {
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(got.params[i], want.params[i] / want.params[8],
                tol * (1 + std::fabs(want.params[i] / want.params[8])))
        << "coefficient " << i;
}

const std::vector<P> kSquare = {P(10, 20), P(310, 25), P(300, 220), P(15, 210)};

TEST(Projective2dRegressor, FourPointsGiveTheExactMap) {
  struct Case {
    const char* name;
    RansacModel h;
  };
  const Case cases[] = {
      {"identity", Model({1, 0, 0, 0, 1, 0, 0, 0, 1})},
      {"scale and shift, scaled matrix", Model({4, 0, 40, 0, 6, -20, 0, 0, 2})},
      {"rotation", Model({0.8, -0.6, 100, 0.6, 0.8, -50, 0, 0, 1})},
      {"perspective", Model({1.1, 0.2, 30, -0.1, 0.9, 12, 4e-4, -2e-4, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto models = Projective2dRegressor().least_squares_estimation(MapSample(c.h, kSquare));
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].params[8], 1.0);
    EXPECT_EQ(models[0].score, 0.0);
    ExpectSameMap(models[0], c.h, 1e-9);
  }
}

TEST(Projective2dRegressor, DegenerateFourPointSamplesGiveNoModel) {
  const RansacModel id = Model({1, 0, 0, 0, 1, 0, 0, 0, 1});
  struct Case {
    const char* name;
    Sample sample;
  };
  Sample picture_collinear = MapSample(id, kSquare);
  picture_collinear[3].to = P(-290, 15);  // on the line through to[0] and to[1]
  const Case cases[] = {
      {"three template points collinear",
       MapSample(id, {P(0, 0), P(100, 0), P(200, 0), P(50, 80)})},
      {"picture points collinear", picture_collinear},
      {"all template points equal", MapSample(id, {P(3, 3), P(3, 3), P(3, 3), P(3, 3)})},
      // Triangles are fine, but the template's square map is nearly singular.
      {"tiny template", MapSample(id, {P(0, 0), P(1e-5, 0), P(1e-5, 1e-5), P(0, 1e-5)})},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(Projective2dRegressor().least_squares_estimation(c.sample).empty()) << c.name;
}

// Least squares over more than four pairs: the normal equations solved
// directly (full-pivot LU on the same equations) give the same coefficients.
TEST(Projective2dRegressor, LeastSquaresMatchesADirectSolve) {
  const RansacModel h = Model({1.05, 0.1, 20, -0.05, 0.95, 8, 2e-4, 1e-4, 1});
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> coord(0, 400), noise(-0.7, 0.7);
  for (int n : {5, 12, 60}) {
    SCOPED_TRACE(n);
    Sample s;
    Eigen::MatrixXd a(2 * n, 8);
    Eigen::VectorXd b(2 * n);
    for (int i = 0; i < n; ++i) {
      const P f(coord(gen), coord(gen));
      P t = Apply(h, f);
      t = P(t.x + noise(gen), t.y + noise(gen));
      s.push_back({f, t});
      a.row(2 * i) << f.x, f.y, 1, 0, 0, 0, -f.x * t.x, -f.y * t.x;
      a.row(2 * i + 1) << 0, 0, 0, f.x, f.y, 1, -f.x * t.y, -f.y * t.y;
      b(2 * i) = t.x;
      b(2 * i + 1) = t.y;
    }
    const Eigen::MatrixXd ata = a.transpose() * a;
    const Eigen::VectorXd p = ata.fullPivLu().solve(a.transpose() * b);
    const auto models = Projective2dRegressor().least_squares_estimation(s);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].params[8], 1.0);
    for (int i = 0; i < 8; ++i)
      EXPECT_NEAR(models[0].params[i], p(i), 1e-6 * (1 + std::fabs(p(i)))) << "coefficient " << i;
  }
  // Exact pairs give the map itself.
  Sample exact;
  for (int i = 0; i < 9; ++i) exact.push_back({P(40.0 * i, 30.0 * (i % 3)), {}});
  for (auto& pair : exact) pair.to = Apply(h, pair.from);
  ExpectSameMap(Projective2dRegressor().least_squares_estimation(exact)[0], h, 1e-7);
  EXPECT_EQ(Projective2dRegressor().sample_quality(Sample(3)), 0.0);
  EXPECT_EQ(Projective2dRegressor().sample_quality(Sample(4)), 1.0);
}

TEST(Projective2dSampleRestrictor, ComparesSquaredDistancesAndRatioSpread) {
  // The square of side 2 onto a rectangle twice as wide: squared template
  // distances 4 and 8; ratios 4, 2.5, 1, 1, 2.5, 4, mean 2.5, largest
  // deviation 0.6.
  const std::vector<P> square = {P(0, 0), P(2, 0), P(2, 2), P(0, 2)};
  const RansacModel wide = Model({2, 0, 0, 0, 1, 0, 0, 0, 1});
  const Sample s = MapSample(wide, square);
  struct Case {
    double min_dist, max_diff;
    bool want;
  };
  const Case cases[] = {
      {3, 0.61, true},   // 3 is compared with squared distances (4), not squared itself
      {4, 0.61, true},
      {4.01, 0.61, false},
      {3, 0.59, false},
      {0, 10, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Projective2dSampleRestrictor(c.min_dist, c.max_diff).check(s), c.want)
        << c.min_dist << " " << c.max_diff;
  // A uniform scaling has no spread at all.
  const Sample scaled = MapSample(Model({3, 0, 5, 0, 3, 7, 0, 0, 1}), square);
  EXPECT_TRUE(Projective2dSampleRestrictor(1, 1e-9).check(scaled));
  // Only samples of four pairs are considered.
  EXPECT_FALSE(Projective2dSampleRestrictor(0, 10).check(Sample(s.begin(), s.begin() + 3)));
  Sample five = s;
  five.push_back(s[0]);
  EXPECT_FALSE(Projective2dSampleRestrictor(0, 10).check(five));
}

TEST(Projective2dTransformRestrictor, AcceptsOnlyConvexSameOrientationImages) {
  const int w = 101, h = 51;  // corners (0,0), (100,0), (100,50), (0,50)
  struct Case {
    const char* name;
    RansacModel m;
    bool want;
  };
  const Case cases[] = {
      {"identity", Model({1, 0, 0, 0, 1, 0, 0, 0, 1}), true},
      {"rotated half a turn", Model({-1, 0, 100, 0, -1, 50, 0, 0, 1}), true},
      {"mild perspective", Model({1, 0.1, 5, 0.05, 1, 3, 1e-3, 5e-4, 1}), true},
      {"mirrored", Model({-1, 0, 100, 0, 1, 0, 0, 0, 1}), false},
      // The vanishing line x = 66.7 crosses the template: the corners at
      // x = 100 land on the far side and the image folds over.
      {"folded", Model({1, 0, 0, 0, 1, 0, -0.015, 0, 1}), false},
      // Corner (100, 0) has denominator 0 and cannot be mapped.
      {"unmappable corner", Model({1, 0, 0, 0, 1, 0, -0.01, 0, 1}), false},
      {"flattened", Model({1, 0, 0, 0, 0, 0, 0, 0, 1}), false},
      {"NaN", Model({std::nan(""), 0, 0, 0, 1, 0, 0, 0, 1}), false},
  };
  Projective2dTransformRestrictor restrictor(w, h);
  EXPECT_FALSE(restrictor.check(cases[0].m));  // no transformator yet
  Projective2dTransformator transformator(w, h);
  restrictor.set_transformator(&transformator);
  auto clone = restrictor.clone();
  EXPECT_FALSE(clone->check(cases[0].m));  // clones come without one
  for (const Case& c : cases) EXPECT_EQ(restrictor.check(c.m), c.want) << c.name;
}

TEST(Projective2dTransformator, MapsMeasuresAndCompares) {
  const Projective2dTransformator t(11, 6);  // corners (0,0), (10,0), (10,5), (0,5)
  const RansacModel id = Model({1, 0, 0, 0, 1, 0, 0, 0, 1});
  const RansacModel vanishing = Model({1, 0, 0, 0, 1, 0, -0.1, 0, 1});  // x = 10 at infinity

  P out(7, 7);
  EXPECT_EQ(t.transform_point(out, P(3, 4), Model({2, 0, 1, 0, 2, -1, 0, 0, 2})), 0);
  EXPECT_EQ(out, P(3.5, 3.5));
  out = P(7, 7);
  EXPECT_EQ(t.transform_point(out, P(10, 3), vanishing), -1);
  EXPECT_EQ(out, P(7, 7));

  EXPECT_EQ(t.residual(P(1, 2), P(4, 6), id), 25.0);
  // An unmappable point lies at (1e8, 1e8).
  EXPECT_EQ(t.residual(P(10, 3), P(0, 0), vanishing), 2e16);

  struct Case {
    const char* name;
    RansacModel a, b;
    double want;
  };
  const Case cases[] = {
      {"same", id, id, 0},
      {"shifted by (3, 4)", id, Model({1, 0, 3, 0, 1, 4, 0, 0, 1}), 25},
      {"shift relative to a shift", Model({1, 0, 1, 0, 1, 1, 0, 0, 1}),
       Model({1, 0, 4, 0, 1, 5, 0, 0, 1}), 25},
      {"scaled twice about the origin", id, Model({2, 0, 0, 0, 2, 0, 0, 0, 1}), 125},
      // Corners (10, 0) and (10, 5) cannot be mapped and count as (0, 0).
      {"unmappable corners", id, vanishing, 125},
      {"singular first", Model({1, 2, 0, 2, 4, 0, 0, 0, 1}), id, 1e10},
  };
  for (const Case& c : cases) EXPECT_EQ(t.distance(c.a, c.b), c.want) << c.name;
}

// ---------------------------------------------------------------------------
// The whole estimation.

constexpr int kW = 400, kH = 300;
const RansacModel kTruth = Model({0.9, 0.12, 35, -0.08, 1.05, 20, 1.5e-4, -1e-4, 1});

// `inliers` template points mapped by the truth (with a little noise) and
// `outliers` matched to random picture points, the two spread evenly over
// the edges (i, i); weights like the matcher's, between 0.1 and 1.
Correspondence Scene(int inliers, int outliers, uint32_t seed, double noise = 0.3) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> x(0, kW - 1), y(0, kH - 1), n(-noise, noise);
  std::uniform_real_distribution<double> wgt(0.1, 1.0);
  Correspondence c;
  const int total = inliers + outliers;
  for (int i = 0; i < total; ++i) {
    const P f(x(gen), y(gen));
    const bool inlier = (i + 1) * inliers / total != i * inliers / total;
    P t = inlier ? Apply(kTruth, f) : P(x(gen), y(gen));
    if (inlier) t = P(t.x + n(gen), t.y + n(gen));
    c.points1.push_back(f);
    c.points2.push_back(t);
    c.edges.push_back({i, i, wgt(gen)});
  }
  return c;
}

// The model maps the template's corners and centre within `pixels` of where
// the truth maps them.
void ExpectMapsLikeTruth(const RansacModel& m, double pixels) {
  const P probes[5] = {P(0, 0), P(kW - 1, 0), P(kW - 1, kH - 1), P(0, kH - 1), P(kW / 2, kH / 2)};
  for (const P& p : probes) {
    const P got = Apply(m, p), want = Apply(kTruth, p);
    EXPECT_NEAR(got.x, want.x, pixels) << p.x << "," << p.y;
    EXPECT_NEAR(got.y, want.y, pixels) << p.x << "," << p.y;
  }
}

int CountInliers(const Correspondence& c, const RansacModel& m, double threshold) {
  int n = 0;
  for (const Edge& e : c.edges) {
    const P p = Apply(m, c.points1[static_cast<size_t>(e.first)]);
    const P q = c.points2[static_cast<size_t>(e.second)];
    n += (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) < threshold * threshold;
  }
  return n;
}

std::vector<RansacModel> RunB(const Correspondence& c, int iterations = 500) {
  Projective2dTransformator transformator(kW, kH);
  Projective2dTransformRestrictor restrictor(kW, kH);
  restrictor.set_transformator(&transformator);
  Ransac r(BoundedRandomSampler<P, P>(static_cast<unsigned>(iterations), 4), transformator,
           Projective2dRegressor(), 0.5, 9.0, 0.0);
  r.add_sample_restrictor(Projective2dSampleRestrictor(400, 0.8));
  r.add_transform_restrictor(restrictor);
  r.load_correspondence(c);
  return r.iterate(3, 1, iterations, iterations, iterations, 1000);
}

// 60 % of the matches right (3 of every 5), 40 % wrong: the random run finds
// the transform, keeps every true match as an inlier, and a rerun gives the
// same bits.
TEST(Ransac, RecoversAHomographyFromFortyPercentOutliers) {
  const Correspondence c = Scene(60, 40, 5);
  const auto models = RunB(c);
  ASSERT_EQ(models.size(), 1u);
  ExpectMapsLikeTruth(models[0], 0.5);
  EXPECT_EQ(CountInliers(c, models[0], 3.0), 60);
  EXPECT_GT(models[0].score, 0.0);
  EXPECT_LT(models[0].score, 9.0 * 0.45);  // the outliers' truncated share and a little noise
  const auto again = RunB(c);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(std::memcmp(again[0].params, models[0].params, sizeof(models[0].params)), 0);
  EXPECT_EQ(again[0].score, models[0].score);
}

// The fixed-sample run: the template corners paired with a reference
// quadrangle in the picture, as the matcher adds them, among wrong matches.
TEST(Ransac, RecoversAHomographyFromAReferenceQuadrangle) {
  Correspondence c = Scene(30, 20, 8);
  std::vector<Edge> quad;
  const P corners[4] = {P(0, 0), P(kW - 1, 0), P(kW - 1, kH - 1), P(0, kH - 1)};
  for (const P& corner : corners) {
    c.points1.push_back(corner);
    c.points2.push_back(Apply(kTruth, corner));
    const Edge e{static_cast<int32_t>(c.points1.size() - 1),
                 static_cast<int32_t>(c.points2.size() - 1), 0.0};
    c.edges.push_back(e);
    quad.push_back(e);
  }
  Projective2dTransformator transformator(kW, kH);
  Projective2dTransformRestrictor restrictor(kW, kH);
  restrictor.set_transformator(&transformator);
  // A misplaced quadrangle too: it must lose to the right one.
  std::vector<Edge> wrong = quad;
  std::swap(wrong[1], wrong[3]);  // mirrored
  Ransac r(TrivialSampler({wrong, quad}, 4), transformator, Projective2dRegressor(), 0.5, 9.0,
           0.0);
  r.add_sample_restrictor(Projective2dSampleRestrictor(400, 0.8));
  r.add_transform_restrictor(restrictor);
  r.load_correspondence(c);
  const auto models = r.iterate(3, 1, 100, 100, 100, 1000);
  ASSERT_EQ(models.size(), 1u);
  ExpectMapsLikeTruth(models[0], 0.5);
  EXPECT_EQ(CountInliers(c, models[0], 3.0), 30 + 4);
}

// Fixed four-point samples of exact maps, each giving one hypothesis: the
// similarity threshold decides how many distinct ones come back, and a depth
// of 0 returns them unrefined.
TEST(Ransac, SelectsDistinctVariants) {
  const RansacModel shifts[3] = {Model({1, 0, 0, 0, 1, 0, 0, 0, 1}),
                                 Model({1, 0, 2, 0, 1, 0, 0, 0, 1}),
                                 Model({1, 0, 30, 0, 1, 0, 0, 0, 1})};
  // Twelve template points; picture points for the first eight follow the
  // identity, the last four are far off. Sample k maps four template points
  // by shift k.
  Correspondence c;
  std::vector<std::vector<Edge>> samples;
  const P base[4] = {P(0, 0), P(100, 0), P(100, 100), P(0, 100)};
  for (int i = 0; i < 12; ++i) {
    c.points1.push_back(P(10.0 * i, 7.0 * i * (i % 3)));
    c.points2.push_back(i < 8 ? c.points1.back() : P(1000, 1000));
    c.edges.push_back({i, i, 1});
  }
  for (int k = 0; k < 3; ++k) {
    std::vector<Edge> s;
    for (const P& b : base) {
      c.points1.push_back(b);
      c.points2.push_back(Apply(shifts[k], b));
      s.push_back({static_cast<int32_t>(c.points1.size() - 1),
                   static_cast<int32_t>(c.points2.size() - 1), 1});
    }
    samples.push_back(s);
  }
  struct Case {
    double similarity_sq;
    int results;
    std::vector<double> want_shift;  // p2 of the returned models, best first
  };
  const Case cases[] = {
      {0, 3, {0, 2, 30}},
      {0, 2, {0, 2}},
      {5, 3, {0, 30}},    // shift 2 lies 4 from shift 0: the same model
      {1e9, 3, {0}},
      {0, 0, {}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(::testing::Message() << cs.similarity_sq << " / " << cs.results);
    Ransac r(TrivialSampler(samples, 4), Projective2dTransformator(100, 100),
             Projective2dRegressor(), 0.5, 100.0, cs.similarity_sq);
    r.load_correspondence(c);
    const auto models = r.iterate(3, cs.results, 10, 10, 10, 0);
    ASSERT_EQ(models.size(), cs.want_shift.size());
    for (size_t i = 0; i < models.size(); ++i) EXPECT_NEAR(models[i].params[2], cs.want_shift[i], 1e-9);
    for (size_t i = 1; i < models.size(); ++i) EXPECT_LE(models[i - 1].score, models[i].score);
  }
}

// Each limit of the sampling loop stops it when reached: a rejected first
// sample under a limit of one ends everything; an estimation limit of one
// keeps only the first good sample; under a quality nothing reaches every
// sample is degenerate.
TEST(Ransac, SamplingStopsAtEachLimit) {
  const Correspondence c = Scene(40, 0, 2, 0.0);
  // Sample 0 fails the spread check (two coincident template points); the
  // others are good.
  Correspondence cc = c;
  cc.points1.push_back(c.points1[0]);
  cc.points2.push_back(c.points2[0]);
  const int dup = static_cast<int>(cc.points1.size() - 1);
  const std::vector<std::vector<Edge>> samples = {
      {{0, 0, 1}, {dup, dup, 1}, {1, 1, 1}, {2, 2, 1}},
      {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}},
      {{4, 4, 1}, {5, 5, 1}, {6, 6, 1}, {7, 7, 1}},
  };
  struct Case {
    const char* name;
    double min_quality;
    int max_rejected, max_degenerate, max_estimations;
    size_t want;
  };
  const Case cases[] = {
      {"one rejection allowed", 0.5, 1, 10, 10, 0},
      {"rejections go on", 0.5, 2, 10, 10, 2},
      {"one estimation", 0.5, 2, 10, 1, 1},
      {"all degenerate", 2.0, 5, 1, 10, 0},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    Ransac r(TrivialSampler(samples, 4), Projective2dTransformator(kW, kH),
             Projective2dRegressor(), cs.min_quality, 9.0, 0.0);
    r.add_sample_restrictor(Projective2dSampleRestrictor(100, 10));
    r.load_correspondence(cc);
    EXPECT_EQ(r.iterate(5, 5, cs.max_rejected, cs.max_degenerate, cs.max_estimations, 0).size(),
              cs.want);
  }
  // Nothing to sample: nothing found.
  Ransac none(TrivialSampler({}, 4), Projective2dTransformator(kW, kH), Projective2dRegressor(),
              0.5, 9.0, 0.0);
  none.load_correspondence(cc);
  EXPECT_TRUE(none.iterate(3, 1, 10, 10, 10, 10).empty());
}

// A seed from a noisy four-point sample is improved by least squares over its
// inliers: refined, its score is strictly below the unrefined one.
TEST(Ransac, RefinementReplacesSeedsByBetterDescendants) {
  Correspondence c = Scene(50, 0, 4, 1.0);
  const std::vector<std::vector<Edge>> one = {{c.edges[0], c.edges[1], c.edges[2], c.edges[5]}};
  auto run = [&](int depth) {
    Ransac r(TrivialSampler(one, 4), Projective2dTransformator(kW, kH), Projective2dRegressor(),
             0.5, 9.0, 0.0);
    r.load_correspondence(c);
    auto models = r.iterate(1, 1, 10, 10, 10, depth);
    EXPECT_EQ(models.size(), 1u);
    return models.empty() ? RansacModel{} : models[0];
  };
  const RansacModel seed = run(0), once = run(1), full = run(1000);
  EXPECT_LT(once.score, seed.score);
  EXPECT_LE(full.score, once.score);
  // Refinement ends where no strict improvement is left: one more step
  // from the end gives nothing better.
  std::vector<PointPair> inliers;
  for (const Edge& e : c.edges) {
    const P p = Apply(full, c.points1[static_cast<size_t>(e.first)]);
    const P q = c.points2[static_cast<size_t>(e.second)];
    if ((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) <= 9.0)
      inliers.push_back({c.points1[static_cast<size_t>(e.first)], q});
  }
  const RansacModel next = Projective2dRegressor().least_squares_estimation(inliers)[0];
  double sum = 0;
  for (const Edge& e : c.edges) {
    const P p = Apply(next, c.points1[static_cast<size_t>(e.first)]);
    const P q = c.points2[static_cast<size_t>(e.second)];
    sum += std::min(9.0, (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y));
  }
  EXPECT_GE(sum / static_cast<double>(c.edges.size()), full.score);
}

// A regressor whose single model keeps only two inliers: the refinement has
// too few pairs to estimate from, so the hypothesis is final instead of the
// estimator's error escaping the whole run.
class TwoInlierRegressor : public Regressor<Projective2dTransformator> {
 public:
  std::unique_ptr<Regressor> clone() const override {
    return std::make_unique<TwoInlierRegressor>();
  }
  double sample_quality(const Sample&) const override { return 1.0; }
  std::vector<RansacModel> least_squares_estimation(const Sample& s) const override {
    if (s.size() < 4) throw std::invalid_argument("too few pairs");
    return {Model({1, 0, 0, 0, 1, 0, 0, 0, 1})};
  }
  int required_correspondences_count() const override { return 4; }
};

TEST(Ransac, TooFewInliersEndRefinementInsteadOfFailing) {
  Correspondence c = Diagonal(6);
  for (size_t i = 2; i < 6; ++i) c.points2[i] = P(500, 500);  // only edges 0 and 1 fit
  Ransac r(ExhaustiveSampler<P, P>(4), Projective2dTransformator(10, 10), TwoInlierRegressor(),
           0.5, 1.0, 0.0);
  r.load_correspondence(c);
  std::vector<RansacModel> models;
  ASSERT_NO_THROW(models = r.iterate(1, 1, 100, 100, 100, 1000));
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].params[0], 1.0);
  EXPECT_DOUBLE_EQ(models[0].score, 4.0 / 6.0);  // four outliers at the threshold 1
}

}  // namespace
