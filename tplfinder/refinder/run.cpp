/*
 * Runs the refinder's form matching on a copy of the picture, shrunk so its shorter side is at
 * most the configured width. It scales the found shapes back to picture coordinates and keeps the
 * best-scoring variants over all forms. Refinder::Run is the core. The free functions wrap it in a
 * fresh refinder per call and turn four-cornered contour results into FindQuadResult records: all
 * of them, the best one, or the best one's corners with a found flag.
 */
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "foundation/rounding.h"
#include "image/warp/image_utils.h"
#include "tplfinder/refinder/detail/form_matching.h"
#include "tplfinder/refinder/refinder.h"

namespace vl {
namespace refinder {

int Refinder::Init(const Configuration& config) {
  config_ = config;
  return NO_ERRORS;
}

// Example: a 3000×2000 picture with scaled_image_width 500 has shorter side 2000 and d = 4, so it
// becomes 750×500; a picture whose shorter side is already within the width is copied unchanged.
int Refinder::PrepareImage(RaxImg* reduced, const RaxImg& picture, const Configuration& config) {
  if (!reduced) return BAD_ARGS;
  const int shorter = picture.width <= picture.height ? picture.width : picture.height;
  if (shorter > config.scaled_image_width) {
    // One factor for both sides, so the picture keeps its proportions; a
    // width of 0 gives an infinite factor and a size the library refuses.
    const double d = static_cast<double>(shorter) / config.scaled_image_width;
    return vl::utils::ResizeImage(reduced, &picture, vl::utils::RoundToInt32(picture.width / d),
                                  vl::utils::RoundToInt32(picture.height / d));
  }
  int rc = CloneRaxImagePrototype(reduced, &picture, AO_ALLOCATE);
  if (rc >= 0) rc = CopyRaxImage(reduced, &picture);
  // A failed copy leaves reduced empty rather than half-filled.
  if (rc < 0) {
    FreeRaxImage(reduced);
    *reduced = RaxImg{};
  }
  return rc;
}

// Rounds each vertex to whole pixels and recurses into the children, scaling each child from the
// input's own child.
RefinderShape Refinder::ScaleResultToPicture(const RefinderShape& shape, double factor) {
  RefinderShape scaled = shape;
  for (RefinderVertex& v : scaled.vertices) {
    v.x = vl::utils::RoundToInt32(v.x * factor);
    v.y = vl::utils::RoundToInt32(v.y * factor);
  }
  for (size_t i = 0; i < scaled.children.size(); ++i)
    scaled.children[i] = ScaleResultToPicture(shape.children[i], factor);
  return scaled;
}

int Refinder::Run(std::vector<RefinderResult>* results, const RaxImg* picture) const {
  if (!results || !picture) return BAD_ARGS;
  results->clear();
  RaxImg reduced{};
  // The guard releases the reduced copy on every return path.
  RaxImgGuard reduced_guard(&reduced);
  int rc = PrepareImage(&reduced, *picture, config_);
  if (rc < 0) return rc;
  // Maps reduced coordinates back: 3000 over 750 gives a factor of 4, and heights use the same
  // factor because both sides were divided by one d.
  const double factor = static_cast<double>(picture->width) / reduced.width;

  for (size_t i = 0; i < config_.forms.size(); ++i) {
    std::vector<RefinderResult> found;
    if ((rc = Match(&found, reduced, config_.forms[i], config_)) < 0) return rc;
    for (RefinderResult& result : found) {
      result.form_index = static_cast<int32_t>(i);
      result.shape = ScaleResultToPicture(result.shape, factor);
      results->push_back(std::move(result));
    }
    // Equal scores keep the earlier form first, and a form's own order.
    std::stable_sort(results->begin(), results->end(),
                     [](const RefinderResult& a, const RefinderResult& b) {
                       return a.score > b.score;
                     });
    // Sorting and trimming after each form keeps at most variants_per_result over all forms so
    // far, so a later form's results can push out an earlier form's.
    if (results->size() > config_.variants_per_result) results->resize(config_.variants_per_result);
  }
  return NO_ERRORS;
}

// Only a contour with exactly four vertices converts, and its corners go over in vertex order;
// anything else gives NOT_IMPLEMENTED and leaves out untouched.
int ResultToFindQuadResult(const RefinderResult& result, FindQuadResult* out) {
  if (!out) return BAD_ARGS;
  const RefinderShape& shape = result.shape;
  if (shape.form_type != FT_CONTOUR || shape.vertices.size() != 4) return NOT_IMPLEMENTED;
  for (int k = 0; k < 4; ++k)
    out->corners[k] = vl::pnt2<int32_t>(shape.vertices[k].x, shape.vertices[k].y);
  out->score = result.score;
  out->aspect_ratio = result.aspect_ratio;
  return NO_ERRORS;
}

namespace detail {

void ConvertRefinderResults(const std::vector<RefinderResult>& results,
                            std::vector<FindQuadResult>* out) {
  // Fills a separate vector and swaps it in only after every result has converted, so a throw
  // leaves the caller's list as it was.
  std::vector<FindQuadResult> converted(results.size());
  for (size_t k = 0; k < results.size(); ++k) {
    if (ResultToFindQuadResult(results[k], &converted[k]) < 0)
      throw std::runtime_error("Can't convert refinder result to FindQuadResult");
  }
  out->swap(converted);
}

}  // namespace detail

namespace {

// A refinder of its own for each call, so calls share nothing.
int RunOnce(const RaxImg* frame, const Configuration& config,
            std::vector<RefinderResult>* results) {
  Refinder refinder;
  refinder.Init(config);
  return refinder.Run(results, frame);
}

}  // namespace

int GetRefinderQuadrangle(const RaxImg* frame, const Configuration& config,
                          std::vector<FindQuadResult>& result) {
  std::vector<RefinderResult> found;
  const int rc = RunOnce(frame, config, &found);
  if (rc < 0) return rc;
  detail::ConvertRefinderResults(found, &result);
  return NO_ERRORS;
}

int GetRefinderBestQuadrangle(const RaxImg* frame, const Configuration& config,
                              FindQuadResult& result) {
  std::vector<RefinderResult> found;
  int rc = RunOnce(frame, config, &found);
  if (rc < 0) return rc;
  // Nothing found is a failure of the frame for every caller: a status, and
  // the caller's record as it was.
  if (found.empty()) return NO_SENSE;
  FindQuadResult best;
  if ((rc = ResultToFindQuadResult(found.front(), &best)) < 0) return rc;
  result = best;
  return NO_ERRORS;
}

int GetRefinderQuadrangleAndScore(const RaxImg* frame, const Configuration& config,
                                  vl::pnt2<int32_t> (&corners)[4], double& score, bool& found) {
  FindQuadResult best;
  const int rc = GetRefinderBestQuadrangle(frame, config, best);
  if (rc < 0) return rc;
  for (int k = 0; k < 4; ++k) corners[k] = best.corners[k];
  score = best.score;
  // The best result counts as found only when its score exceeds 0.165; corners and score are set
  // either way.
  found = best.score > 0.165;
  return NO_ERRORS;
}

}  // namespace refinder
}  // namespace vl
