// The projective parts of the RANSAC framework and the estimation loop.
#include "matching/ransac.h"

#include <cmath>
#include <deque>
#include <utility>

#include <Eigen/Cholesky>
#include <Eigen/Core>

namespace vl {
namespace matcher {
namespace {

using Point = vl::pnt2<double>;

// A 3 x 3 matrix, row by row.
struct Mat3 {
  // Row-major: entry (r, c) is m[r * 3 + c], the same order as RansacModel::params.
  double m[9];
};

// Threshold for projective denominators, determinants and the relative flatness of corner
// triangles.
constexpr double kEpsilon = 1e-8;
// An unmappable point placed at (1e8, 1e8) gets a squared residual around 1e16, so it lands far
// beyond any pixel-scale threshold and counts as an outlier.
constexpr double kUnmapped = 1e8;         // where an unmappable point is taken to lie
// Returned by distance when the first model cannot be inverted, so such a model counts as
// dissimilar unless similarity_sq_ exceeds 1e10.
constexpr double kSingularDistance = 1e10;

double Cross(const Point& a, const Point& b) { return a.x * b.y - a.y * b.x; }
double SquaredNorm(const Point& a) { return a.x * a.x + a.y * a.y; }

Mat3 Multiply(const Mat3& a, const Mat3& b) {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r.m[i * 3 + j] = a.m[i * 3] * b.m[j] + a.m[i * 3 + 1] * b.m[3 + j] + a.m[i * 3 + 2] * b.m[6 + j];
  return r;
}

double Determinant(const Mat3& a) {
  const double* m = a.m;
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// The inverse by cofactors; the caller has checked the determinant.
Mat3 Inverse(const Mat3& a, double det) {
  const double* m = a.m;
  Mat3 r;
  r.m[0] = (m[4] * m[8] - m[5] * m[7]) / det;
  r.m[1] = (m[2] * m[7] - m[1] * m[8]) / det;
  r.m[2] = (m[1] * m[5] - m[2] * m[4]) / det;
  r.m[3] = (m[5] * m[6] - m[3] * m[8]) / det;
  r.m[4] = (m[0] * m[8] - m[2] * m[6]) / det;
  r.m[5] = (m[2] * m[3] - m[0] * m[5]) / det;
  r.m[6] = (m[3] * m[7] - m[4] * m[6]) / det;
  r.m[7] = (m[1] * m[6] - m[0] * m[7]) / det;
  r.m[8] = (m[0] * m[4] - m[1] * m[3]) / det;
  return r;
}

Mat3 ToMat3(const RansacModel& model) {
  Mat3 r;
  for (int i = 0; i < 9; ++i) r.m[i] = model.params[i];
  return r;
}

// Maps a point by a matrix; false when the denominator is below 1e-8 in
// magnitude (the output then stays as it was).
bool MapPoint(const double* p, const Point& in, Point& out) {
  // c is the homogeneous third coordinate; it is 1 for models whose last row is 0, 0, 1.
  const double c = p[6] * in.x + p[7] * in.y + p[8];
  if (std::fabs(c) < kEpsilon) return false;
  out = Point((p[0] * in.x + p[1] * in.y + p[2]) / c, (p[3] * in.x + p[4] * in.y + p[5]) / c);
  return true;
}

// The map S that sends the unit square's corners (0, 0), (1, 0), (1, 1),
// (0, 1) to p[0..3]. False when a corner triangle is too flat for it.
bool SquareMap(const Point* p, Mat3& s) {
  // Each corner with its two neighbours must span a triangle: twice its signed area is compared
  // with the squared length of the side joining the neighbours, so the test scales with the quad.
  // For the unit square at k = 1, area2 = Cross((1,0),(1,1)) = 1 against 2e-8.
  for (int k = 0; k < 4; ++k) {
    const Point& prev = p[(k + 3) % 4];
    const Point& next = p[(k + 1) % 4];
    const double area2 = Cross(p[k] - prev, next - prev);
    if (std::fabs(area2) < kEpsilon * SquaredNorm(next - prev)) return false;
  }
  const double x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y;
  const double x2 = p[2].x, y2 = p[2].y, x3 = p[3].x, y3 = p[3].y;
  const double r = (y2 - y3) * (x2 - x1) - (x2 - x3) * (y2 - y1);
  // Four coincident points pass the flatness test (0 < 0 fails) but leave
  // nothing to divide by.
  if (r == 0.0) return false;
  // g and h are the projective terms of the square-to-quad map. For p the unit square itself, r =
  // -1, g = h = 0 and S comes out as the identity.
  const double g = ((x2 - x0) * (y2 - y3) - (y2 - y0) * (x2 - x3)) / r - 1;
  const double h = ((y2 - y0) * (x2 - x1) - (x2 - x0) * (y2 - y1)) / r - 1;
  s = Mat3{{(g + 1) * x1 - x0, (h + 1) * x3 - x0, x0,  //
            (g + 1) * y1 - y0, (h + 1) * y3 - y0, y0,  //
            g, h, 1}};
  return true;
}

// The caller passes exactly four pairs. H = S_to * inverse(S_from) carries each from corner to the
// unit square corner and on to its to corner, then is scaled so params[8] is 1. An empty list
// means the sample gives no model.
std::vector<RansacModel> FourPointSolution(const std::vector<PointPair>& sample) {
  Point from[4], to[4];
  for (int i = 0; i < 4; ++i) {
    from[i] = sample[static_cast<size_t>(i)].from;
    to[i] = sample[static_cast<size_t>(i)].to;
  }
  Mat3 s_from, s_to;
  if (!SquareMap(from, s_from) || !SquareMap(to, s_to)) return {};
  const double det = Determinant(s_from);
  if (std::fabs(det) < kEpsilon) return {};
  const Mat3 h = Multiply(s_to, Inverse(s_from, det));
  // A zero last coefficient cannot be scaled to 1 (it would give infinities
  // and NaN); such a map sends the template origin to infinity anyway.
  if (h.m[8] == 0.0) return {};
  RansacModel model;
  for (int i = 0; i < 9; ++i) model.params[i] = h.m[i] / h.m[8];
  return {model};
}

// Least squares with the last coefficient fixed to 1: each pair adds two rows a of the linear
// system, u = a . p and v = a . p, accumulated into the 8 x 8 normal equations and solved by
// Cholesky (LLT).
RansacModel LeastSquaresSolution(const std::vector<PointPair>& sample) {
  using Mat8 = Eigen::Matrix<double, 8, 8>;
  using Vec8 = Eigen::Matrix<double, 8, 1>;
  Mat8 normal = Mat8::Zero();
  Vec8 rhs = Vec8::Zero();
  for (const PointPair& pair : sample) {
    const double x = pair.from.x, y = pair.from.y, u = pair.to.x, v = pair.to.y;
    Vec8 a;
    a << x, y, 1, 0, 0, 0, -x * u, -y * u;
    normal.noalias() += a * a.transpose();
    rhs.noalias() += a * u;
    a << 0, 0, 0, x, y, 1, -x * v, -y * v;
    normal.noalias() += a * a.transpose();
    rhs.noalias() += a * v;
  }
  const Vec8 p = normal.llt().solve(rhs);
  RansacModel model;
  for (int i = 0; i < 8; ++i) model.params[i] = p[i];
  model.params[8] = 1.0;
  return model;
}

// Corners at the last pixel's coordinates: a 100 x 50 template gives (0, 0), (99, 0), (99, 49),
// (0, 49).
void TemplateCorners(int width, int height, Point* corners) {
  const double w = static_cast<double>(width) - 1, h = static_cast<double>(height) - 1;
  corners[0] = Point(0, 0);
  corners[1] = Point(w, 0);
  corners[2] = Point(w, h);
  corners[3] = Point(0, h);
}

}  // namespace

// ---------------------------------------------------------------------------

TrivialSampler::TrivialSampler(std::vector<std::vector<Edge>> samples, int sample_size)
    : RansacSampler(sample_size), samples_(std::move(samples)) {}

// The clone copies the fixed sample lists but not the loaded correspondence or position; load sets
// those.
std::unique_ptr<RansacSampler<Point, Point>> TrivialSampler::clone() const {
  return std::make_unique<TrivialSampler>(samples_, sample_size_);
}

void TrivialSampler::load(const Correspondence& correspondence) {
  const size_t n1 = correspondence.points1.size(), n2 = correspondence.points2.size();
  // Every edge of every sample is checked against both point lists before anything changes, so a
  // throw leaves the earlier correspondence and position.
  for (const auto& sample : samples_)
    for (const Edge& e : sample)
      if (e.first < 0 || static_cast<size_t>(e.first) >= n1 || e.second < 0 ||
          static_cast<size_t>(e.second) >= n2)
        throw std::invalid_argument(
            "TrivialSampler::load: invalid number of points (non-existent references in "
            "ref_quads)");
  correspondence_ = correspondence;
  // Loading restarts from the first fixed sample.
  given_ = 0;
}

bool TrivialSampler::generate_next_sample(std::vector<PointPair>& sample,
                                          int required_sample_size) {
  // The fixed samples are handed out once each, in order; false after the last.
  if (given_ >= samples_.size()) return false;
  const std::vector<Edge>& next = samples_[given_];
  // Checked before sample is cleared, so a throw leaves sample and the position unchanged.
  if (required_sample_size != sample_size_ ||
      static_cast<size_t>(required_sample_size) != next.size())
    throw std::invalid_argument(
        "TrivialSampler::generate_next_sample: invalid required_sample_size passed");
  sample.clear();
  for (const Edge& e : next) sample.push_back(detail::ResolveEdge(correspondence_, e));
  ++given_;
  return true;
}

// ---------------------------------------------------------------------------

Projective2dTransformator::Projective2dTransformator(int width, int height)
    : width_(width), height_(height) {
  TemplateCorners(width, height, corners_);
}

std::unique_ptr<Transformator<Point, Point, 9>> Projective2dTransformator::clone() const {
  return std::make_unique<Projective2dTransformator>(width_, height_);
}

int Projective2dTransformator::transform_point(Point& out, const Point& in,
                                               const RansacModel& model) const {
  // 0 on success, -1 when the point maps to infinity (out is then untouched).
  return MapPoint(model.params, in, out) ? 0 : -1;
}

double Projective2dTransformator::residual(const Point& first, const Point& second,
                                           const RansacModel& model) const {
  Point mapped(kUnmapped, kUnmapped);
  transform_point(mapped, first, model);
  return SquaredNorm(mapped - second);
}

// How far b strays from a: inverse(a) * b is applied to the four template corners and the largest
// squared displacement is returned, 0 for equal models. A corner that cannot be mapped stays at
// (0, 0), so it counts its own squared distance from the origin. Only a's determinant is checked,
// so distance(a, b) and distance(b, a) can differ.
double Projective2dTransformator::distance(const RansacModel& a, const RansacModel& b) const {
  const Mat3 ma = ToMat3(a);
  const double det = Determinant(ma);
  if (std::fabs(det) < kEpsilon) return kSingularDistance;
  const Mat3 m = Multiply(Inverse(ma, det), ToMat3(b));
  double largest = 0.0;
  for (const Point& corner : corners_) {
    Point mapped(0, 0);
    MapPoint(m.m, corner, mapped);
    largest = std::max(largest, SquaredNorm(mapped - corner));
  }
  return largest;
}

// ---------------------------------------------------------------------------

std::unique_ptr<Regressor<Projective2dTransformator>> Projective2dRegressor::clone() const {
  return std::make_unique<Projective2dRegressor>();
}

double Projective2dRegressor::sample_quality(const std::vector<PointPair>& sample) const {
  // Quality is 1 or 0: any min_sample_quality in (0, 1] only rejects samples shorter than
  // required.
  return sample.size() >= static_cast<size_t>(required_correspondences_count()) ? 1.0 : 0.0;
}

std::vector<RansacModel> Projective2dRegressor::least_squares_estimation(
    const std::vector<PointPair>& sample) const {
  if (sample.size() < static_cast<size_t>(required_correspondences_count()))
    throw std::invalid_argument(
        "Projective2dRegressor::least_squares_estimation: edges size less than required "
        "correspondences count");
  // Exactly four pairs take the closed-form route, which may return no model; more pairs take
  // least squares.
  if (sample.size() == 4) return FourPointSolution(sample);
  return {LeastSquaresSolution(sample)};
}

// ---------------------------------------------------------------------------

Projective2dSampleRestrictor::Projective2dSampleRestrictor(double min_dist, double max_diff)
    : min_dist_(min_dist), max_diff_(max_diff) {}

std::unique_ptr<SampleRestrictor<Point, Point>> Projective2dSampleRestrictor::clone() const {
  return std::make_unique<Projective2dSampleRestrictor>(min_dist_, max_diff_);
}

bool Projective2dSampleRestrictor::check(const std::vector<PointPair>& sample) const {
  if (sample.size() != 4) return false;
  static const int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  double ratio[6];
  double mean = 0.0;
  for (int k = 0; k < 6; ++k) {
    const PointPair& a = sample[static_cast<size_t>(kPairs[k][0])];
    const PointPair& b = sample[static_cast<size_t>(kPairs[k][1])];
    const double d = SquaredNorm(a.from - b.from);
    if (d < min_dist_) return false;
    ratio[k] = SquaredNorm(a.to - b.to) / d;
    mean += ratio[k];
  }
  mean /= 6;
  for (double r : ratio)
    if (std::fabs(r / mean - 1) > max_diff_) return false;
  return true;
}

// ---------------------------------------------------------------------------

Projective2dTransformRestrictor::Projective2dTransformRestrictor(int width, int height)
    : width_(width), height_(height) {
  TemplateCorners(width, height, corners_);
}

std::unique_ptr<TransformRestrictor<Projective2dTransformator>>
Projective2dTransformRestrictor::clone() const {
  return std::make_unique<Projective2dTransformRestrictor>(width_, height_);
}

// Needs the transformator set by add_transform_restrictor; without it every model is refused.
bool Projective2dTransformRestrictor::check(const RansacModel& model) const {
  if (!transformator_) return false;
  Point q[4];
  for (int i = 0; i < 4; ++i)
    if (transformator_->transform_point(q[i], corners_[i], model) != 0) return false;
  // The mapped diagonals q0-q2 and q1-q3 must cross positively; s and t are where they meet along
  // each, so both in [0, 1] means a convex quad with the template's orientation. The identity
  // gives f = 2 * w * h (w, h the last column and row) and s = t = 0.5; a mirror image gives
  // negative f.
  const double f = Cross(q[2] - q[0], q[3] - q[1]);
  // Written so that NaN coordinates fail every test.
  if (!(f >= kEpsilon)) return false;
  const double s = Cross(q[1] - q[0], q[3] - q[1]) / f;
  const double t = Cross(q[1] - q[0], q[2] - q[0]) / f;
  return s >= 0 && s <= 1 && t >= 0 && t <= 1;
}

// ---------------------------------------------------------------------------

Ransac::Ransac(const RansacSampler<Point, Point>& sampler,
               const Transformator<Point, Point, 9>& transformator,
               const Regressor<Projective2dTransformator>& regressor, double min_sample_quality,
               double threshold_sq, double similarity_sq)
    : sampler_(sampler.clone()),
      transformator_(transformator.clone()),
      regressor_(regressor.clone()),
      min_sample_quality_(min_sample_quality),
      threshold_sq_(threshold_sq),
      similarity_sq_(similarity_sq) {}

void Ransac::add_sample_restrictor(const SampleRestrictor<Point, Point>& restrictor) {
  sample_restrictors_.push_back(restrictor.clone());
}

void Ransac::add_transform_restrictor(
    const TransformRestrictor<Projective2dTransformator>& restrictor) {
  auto copy = restrictor.clone();
  // The copy maps corners with this Ransac's own transformator clone, a pointer that stays valid
  // as long as this object.
  copy->set_transformator(transformator_.get());
  transform_restrictors_.push_back(std::move(copy));
}

void Ransac::load_correspondence(const Correspondence& correspondence) {
  if (correspondence.edges.empty())
    throw std::runtime_error(
        "Ransac::load_correspondence: empty                               correspondence");
  std::vector<PointPair> pairs;
  pairs.reserve(correspondence.edges.size());
  for (const Edge& e : correspondence.edges)
    pairs.push_back(detail::ResolveEdge(correspondence, e));
  // pairs_ is replaced before the sampler loads, so a sampler throw leaves the new pairs beside
  // the sampler's earlier state.
  pairs_ = std::move(pairs);
  sampler_->load(correspondence);
}

// Every restrictor must accept; with none, every sample passes.
bool Ransac::check_sample(const std::vector<PointPair>& sample) const {
  for (const auto& r : sample_restrictors_)
    if (!r->check(sample)) return false;
  return true;
}

bool Ransac::check_transform(const RansacModel& model) const {
  for (const auto& r : transform_restrictors_)
    if (!r->check(model)) return false;
  return true;
}

// The mean squared residual with each residual capped at threshold_sq_; lower is better. With
// threshold 4 and residuals 1, 9 and NaN the sum is 1 + 4 + 4 and the score 3. Residuals are
// appended, not cleared, in pair order.
double Ransac::score(const RansacModel& model, std::vector<double>* residuals) const {
  double sum = 0.0;
  for (const PointPair& pair : pairs_) {
    const double r = transformator_->residual(pair.from, pair.to, model);
    if (residuals) residuals->push_back(r);
    // Truncated at the threshold; written so that a NaN residual (from a
    // model with NaN coefficients) counts as an outlier instead of turning
    // the score into NaN, which would break the ordering of hypotheses.
    sum += r < threshold_sq_ ? r : threshold_sq_;
  }
  return pairs_.empty() ? 0.0 : sum / static_cast<double>(pairs_.size());
}

RansacHypothesis Ransac::evaluate(const RansacModel& model) const {
  RansacHypothesis h;
  h.model = model;
  h.residuals.reserve(pairs_.size());
  h.model.score = score(model, &h.residuals);
  return h;
}

std::vector<PointPair> Ransac::find_inliers(const RansacHypothesis& hypothesis) const {
  std::vector<PointPair> inliers;
  // An inlier's residual is at most threshold_sq_; NaN residuals fail the comparison. Indices line
  // up because evaluate records residuals in pairs_ order.
  for (size_t i = 0; i < pairs_.size() && i < hypothesis.residuals.size(); ++i)
    if (hypothesis.residuals[i] <= threshold_sq_) inliers.push_back(pairs_[i]);
  return inliers;
}

std::vector<size_t> Ransac::select_variants(const std::vector<RansacModel>& sorted,
                                            int n) const {
  std::vector<size_t> taken;
  // Greedy over the given order, best first: a model is kept when its distance to every model
  // already kept is at least similarity_sq_, up to n indices; n <= 0 yields none.
  for (size_t i = 0; i < sorted.size() && taken.size() < static_cast<size_t>(std::max(n, 0));
       ++i) {
    bool distinct = true;
    for (size_t t : taken)
      if (transformator_->distance(sorted[i], sorted[t]) < similarity_sq_) {
        distinct = false;
        break;
      }
    if (distinct) taken.push_back(i);
  }
  return taken;
}

std::vector<RansacModel> Ransac::iterate(int seeds, int results, int max_rejected,
                                         int max_degenerate, int max_estimations,
                                         int max_depth) {
  const int required = regressor_->required_correspondences_count();
  // Both sides must agree on the sample size before any sampling.
  if (sampler_->sample_size() != required)
    throw std::invalid_argument("Ransac::iterate: sample size mismatch");
  if (pairs_.empty()) return {};

  // The sampled hypotheses are kept as scored models: their residuals are
  // needed only for the few seeds, which evaluate them again (with the same
  // result) instead of every hypothesis holding a list per pair.
  std::vector<RansacModel> hypotheses;
  std::vector<PointPair> sample;
  // The counters are cumulative, not consecutive: with max_rejected 3 the third rejected sample
  // overall ends sampling. estimations counts every sample sent to the regressor, even one
  // yielding no accepted model.
  int rejected = 0, degenerate = 0, estimations = 0;
  while (sampler_->generate_next_sample(sample, required)) {
    if (!check_sample(sample)) {
      if (++rejected >= max_rejected) break;
      continue;
    }
    if (regressor_->sample_quality(sample) < min_sample_quality_) {
      if (++degenerate >= max_degenerate) break;
      continue;
    }
    // Models the transform restrictors refuse are dropped without counting against any limit.
    for (RansacModel model : regressor_->least_squares_estimation(sample)) {
      if (!check_transform(model)) continue;
      model.score = score(model, nullptr);
      hypotheses.push_back(model);
    }
    if (++estimations >= max_estimations) break;
  }

  // Stable, so equal scores keep generation order, which also decides ties in select_variants.
  std::stable_sort(hypotheses.begin(), hypotheses.end(),
                   [](const RansacModel& a, const RansacModel& b) { return a.score < b.score; });

  // Refinement, breadth first: a hypothesis is final when it is deep enough,
  // when too few inliers are left to estimate from, or when no estimate from
  // its inliers scores strictly better.
  std::deque<std::pair<int, RansacHypothesis>> queue;
  // Seeds are the best mutually distinct hypotheses, evaluated again to get their residuals.
  for (size_t i : select_variants(hypotheses, seeds))
    queue.emplace_back(0, evaluate(hypotheses[i]));
  std::vector<RansacModel> finals;
  while (!queue.empty()) {
    std::pair<int, RansacHypothesis> entry = std::move(queue.front());
    queue.pop_front();
    const int depth = entry.first;
    RansacHypothesis& parent = entry.second;
    // With max_depth 0 the seeds are final as they were sampled.
    if (depth >= max_depth) {
      finals.push_back(parent.model);
      continue;
    }
    const std::vector<PointPair> inliers = find_inliers(parent);
    bool improved = false;
    // Exactly four inliers refine through the four-point solution, more through least squares.
    if (inliers.size() >= static_cast<size_t>(std::max(required, 0))) {
      for (const RansacModel& model : regressor_->least_squares_estimation(inliers)) {
        if (!check_transform(model)) continue;
        RansacHypothesis child = evaluate(model);
        // Every strictly better child is queued one level deeper, so a parent may branch into
        // several; an improved parent itself is not final.
        if (child.model.score < parent.model.score) {
          queue.emplace_back(depth + 1, std::move(child));
          improved = true;
        }
      }
    }
    if (!improved) finals.push_back(parent.model);
  }

  std::stable_sort(finals.begin(), finals.end(),
                   [](const RansacModel& a, const RansacModel& b) { return a.score < b.score; });
  std::vector<RansacModel> models;
  // Finals are sorted and thinned by the same similarity rule to at most results models.
  for (size_t i : select_variants(finals, results)) models.push_back(finals[i]);
  return models;
}

}  // namespace matcher
}  // namespace vl
