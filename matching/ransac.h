// A small RANSAC framework that estimates a plane transform from point
// correspondences polluted by wrong matches. Its parts are exchangeable:
// samplers draw samples of point pairs, a regressor estimates models from a
// sample, restrictors veto samples and models, and a transformator maps
// points and measures models. Ransac scores hypotheses by their mean
// truncated squared residual, keeps distinct seeds apart by a similarity
// threshold and refines each seed by least squares on its inliers while the
// score improves.
//
// The program instantiates it once, for 2-D projective transforms with nine
// coefficients from template points (first) to picture points (second).
// Every object handed to a Ransac or to a restrictor is cloned and the clone
// owned; nothing is shared between two Ransac objects, and each belongs to
// the thread that made it. Errors are exceptions; no step catches any.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/geo/geometry.h"

namespace vl {
namespace matcher {

// One candidate match: indices into Correspondence::points1 and points2,
// and the random sampler's weight.
struct Edge {
  int32_t first = 0;
  int32_t second = 0;
  double weight = 0.0;
};

// Two point sets and the candidate matches between them.
struct Correspondence {
  std::vector<vl::pnt2<double>> points1;
  std::vector<vl::pnt2<double>> points2;
  std::vector<Edge> edges;
};

// An edge resolved to its two points.
struct PointPair {
  vl::pnt2<double> from;
  vl::pnt2<double> to;
};

// A projective transform, coefficients of the 3 x 3 matrix row by row:
// x' = (p0 x + p1 y + p2) / (p6 x + p7 y + p8),
// y' = (p3 x + p4 y + p5) / (p6 x + p7 y + p8).
// score: the mean truncated squared residual once evaluated, 0 straight from
// an estimator.
struct RansacModel {
  double params[9] = {};
  double score = 0.0;
};

// An evaluated model: one squared residual per point pair of the loaded
// correspondence, in pair order.
struct RansacHypothesis {
  RansacModel model;
  std::vector<double> residuals;
};

namespace detail {

// The points of an edge; std::invalid_argument when it names a point that
// does not exist, rather than reading outside the lists.
inline PointPair ResolveEdge(const Correspondence& c, const Edge& e) {
  if (e.first < 0 || static_cast<size_t>(e.first) >= c.points1.size() || e.second < 0 ||
      static_cast<size_t>(e.second) >= c.points2.size())
    throw std::invalid_argument("Ransac: an edge refers to a point that does not exist");
  return {c.points1[static_cast<size_t>(e.first)], c.points2[static_cast<size_t>(e.second)]};
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Samplers. generate_next_sample replaces the sample list with the pairs of
// the next sample's edges, in order, and answers false when no sample is
// left; a required size other than the sampler's own is refused with
// std::invalid_argument.

template <typename P1, typename P2>
class RansacSampler {
 public:
  // std::invalid_argument for a negative size.
  explicit RansacSampler(int sample_size) : sample_size_(sample_size) {
    if (sample_size < 0) throw std::invalid_argument("RansacSampler: negative sample size");
  }
  virtual ~RansacSampler() = default;
  // A new, unloaded sampler with the same settings.
  virtual std::unique_ptr<RansacSampler> clone() const = 0;
  virtual void load(const Correspondence& correspondence) = 0;
  virtual bool generate_next_sample(std::vector<PointPair>& sample, int required_sample_size) = 0;

  int sample_size() const { return sample_size_; }

 protected:
  int sample_size_;
};

// Every combination of sample_size_ edges, in lexicographic order of their
// indices, once; then nothing.
template <typename P1, typename P2>
class ExhaustiveSampler : public RansacSampler<P1, P2> {
 public:
  explicit ExhaustiveSampler(int sample_size) : RansacSampler<P1, P2>(sample_size) {}

  std::unique_ptr<RansacSampler<P1, P2>> clone() const override {
    return std::make_unique<ExhaustiveSampler>(this->sample_size_);
  }

  // std::runtime_error when there are fewer edges than the sample size.
  void load(const Correspondence& correspondence) override {
    if (correspondence.edges.size() < static_cast<size_t>(this->sample_size_))
      throw std::runtime_error("RandomSampler::load: correspondence size is less than sample size");
    correspondence_ = correspondence;
    combination_.clear();
    given_ = 0;
  }

  bool generate_next_sample(std::vector<PointPair>& sample, int required_sample_size) override {
    if (required_sample_size != this->sample_size_)
      throw std::invalid_argument(
          "ExhaustiveSampler::generate_next_sample: invalid required_sample_size passed");
    const size_t n = static_cast<size_t>(this->sample_size_);
    const size_t total = correspondence_.edges.size();
    if (total < n) return false;  // not loaded
    if (given_ == 0) {
      combination_.resize(n);
      for (size_t i = 0; i < n; ++i) combination_[i] = i;
    } else {
      // The rightmost position that can still move up, then its followers
      // right behind it.
      size_t i = n;
      while (i > 0 && combination_[i - 1] >= total - n + (i - 1)) --i;
      if (i == 0) return false;
      ++combination_[i - 1];
      for (size_t j = i; j < n; ++j) combination_[j] = combination_[j - 1] + 1;
    }
    ++given_;
    sample.clear();
    for (size_t index : combination_)
      sample.push_back(detail::ResolveEdge(correspondence_, correspondence_.edges[index]));
    return true;
  }

 private:
  Correspondence correspondence_;
  std::vector<size_t> combination_;
  uint64_t given_ = 0;
};

// Edges drawn with replacement, in proportion to their weights (a negative
// or NaN weight counts as 0). Every load reseeds the generator with 12345,
// so the same correspondence gives the same samples. It never runs out.
template <typename P1, typename P2>
class RandomSampler : public RansacSampler<P1, P2> {
 public:
  explicit RandomSampler(int sample_size) : RansacSampler<P1, P2>(sample_size) {}

  std::unique_ptr<RansacSampler<P1, P2>> clone() const override {
    return std::make_unique<RandomSampler>(this->sample_size_);
  }

  // std::runtime_error for an empty edge list.
  void load(const Correspondence& correspondence) override {
    if (correspondence.edges.empty())
      throw std::runtime_error("RandomSampler::load: empty correspondence");
    correspondence_ = correspondence;
    engine_.seed(kLoadSeed);
    cumulative_.resize(correspondence.edges.size());
    double sum = 0.0;
    for (size_t i = 0; i < cumulative_.size(); ++i) {
      const double w = correspondence.edges[i].weight;
      // Kept non-negative, so the sums never fall and the draw's bounds stay
      // in order.
      sum += w > 0.0 ? w : 0.0;
      cumulative_[i] = sum;
    }
    draw_.param(std::uniform_real_distribution<double>::param_type(0.0, sum));
    indices_.resize(static_cast<size_t>(this->sample_size_));
  }

  bool generate_next_sample(std::vector<PointPair>& sample, int required_sample_size) override {
    if (required_sample_size != this->sample_size_)
      throw std::invalid_argument(
          "RandomSampler::generate_next_sample: invalid required_sample_size passed");
    if (cumulative_.empty()) return false;  // not loaded
    for (size_t& index : indices_) {
      const double u = draw_(engine_);
      const auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), u);
      index = it == cumulative_.end() ? cumulative_.size() - 1
                                      : static_cast<size_t>(it - cumulative_.begin());
    }
    sample.clear();
    for (size_t index : indices_)
      sample.push_back(detail::ResolveEdge(correspondence_, correspondence_.edges[index]));
    return true;
  }

  static constexpr uint64_t kLoadSeed = 12345;

 private:
  Correspondence correspondence_;
  std::vector<double> cumulative_;
  std::mt19937_64 engine_;  // seeded 5489 when made
  std::uniform_real_distribution<double> draw_{0.0, 1.0};
  std::vector<size_t> indices_;
};

// At most bound_ samples over the sampler's whole life (load does not reset
// the count): every combination, in order, when there are no more than
// bound_ of them, otherwise random draws.
template <typename P1, typename P2>
class BoundedRandomSampler : public RansacSampler<P1, P2> {
 public:
  BoundedRandomSampler(unsigned bound, int sample_size)
      : RansacSampler<P1, P2>(sample_size),
        bound_(bound),
        exhaustive_(sample_size),
        random_(sample_size) {}

  std::unique_ptr<RansacSampler<P1, P2>> clone() const override {
    return std::make_unique<BoundedRandomSampler>(bound_, this->sample_size_);
  }

  // std::runtime_error when there are fewer edges than the sample size.
  void load(const Correspondence& correspondence) override {
    const size_t n = static_cast<size_t>(this->sample_size_);
    const size_t total = correspondence.edges.size();
    if (total < n)
      throw std::runtime_error(
          "BoundedRandomSampler::load: correspondence size is less than sample size");
    correspondence_ = correspondence;
    double combinations = 1.0;  // the binomial coefficient, in doubles
    for (size_t i = 0; i < n; ++i)
      combinations *= static_cast<double>(total - i) / static_cast<double>(i + 1);
    use_exhaustive_ = static_cast<double>(bound_) >= combinations;
    if (use_exhaustive_)
      exhaustive_.load(correspondence);
    else
      random_.load(correspondence);
  }

  bool generate_next_sample(std::vector<PointPair>& sample, int required_sample_size) override {
    if (required_sample_size != this->sample_size_)
      throw std::invalid_argument(
          "Projective2dSampler::generate_next_sample: invalid required_sample_size passed");
    if (given_ >= bound_) return false;
    ++given_;
    return use_exhaustive_ ? exhaustive_.generate_next_sample(sample, required_sample_size)
                           : random_.generate_next_sample(sample, required_sample_size);
  }

 private:
  unsigned bound_;
  Correspondence correspondence_;
  unsigned given_ = 0;
  bool use_exhaustive_ = false;
  ExhaustiveSampler<P1, P2> exhaustive_;
  RandomSampler<P1, P2> random_;
};

// A fixed list of samples, each a list of edges, given once each in order.
class TrivialSampler : public RansacSampler<vl::pnt2<double>, vl::pnt2<double>> {
 public:
  TrivialSampler(std::vector<std::vector<Edge>> samples, int sample_size);

  std::unique_ptr<RansacSampler> clone() const override;
  // std::invalid_argument when an edge of a fixed sample names a point the
  // correspondence does not have.
  void load(const Correspondence& correspondence) override;
  // The size is checked only when a sample is left: it must equal both the
  // sampler's size and the next fixed sample's length.
  bool generate_next_sample(std::vector<PointPair>& sample, int required_sample_size) override;

 private:
  std::vector<std::vector<Edge>> samples_;
  Correspondence correspondence_;
  size_t given_ = 0;
};

// ---------------------------------------------------------------------------
// Transformators, regressors and restrictors.

template <typename P1, typename P2, int N>
class Transformator {
 public:
  static_assert(N <= 9, "a RansacModel holds nine coefficients");
  virtual std::unique_ptr<Transformator> clone() const = 0;
  virtual ~Transformator() = default;
  // How far apart the two models place the template, in squared template
  // pixels.
  virtual double distance(const RansacModel& a, const RansacModel& b) const = 0;
  // The squared distance between the mapped first point and the second.
  virtual double residual(const P1& first, const P2& second, const RansacModel& model) const = 0;
  // 0 with `out` set, or a negative status with `out` untouched.
  virtual int transform_point(P2& out, const P1& in, const RansacModel& model) const = 0;
};

template <typename TransformatorFamily>
class Regressor {
 public:
  virtual ~Regressor() = default;
  virtual std::unique_ptr<Regressor> clone() const = 0;
  virtual double sample_quality(const std::vector<PointPair>& sample) const = 0;
  virtual std::vector<RansacModel> least_squares_estimation(
      const std::vector<PointPair>& sample) const = 0;
  virtual int required_correspondences_count() const = 0;
};

template <typename P1, typename P2>
class SampleRestrictor {
 public:
  virtual ~SampleRestrictor() = default;
  virtual std::unique_ptr<SampleRestrictor> clone() const = 0;
  virtual bool check(const std::vector<PointPair>& sample) const = 0;
};

template <typename TransformatorFamily>
class TransformRestrictor {
 public:
  using PointTransformator = Transformator<vl::pnt2<double>, vl::pnt2<double>, 9>;

  virtual ~TransformRestrictor() = default;
  // A copy of the settings without a transformator.
  virtual std::unique_ptr<TransformRestrictor> clone() const = 0;
  // Whether the model is acceptable; false while no transformator is set.
  virtual bool check(const RansacModel& model) const = 0;

  // Replaces the restrictor's transformator with a clone of `transformator`;
  // std::runtime_error for null.
  void set_transformator(const PointTransformator* transformator) {
    if (!transformator)
      throw std::runtime_error("TransformRestrictor::set_transformator: null transformator");
    transformator_ = transformator->clone();
  }

 protected:
  std::unique_ptr<PointTransformator> transformator_;
};

// Maps by the projective formula of RansacModel; measures between models
// over the four corners (0, 0), (W - 1, 0), (W - 1, H - 1), (0, H - 1) of a
// W x H template.
class Projective2dTransformator
    : public Transformator<vl::pnt2<double>, vl::pnt2<double>, 9> {
 public:
  Projective2dTransformator(int width, int height);

  std::unique_ptr<Transformator> clone() const override;
  // 1e10 when `a` is singular (|det| < 1e-8); otherwise the largest squared
  // distance between a template corner and its image under a^-1 b (a corner
  // that cannot be mapped counts as (0, 0)).
  double distance(const RansacModel& a, const RansacModel& b) const override;
  // A first point that cannot be mapped counts as lying at (1e8, 1e8).
  double residual(const vl::pnt2<double>& first, const vl::pnt2<double>& second,
                  const RansacModel& model) const override;
  // -1, `out` untouched, when |p6 x + p7 y + p8| < 1e-8.
  int transform_point(vl::pnt2<double>& out, const vl::pnt2<double>& in,
                      const RansacModel& model) const override;

 private:
  int width_;
  int height_;
  vl::pnt2<double> corners_[4];
};

// Four pairs give the exact projective map (none when the points are
// degenerate); more give the least-squares solution with p8 = 1.
class Projective2dRegressor : public Regressor<Projective2dTransformator> {
 public:
  std::unique_ptr<Regressor> clone() const override;
  // 1 with at least four pairs, else 0.
  double sample_quality(const std::vector<PointPair>& sample) const override;
  // std::invalid_argument for fewer than four pairs. Four pairs: one model,
  // or none when a corner triangle of either quadrangle is too flat, the
  // template square map is singular, or the result cannot be scaled to
  // p8 = 1. More: one model, from the normal equations by Cholesky, with no
  // normalisation; a failed factorisation is not reported.
  std::vector<RansacModel> least_squares_estimation(
      const std::vector<PointPair>& sample) const override;
  int required_correspondences_count() const override { return 4; }
};

// Accepts four pairs whose template points lie apart (every squared distance
// at least min_dist, the setting itself being compared with squared
// distances) and whose picture points are close to a uniform scaling of
// them (every ratio of squared distances within max_diff of their mean,
// relatively).
class Projective2dSampleRestrictor
    : public SampleRestrictor<vl::pnt2<double>, vl::pnt2<double>> {
 public:
  Projective2dSampleRestrictor(double min_dist, double max_diff);

  std::unique_ptr<SampleRestrictor> clone() const override;
  bool check(const std::vector<PointPair>& sample) const override;

 private:
  double min_dist_;
  double max_diff_;
};

// Accepts a model that maps the W x H template rectangle to a convex
// quadrangle of the template's orientation whose diagonals cross.
class Projective2dTransformRestrictor : public TransformRestrictor<Projective2dTransformator> {
 public:
  Projective2dTransformRestrictor(int width, int height);

  std::unique_ptr<TransformRestrictor> clone() const override;
  bool check(const RansacModel& model) const override;

 private:
  int width_;
  int height_;
  vl::pnt2<double> corners_[4];
};

// ---------------------------------------------------------------------------

// One estimation over one correspondence: construct, add restrictors, load
// the correspondence once, iterate. A second iterate goes on from where the
// sampler stopped.
class Ransac {
 public:
  using Point = vl::pnt2<double>;

  // threshold_sq: the squared inlier threshold; similarity_sq: the squared
  // distance (Transformator::distance) below which two models count as the
  // same.
  Ransac(const RansacSampler<Point, Point>& sampler, const Transformator<Point, Point, 9>& transformator,
         const Regressor<Projective2dTransformator>& regressor, double min_sample_quality,
         double threshold_sq, double similarity_sq);

  void add_sample_restrictor(const SampleRestrictor<Point, Point>& restrictor);
  // The stored clone checks with this Ransac's own transformator.
  void add_transform_restrictor(const TransformRestrictor<Projective2dTransformator>& restrictor);

  // std::runtime_error for an empty edge list, std::invalid_argument for an
  // edge naming a missing point; the sampler's own refusals pass through.
  void load_correspondence(const Correspondence& correspondence);

  // Samples until the sampler runs out or a limit is reached (rejected
  // samples, degenerate samples, estimations), takes `seeds` mutually
  // dissimilar hypotheses, refines each by least squares on its inliers
  // while the score strictly improves (breadth first, at most `max_depth`
  // steps deep), and returns at most `results` mutually dissimilar models,
  // best (smallest score) first. std::invalid_argument when the sampler's
  // size differs from the regressor's count. Empty when nothing is loaded
  // or found.
  std::vector<RansacModel> iterate(int seeds, int results, int max_rejected, int max_degenerate,
                                   int max_estimations, int max_depth);

 private:
  bool check_sample(const std::vector<PointPair>& sample) const;
  bool check_transform(const RansacModel& model) const;
  // The mean truncated squared residual over the loaded pairs; the
  // residuals themselves are appended to `residuals` when it is not null.
  double score(const RansacModel& model, std::vector<double>* residuals) const;
  RansacHypothesis evaluate(const RansacModel& model) const;
  std::vector<PointPair> find_inliers(const RansacHypothesis& hypothesis) const;
  // Indices of up to n models of a list sorted by score, best first, none
  // within the similarity threshold of one taken before it.
  std::vector<size_t> select_variants(const std::vector<RansacModel>& sorted, int n) const;

  std::unique_ptr<RansacSampler<Point, Point>> sampler_;
  std::unique_ptr<Transformator<Point, Point, 9>> transformator_;
  std::unique_ptr<Regressor<Projective2dTransformator>> regressor_;
  std::vector<PointPair> pairs_;
  std::vector<std::unique_ptr<SampleRestrictor<Point, Point>>> sample_restrictors_;
  std::vector<std::unique_ptr<TransformRestrictor<Projective2dTransformator>>>
      transform_restrictors_;
  double min_sample_quality_;
  double threshold_sq_;
  double similarity_sq_;
};

}  // namespace matcher
}  // namespace vl
