// The feature matcher session: working image, key points and descriptors of
// a picture, frame votes from the index, brute-force pairing with the
// best-voted frames and their verification by RANSAC.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "image/core/simple_image.h"
#include "image/resample/resample.h"
#include "matching/feature_matcher.h"

namespace vl {
namespace matcher {
namespace {

using Point = vl::pnt2<double>;

// Radius-search budget: distance evaluations per query row.
constexpr int kMaxChecks = 256;
// Votes carried into the next picture, as a share of this picture's.
constexpr double kVoteMemory = 0.2;

// The outcome of one RANSAC run of the verification.
struct RunOutcome {
  // False when the estimation returns no model. The score and perspective then stay at 1e8 and the
  // inlier list stays empty, so Verify's choice between two runs still falls to the run that did
  // find a model.
  bool found = false;
  RansacModel model;
  std::vector<Edge> inliers;
  double score = 1e8;
  double perspective = 1e8;  // |h6| + |h7|
};

// Builds one estimation from the shared transformator, regressor and restrictors and takes the
// first model that iterate returns. Its nine params are read as a row-major 3x3 projective matrix,
// as Match does when it maps the template corners. The run's inliers are then counted again over
// every edge of the correspondence.
RunOutcome RunRansac(const RansacSampler<Point, Point>& sampler,
                     const Projective2dTransformator& transformator,
                     const Projective2dRegressor& regressor,
                     const Projective2dSampleRestrictor& sample_restrictor,
                     const Projective2dTransformRestrictor& transform_restrictor,
                     const Correspondence& correspondence, const FeatureMatcherResources& res,
                     int seeds) {
  // Both the inlier threshold and the similarity threshold are passed squared, which matches the
  // squared comparison of the residuals below.
  const double threshold_sq = res.ransac_threshold_ * res.ransac_threshold_;
  Ransac ransac(sampler, transformator, regressor, 0.5, threshold_sq,
                res.ransac_sim_threshold_ * res.ransac_sim_threshold_);
  ransac.add_sample_restrictor(sample_restrictor);
  ransac.add_transform_restrictor(transform_restrictor);
  ransac.load_correspondence(correspondence);
  const int limit = res.ransac_iterations_;
  const std::vector<RansacModel> models = ransac.iterate(seeds, 1, limit, limit, limit, 1000);
  RunOutcome out;
  if (models.empty()) return out;
  out.found = true;
  out.model = models.front();
  out.score = out.model.score;
  // The two bottom-row entries are zero for an affine map, so this sum grows with the model's
  // perspective part. Verify uses it to prefer the flatter of two runs.
  out.perspective = std::fabs(out.model.params[6]) + std::fabs(out.model.params[7]);
  // Strictly inside the threshold here, though the estimation's own inlier
  // test includes its boundary.
  for (const Edge& e : correspondence.edges) {
    const double r =
        transformator.residual(correspondence.points1[static_cast<size_t>(e.first)],
                               correspondence.points2[static_cast<size_t>(e.second)], out.model);
    if (r < threshold_sq) out.inliers.push_back(e);
  }
  return out;
}

// Row y of an image whose rows are known to exist.
const uint8_t* Row(const RaxImg& img, int y) {
  // The offset is computed in 64 bits, so a large row index times the stride cannot overflow int.
  return img.pScan0 + static_cast<int64_t>(y) * img.stride;
}

bool IsWholePicture(const vl::rect2<int>& r, const RaxImg& picture) {
  // Only the size is compared. The region from GetRoiAnywhere starts at a non-negative x and is
  // clipped to the picture, so a full-width region can only start at column 0.
  return r.width == picture.width && r.height == picture.height;
}

}  // namespace

// Counts the differing bits over `bytes` bytes of two rows. Zero or a negative count gives 0, and
// the sum is clamped to INT32_MAX.
int HammingDistance(const uint8_t* a, const uint8_t* b, int bytes) {
  if (bytes <= 0) return 0;
  // Whole chunks keep the bit count inside an int.
  constexpr int kChunk = 1 << 27;
  int64_t total = 0;
  for (int done = 0; done < bytes;) {
    // With 1 << 27 bytes per chunk, each call covers at most 2^30 bits. For example, 32-byte
    // descriptors take a single chunk of 256 bits.
    const int n = std::min(kChunk, bytes - done);
    total += indexing::CountDifferingBits(a + done, b + done, n * 8);
    done += n;
  }
  return static_cast<int>(std::min<int64_t>(total, INT32_MAX));
}

// Each of x, y, width and height is scaled and converted on its own, so the right edge is not
// itself a scaled right edge and may differ from one by a pixel.
vl::rect2<int> ScaleRect(const vl::rect2<int>& rect, double factor) {
  using vl::detail::ConvertCoordinate;
  return vl::rect2<int>(
      ConvertCoordinate<int>(rect.x * factor), ConvertCoordinate<int>(rect.y * factor),
      ConvertCoordinate<int>(rect.width * factor), ConvertCoordinate<int>(rect.height * factor));
}

// Trims sparse margins from both axes. A window of a tenth of the axis length slides in from each
// side while it holds at most 2% of the points, and the last such position becomes the edge. For
// example, with width 100 and 500 points the window is 10 columns and the limit is 10 points. A
// result with no area falls back to the whole image.
vl::rect2<int> GetDenseKeyPointRect(const std::vector<features::KeyPoint>& kp, int width,
                                    int height) {
  const vl::rect2<int> whole(0, 0, width, height);
  if (width <= 0 || height <= 0) return whole;
  // Cumulative counts per column and row. The scale space maps rows by the
  // width ratio, so a point may land just outside; it counts at the edge.
  std::vector<int64_t> cx(static_cast<size_t>(width), 0), cy(static_cast<size_t>(height), 0);
  for (const features::KeyPoint& p : kp) {
    ++cx[static_cast<size_t>(std::clamp(p.x, 0, width - 1))];
    ++cy[static_cast<size_t>(std::clamp(p.y, 0, height - 1))];
  }
  std::partial_sum(cx.begin(), cx.end(), cx.begin());
  std::partial_sum(cy.begin(), cy.end(), cy.begin());
  // With fewer than 50 points the limit is 0, so only windows holding no point at all are trimmed.
  const int64_t limit = static_cast<int64_t>(kp.size()) / 50;

  // The first and last index of one axis whose margins stay sparse.
  auto edges = [limit](const std::vector<int64_t>& c, int size, int& low, int& high) {
    // Axes shorter than 10 pixels give a window of 0. Every window then counts 0, so low runs to
    // size - 1 and high to 0, and the empty result falls back to the whole image.
    const int window = size / 10;
    low = 0;
    for (int i = 0; i < size - window &&
                    c[static_cast<size_t>(i + window)] - c[static_cast<size_t>(i)] <= limit;
         ++i)
      low = i;
    high = size - 1;
    for (int i = size - 1;
         i >= window && c[static_cast<size_t>(i)] - c[static_cast<size_t>(i - window)] <= limit;
         --i)
      high = i;
  };
  int left = 0, right = 0, top = 0, bottom = 0;
  edges(cx, width, left, right);
  edges(cy, height, top, bottom);
  // The width is right - left, so the column at `right` itself lies outside the rectangle.
  const vl::rect2<int> dense(left, top, right - left, bottom - top);
  if (dense.width <= 0 || dense.height <= 0) return whole;
  return dense;
}

// Requires `out` to be empty, since its pScan0 must be null. Channels are averaged to one gray
// channel. A source wider than scale_width is resized to exactly scale_width columns, keeping the
// aspect ratio, and a narrower one is copied as it is.
RaxErr PreprocessImage(RaxImg* out, const RaxImg* src,
                       const std::shared_ptr<const FeatureMatcherResources>& resources) {
  if (!out || !src || !resources || out->pScan0) return BAD_ARGS;
  if (AssureRaxImageIsValid(src) != 0 || src->width <= 0 || src->height <= 0 || src->channels <= 0)
    return BAD_ARGS;
  RaxImg gray{};
  RaxImgGuard gray_guard(&gray);
  RaxErr rc = CloneDimensionedRaxImagePrototype(&gray, src, 1);
  if (rc < 0) return rc;
  rc = ReduceImageChannels(&gray, src, OP_AVE);
  if (rc < 0) return rc;

  const int scale_width = resources->scale_width_;
  if (scale_width < src->width) {
    // The product in integers, the quotient in doubles, halves away from 0.
    const double h = static_cast<double>(int64_t{scale_width} * src->height) / src->width;
    // For example, scale_width 800 and a 1001x333 source give 266400 / 1001 = 266.13, which rounds
    // to a height of 266.
    const int height = static_cast<int>(std::floor(h + 0.5));
    rc = CloneResizedRaxImagePrototype(out, &gray, scale_width, height);
    if (rc >= 0) rc = ScaleImage(out, &gray, QO_PIXEL);
  } else {
    rc = CloneRaxImagePrototype(out, &gray);
    if (rc >= 0) rc = CopyRaxImage(out, &gray);
  }
  if (rc < 0) {
    // A failed resize or copy leaves no half-built image in `out`. The gray intermediate is
    // released by its guard on every path.
    FreeRaxImage(out);
    return rc;
  }
  return NO_ERRORS;
}

// Preprocesses the whole picture and extracts its key points. Both stay in the caller's `base_kp`
// and `processed_image` so Match can reuse them. The dense key-point region is mapped back to
// picture pixels by the width ratio, for example 2000 / 800 = 2.5.
vl::rect2<int> GetRoiAnywhere(std::vector<features::KeyPoint>& base_kp, RaxImg* processed_image,
                              const RaxImg* src,
                              const std::shared_ptr<const FeatureMatcherResources>& resources) {
  RAX_CHECK_INFO(PreprocessImage(processed_image, src, resources),
                 "Failed to preprocess image in FeatureMatcherSession::Match");
  const double factor = static_cast<double>(src->width) / processed_image->width;
  RAX_CHECK_INFO(resources->keypoint_extractor_->extractKeyPoints(processed_image, base_kp),
                 "Failed to extract key points in FeatureMatcherSession::Match");
  // With no key points there is nothing to trim, so the whole picture is returned.
  if (base_kp.empty()) return vl::rect2<int>(0, 0, src->width, src->height);
  vl::rect2<int> r = ScaleRect(
      GetDenseKeyPointRect(base_kp, processed_image->width, processed_image->height), factor);
  // Rows are scaled by the width ratio, which the rounded working height
  // can exceed by up to half a pixel: keep the region inside the picture.
  r.width = std::min(r.width, src->width - r.x);
  r.height = std::min(r.height, src->height - r.y);
  return r;
}

// A null resources pointer is refused here, so every later `*resources_` may dereference it.
FeatureMatcherSessionConcrete::FeatureMatcherSessionConcrete(
    std::shared_ptr<const FeatureMatcherResources> resources,
    const std::vector<std::string>& document_types)
    : document_types_(document_types), resources_(std::move(resources)) {
  if (!resources_) throw std::invalid_argument("FeatureMatcherSession: null resources");
  Reset();
}

void FeatureMatcherSessionConcrete::Reset() {
  // One vote slot per indexed frame, all zero. Reset forgets any votes carried over from earlier
  // pictures.
  frame_votes_.assign(static_cast<size_t>(std::max(0, resources_->index_->GetFramesCount())), 0.0);
}

// Runs one picture through the pipeline. Votes carried from earlier pictures make the result
// depend on the order of calls on the same session.
MatcherResult FeatureMatcherSessionConcrete::Match(
    const RaxImg* picture, const std::vector<vl::quad2<double>>& reference_quads) {
  if (!picture) throw std::invalid_argument("FeatureMatcherSession::Match: null picture");
  const FeatureMatcherResources& res = *resources_;

  // 1-3. The region searched and its working image with key points.
  vl::rect2<int> roi(0, 0, picture->width, picture->height);
  int region_width = picture->width;
  RaxImg gray_image{};
  RaxImgGuard gray_guard(&gray_image);
  std::vector<features::KeyPoint> kp;
  bool have_working_image = false;
  if (res.anywhere_mode_) {
    RaxImg processed_image{};
    RaxImgGuard processed_guard(&processed_image);
    std::vector<features::KeyPoint> base_kp;
    const vl::rect2<int> dense = GetRoiAnywhere(base_kp, &processed_image, picture, resources_);
    // The dense region is used only when the key points number fewer than half of scale_width and
    // the region is smaller than the picture. For example, with scale_width 800, 350 points give
    // 700 < 800. The region is then preprocessed again at its own scale.
    if (2 * static_cast<int64_t>(base_kp.size()) < res.scale_width_ &&
        !IsWholePicture(dense, *picture)) {
      roi = dense;
      region_width = dense.width;
    } else {
      // The whole picture's working image serves as it is.
      std::swap(gray_image, processed_image);
      kp = std::move(base_kp);
      have_working_image = true;
    }
  }
  if (!have_working_image) {
    const RaxImg reg = vl::utils::GetRaxImageRegionOrThrow(*picture, roi);
    RAX_CHECK_INFO(PreprocessImage(&gray_image, &reg, resources_),
                   "Failed to preprocess image in FeatureMatcherSession::Match");
    RAX_CHECK_INFO(resources_->keypoint_extractor_->extractKeyPoints(&gray_image, kp),
                   "Failed to extract key points in FeatureMatcherSession::Match");
  }

  // 4-7. Descriptors, the working scale, query points and reference
  // quadrangles in working coordinates.
  RaxImg descriptor{};
  RaxImgGuard descriptor_guard(&descriptor);
  // The error message quotes this call as written, with the break after "(".
  // clang-format off
  RAX_CHECK_INFO(resources_->descriptor_computer_->computeDescriptors(
                     &gray_image, kp, &descriptor),
                 "Failed to compute descriptors in FeatureMatcherSession::Match");
  // clang-format on
  const double scale = static_cast<double>(region_width) / gray_image.width;
  // Only rows that have a key point of the same index are used, which keeps points and descriptor
  // rows paired by index.
  const int query_rows =
      std::min<int64_t>(std::max(descriptor.height, 0), static_cast<int64_t>(kp.size()));
  std::vector<Point> query_points;
  query_points.reserve(static_cast<size_t>(query_rows));
  for (int i = 0; i < query_rows; ++i)
    query_points.emplace_back(kp[static_cast<size_t>(i)].x, kp[static_cast<size_t>(i)].y);
  std::vector<vl::quad2<double>> working_quads = reference_quads;
  for (vl::quad2<double>& q : working_quads)
    for (Point& p : q.points) p = Point((p.x - roi.x) / scale, (p.y - roi.y) / scale);

  // 8-9. Votes: this picture's hits plus what is left of earlier pictures,
  // remembered before anything below can throw.
  std::vector<std::vector<int>> hits;
  res.index_->RadiusSearch(hits, &descriptor, res.distance_threshold_, kMaxChecks);
  const int frames = std::max(0, res.index_->GetFramesCount());
  // Resizing keeps the votes already carried and gives zero to any frames the index gained since
  // Reset.
  frame_votes_.resize(static_cast<size_t>(frames), 0.0);
  // Carried votes are truncated before the hits are added. For example, 2.4 carried plus 3 hits
  // makes 5, and 1.0 is stored for the next picture.
  std::vector<int64_t> votes(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i)
    votes[static_cast<size_t>(i)] = static_cast<int64_t>(frame_votes_[static_cast<size_t>(i)]);
  for (const std::vector<int>& row_hits : hits)
    for (int id : row_hits)
      if (id >= 0 && id < frames) ++votes[static_cast<size_t>(id)];
  for (int i = 0; i < frames; ++i)
    frame_votes_[static_cast<size_t>(i)] =
        kVoteMemory * static_cast<double>(votes[static_cast<size_t>(i)]);

  // 10. Most votes first; among equal votes the higher frame id.
  std::vector<int> order(static_cast<size_t>(frames));
  std::iota(order.begin(), order.end(), 0);
  // Strict weak order: descending votes, then descending frame id, so the sort result does not
  // depend on the implementation.
  std::sort(order.begin(), order.end(), [&votes](int a, int b) {
    const int64_t va = votes[static_cast<size_t>(a)], vb = votes[static_cast<size_t>(b)];
    return va != vb ? va > vb : a > b;
  });

  // 11. Candidates in turn.
  int best_frame = -1;
  size_t best_inliers = 0;
  double best_score = 0.0;
  double best_transform[9] = {};
  // Rows are compared over the smaller of the descriptor width and the line size, so any line
  // padding is never read.
  const int query_line = GetRaxImageLineSize(&descriptor);
  const int pair_bytes = std::min(descriptor.width, query_line);
  int attempts = 0;
  // Only candidates that pass the template and type checks use up an attempt. Skipped frames do
  // not count toward verification_attempts_.
  for (size_t pos = 0; pos < order.size() && attempts < res.verification_attempts_; ++pos) {
    const int f = order[pos];
    const unsigned t = res.GetTemplateIndex(f);
    // GetTemplateIndex returns 0 for a frame it cannot place, so this check matters when no
    // template is loaded at all.
    if (t >= res.templates_.size()) continue;
    if (!document_types_.empty() && std::find(document_types_.begin(), document_types_.end(),
                                              res.templates_[t].type) == document_types_.end())
      continue;
    ++attempts;

    Correspondence correspondence;
    const RaxImg* frame = res.descriptor_provider_.GetFrame(f);
    // Frames without stored key points share this empty list and so give no template points.
    static const std::vector<features::KeyPoint> kNoKeyPoints;
    const std::vector<features::KeyPoint>& frame_kp =
        static_cast<size_t>(f) < res.frame_key_points_.size()
            ? res.frame_key_points_[static_cast<size_t>(f)]
            : kNoKeyPoints;
    const int frame_rows = frame ? static_cast<int>(std::min<int64_t>(
                                       frame->height, static_cast<int64_t>(frame_kp.size())))
                                 : 0;
    for (int j = 0; j < frame_rows; ++j)
      correspondence.points1.emplace_back(frame_kp[static_cast<size_t>(j)].x,
                                          frame_kp[static_cast<size_t>(j)].y);
    // Edges index into points1 for template key points and points2 for query points. Their weight
    // holds the Hamming distance until Verify reweights them.
    correspondence.points2 = query_points;
    // Rows of another width than the frame's (a computer that does not fit
    // the stored frames) give no pairs rather than a read past a row.
    if (frame_rows > 0 && query_rows > 0 && pair_bytes > 0 &&
        GetRaxImageLineSize(frame) == query_line) {
      // Brute force over every pair. For example, 500 frame rows and 400 query rows make 200000
      // distances per candidate.
      for (int j = 0; j < frame_rows; ++j) {
        const uint8_t* template_row = Row(*frame, j);
        for (int k = 0; k < query_rows; ++k) {
          const int d = HammingDistance(Row(descriptor, k), template_row, pair_bytes);
          if (d <= res.distance_threshold_)
            correspondence.edges.push_back(Edge{j, k, static_cast<double>(d)});
        }
      }
    }

    double transform[9] = {};
    std::vector<Edge> inliers;
    // The correspondence is moved in because Verify appends the reference corners and sorts and
    // trims the edges in place.
    const double score = Verify(transform, inliers, f, std::move(correspondence), working_quads);
    const size_t n = inliers.size();
    // More inliers win, and equal counts go to the higher score. A first candidate with no inliers
    // and score 0 leaves best_frame at -1.
    if (n > best_inliers || (n == best_inliers && score > best_score)) {
      best_frame = f;
      best_inliers = n;
      best_score = score;
      std::copy(transform, transform + 9, best_transform);
    }
  }

  MatcherResult result;
  // Without a verified candidate, the result is an "unknown" type, the whole picture's outline and
  // a score of 0.
  if (best_frame < 0) {
    const double w = picture->width, h = picture->height;
    result.type = "unknown";
    result.quad = vl::quad2<double>(Point(0, 0), Point(w, 0), Point(w, h), Point(0, h));
    result.score = 0.0;
    return result;
  }
  // 12. The template's corners in picture pixels.
  const TemplateInfo& info = res.templates_[res.GetTemplateIndex(best_frame)];
  const Point corners[4] = {Point(0, 0), Point(info.width - 1, 0),
                            Point(info.width - 1, info.height - 1), Point(0, info.height - 1)};
  for (int i = 0; i < 4; ++i) {
    const double* h = best_transform;
    const Point& c = corners[i];
    const double den = h[6] * c.x + h[7] * c.y + h[8];
    const Point p((h[0] * c.x + h[1] * c.y + h[2]) / den, (h[3] * c.x + h[4] * c.y + h[5]) / den);
    // Back from working coordinates to picture pixels, the reverse of the mapping applied to the
    // reference quads.
    result.quad[i] = Point(p.x * scale + roi.x, p.y * scale + roi.y);
  }
  result.type = info.type;
  const double n = static_cast<double>(best_inliers);
  // The result's score depends on the inlier count alone. For example, 20 inliers give 16 / 20 =
  // 0.8, and any count below 5 gives 0.1.
  result.score = best_inliers < 5 ? 0.1 : (n - 4) / n;
  return result;
}

// Adds the reference quad corners as fixed edges, keeps the closest max_edges_ pairs, reweights
// them and runs two estimations. The first draws from the fixed quad samples and the second draws
// at random. One model is kept, written to `transform` and `inliers`, and a score is returned for
// it.
double FeatureMatcherSessionConcrete::Verify(
    double transform[9], std::vector<Edge>& inliers, int frame_id, Correspondence correspondence,
    const std::vector<vl::quad2<double>>& reference_quads) const {
  const FeatureMatcherResources& res = *resources_;
  const TemplateInfo& info = res.templates_[res.GetTemplateIndex(frame_id)];
  const int W = info.width, H = info.height;

  // Reference corners: the frame's quarter turn decides which template
  // corner pairs with the quadrangle's top-left one.
  std::vector<std::vector<Edge>> fixed_samples(reference_quads.size());
  if (!reference_quads.empty()) {
    // The frame's position within its template modulo 4 selects the turn. For example, with turn 1
    // the quad's first point pairs with the corner (W - 1, 0).
    const int turn = res.GetFrameInTemplate(frame_id) % 4;
    const Point c[4] = {Point(0, 0), Point(W - 1, 0), Point(W - 1, H - 1), Point(0, H - 1)};
    for (int k = 0; k < 4; ++k) {
      // Each quad corner adds one template corner and, for every quad, one query point and an edge
      // of weight 0, which sorts among the first edges. fixed_samples[q] collects quad q's four
      // edges for the first run.
      correspondence.points1.push_back(c[(k + turn) % 4]);
      const int first = static_cast<int>(correspondence.points1.size()) - 1;
      for (size_t q = 0; q < reference_quads.size(); ++q) {
        correspondence.points2.push_back(reference_quads[q][k]);
        const Edge e{first, static_cast<int>(correspondence.points2.size()) - 1, 0.0};
        correspondence.edges.push_back(e);
        fixed_samples[q].push_back(e);
      }
    }
  }
  std::vector<Edge>& edges = correspondence.edges;
  // A projective transform needs four point pairs, so fewer pairs cannot be verified.
  if (edges.size() < 4) return 0.0;

  // The closest pairs, weighted from 1 (closest) down to 0.1 (farthest)
  // linearly in the squared distance.
  std::stable_sort(edges.begin(), edges.end(),
                   [](const Edge& a, const Edge& b) { return a.weight < b.weight; });
  if (edges.size() > static_cast<size_t>(res.max_edges_))
    edges.resize(static_cast<size_t>(res.max_edges_));
  const double d0 = edges.front().weight * edges.front().weight;
  const double dl = edges.back().weight * edges.back().weight;
  // For example, distances 0 and 10 at the ends give k = 0.9 / (0 - 100) = -0.009. Distance 0 then
  // weighs 1, distance 5 weighs 0.775 and distance 10 weighs 0.1. When all distances are equal, k
  // = 0 and every weight is 1.
  const double k = d0 - dl < 0 ? 0.9 / (d0 - dl) : 0.0;
  for (Edge& e : edges) e.weight = e.weight * e.weight * k + (1 - d0 * k);

  const Projective2dTransformator transformator(W, H);
  const Projective2dRegressor regressor;
  const Projective2dSampleRestrictor sample_restrictor(res.ransac_min_dist_, res.ransac_max_diff_);
  Projective2dTransformRestrictor transform_restrictor(W, H);
  transform_restrictor.set_transformator(&transformator);

  const RunOutcome a = RunRansac(TrivialSampler(fixed_samples, 4), transformator, regressor,
                                 sample_restrictor, transform_restrictor, correspondence, res, 3);
  const RunOutcome b = RunRansac(
      BoundedRandomSampler<Point, Point>(static_cast<unsigned>(res.ransac_iterations_), 4),
      transformator, regressor, sample_restrictor, transform_restrictor, correspondence, res,
      res.ransac_variants_);
  if (!a.found && !b.found) return 0.0;

  const double na = static_cast<double>(a.inliers.size());
  const double nb = static_cast<double>(b.inliers.size());
  // The random run wins when the fixed run found nothing, when it has over nine times the inliers,
  // or when it has over 1.2 times the inliers and less perspective. For example, 13 inliers
  // against 10, with a flatter model, takes the random run.
  const bool take_b = !a.found || nb > 9 * na || (nb > 1.2 * na && a.perspective > b.perspective);
  const RunOutcome& chosen = take_b ? b : a;
  std::copy(chosen.model.params, chosen.model.params + 9, transform);
  inliers = chosen.inliers;

  const double n = static_cast<double>(inliers.size());
  // Four inliers or fewer, as many as any sample already fits, give the fixed score 0.1.
  if (inliers.size() <= 4) return 0.1;
  const double E = static_cast<double>(edges.size());
  const double t2 = res.ransac_threshold_ * res.ransac_threshold_;
  // Combines the run's score, the kept edge count E and the inlier count n. For example, E = 100,
  // n = 40, t2 = 4 and score 2.4 give 1 - (60 - 100 + 40) / 36 = 1.
  return 1 - (E * chosen.score / t2 - E + n) / (n - 4);
}

// The resources constructor prints any loading error to stderr and throws it again as
// std::runtime_error.
std::shared_ptr<const FeatureMatcherResources> CreateFeatureMatcherResources(
    const vl::utils::FilePath& config) {
  return std::make_shared<const FeatureMatcherResources>(config);
}

// An empty type list accepts candidates of every template type.
std::unique_ptr<FeatureMatcherSession> CreateFeatureMatcherSession(
    std::shared_ptr<const FeatureMatcherResources> resources,
    const std::vector<std::string>& types) {
  return std::make_unique<FeatureMatcherSessionConcrete>(std::move(resources), types);
}

}  // namespace matcher
}  // namespace vl
