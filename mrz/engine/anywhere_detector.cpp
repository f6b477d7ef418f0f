#include "mrz/engine/anywhere_detector.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "foundation/rounding.h"
#include "matching/keypoints.h"
#include "mrz/engine/detail/anywhere_steps.h"

namespace MRZCORE {

using vl::utils::RoundToInt32;

namespace detail {

std::vector<vl::pnt2<int>> SpreadPoints(const std::vector<vl::pnt2<int>>& points,
                                        const std::vector<double>& scores, int W, int H,
                                        size_t budget) {
  const int cell = std::max(kMinSpreadCell, W / kSpreadCellsAcross);
  const int64_t columns = (int64_t{W} + cell - 1) / cell, rows = (int64_t{H} + cell - 1) / cell;
  std::vector<size_t> order(points.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  // Each point's rank among the stronger points of its cell; the rank
  // orders first, the strength within one rank.
  std::vector<int> taken(static_cast<size_t>(std::max<int64_t>(1, columns * rows)), 0);
  std::vector<int> rank(points.size(), 0);
  for (size_t k : order) {
    const int64_t cx = std::min<int64_t>(std::max(points[k].x, 0) / cell, columns - 1);
    const int64_t cy = std::min<int64_t>(std::max(points[k].y, 0) / cell, rows - 1);
    rank[k] = taken[static_cast<size_t>(cy * columns + cx)]++;
  }
  // Points far weaker than the picture's strong corners (JPEG noise, paper
  // texture) come after all the others, however empty their cells.
  if (order.size() > kStrongPoints) {
    const double floor = kWeakFraction * scores[order[kStrongPoints]];
    const int after = static_cast<int>(points.size());
    for (size_t k = 0; k < rank.size(); ++k)
      if (scores[k] < floor) rank[k] += after;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return rank[a] < rank[b]; });
  if (order.size() > budget) order.resize(budget);
  std::vector<vl::pnt2<int>> out;
  out.reserve(order.size());
  for (size_t k : order) out.push_back(points[k]);
  return out;
}

}  // namespace detail

namespace {

// The candidates of the `used` points on the map lines found for them, in
// the order of trust: the points near the lines, cut into the pieces of
// text lines, assembled into zones. `points` are all the picture's;
// `whole`, when given, is where a zone's missing partner line is looked
// for.
std::vector<detail::RankedCandidate> SearchZones(const std::vector<vl::pnt2<int>>& used,
                                                 const detail::MapLines& found, int W, int H,
                                                 const std::vector<vl::pnt2<int>>& points,
                                                 const std::vector<vl::pnt2<int>>* whole) {
  const std::vector<vl::pnt2<int>> near = detail::PointsNearLines(used, found, W, H);
  // Too few points for a cluster that could go on (and for the threshold
  // read at the kThresholdEdge-th longest edge).
  if (near.size() <= detail::kMinClusterPoints) return {};
  // The pieces are compared in the frame of the strongest line (a piece's
  // own slope is no guide: a piece may hold parts of several lines).
  const detail::LinePieces pieces =
      detail::CutIntoPieces(near, detail::FrameAngle(found.lines[0], W, H));
  return detail::AssembleZones(pieces, used, W, points, whole);
}

}  // namespace

AnywhereMrzDetector::AnywhereMrzDetector() = default;

AnywhereMrzDetector::~AnywhereMrzDetector() {
  FreeRaxImage(&grey_);
  FreeRaxImage(&reduced_);
  FreeRaxImage(&stretched_);
  FreeRaxImage(&map_);
  FreeRaxImage(&accumulator_);
}

int AnywhereMrzDetector::Configure(const ADetectorSettings& settings) {
  std::unique_ptr<features::KeyPointExtractorInterface> extractor =
      features::CreateKeyPointExtractor(settings.features_config_path);
  extractor_ = std::move(extractor);
  settings_ = settings;
  return 0;
}

RaxErr AnywhereMrzDetector::FindCandidates(const std::vector<vl::pnt2<int>>& points, int W, int H,
                                           std::vector<ZoneCandidate>& candidates) {
  if (W <= 0 || H <= 0) return BAD_ARGS;
  candidates.clear();
  if (points.size() < detail::kMinPoints) return NO_ERRORS;
  detail::MapLines lines;
  RaxErr status = detail::FindMapLines(points, W, H, &map_, &accumulator_, &lines);
  if (status != NO_ERRORS) return status;
  // On a printed page the strongest lines are the page's, and their bands
  // reach over the lines beside them, the zone's among them. The search
  // starts again without the points of the page's text lines, and its
  // candidates come first; those of the whole picture follow, as a zone
  // the page's text lay close to may be cut better there.
  std::vector<detail::RankedCandidate> ranked;
  const std::vector<detail::MapLine> page = detail::PageLines(lines.lines, points, W, H);
  if (!page.empty()) {
    const std::vector<vl::pnt2<int>> off_page = detail::WithoutPageText(points, page, W, H);
    detail::MapLines off_page_lines;
    status = detail::FindMapLines(off_page, W, H, &map_, &accumulator_, &off_page_lines);
    if (status != NO_ERRORS) return status;
    ranked = SearchZones(off_page, off_page_lines, W, H, points, &points);
  }
  for (const detail::RankedCandidate& c : SearchZones(points, lines, W, H, points, nullptr))
    ranked.push_back(c);
  candidates = detail::DistinctCandidates(ranked);
  return NO_ERRORS;
}

RaxErr AnywhereMrzDetector::Detect(const RaxImg* image, AnywhereDetection& detection,
                                   bool stretch) {
  return Search(image, detection, stretch ? SearchMode::kStretched : SearchMode::kAsIs);
}

RaxErr AnywhereMrzDetector::DetectAtOwnSize(const RaxImg* image, AnywhereDetection& detection) {
  if (extractor_ && detail::DetectorInputValid(image) &&
      detail::DetectorImageWidth(image->width) <= image->width) {
    // Searched at its own size (or reduced) by Detect: nothing new to find.
    last_ = AnywhereDetection();
    detection = last_;
    return NO_ERRORS;
  }
  return Search(image, detection, SearchMode::kOwnSize);
}

RaxErr AnywhereMrzDetector::Search(const RaxImg* image, AnywhereDetection& detection,
                                   SearchMode mode) {
  if (!extractor_) return BAD_STATE;
  RaxErr status = detail::PrepareDetectorImage(image, &reduced_, &grey_);
  if (status != NO_ERRORS) return status;
  const RaxImg& reduced = reduced_;

  // The key points of the detection image, spread over it, and the
  // candidates they give.
  std::vector<vl::pnt2<int>> points;
  AnywhereDetection output;
  size_t found_count = 0;
  const auto search = [&](const RaxImg* from) -> RaxErr {
    std::vector<features::KeyPoint> found;
    const int extracted = extractor_->extractKeyPoints(from, found);
    if (extracted < 0) return static_cast<RaxErr>(extracted);
    found_count = found.size();
    std::vector<vl::pnt2<int>> all;
    std::vector<double> scores;
    all.reserve(found.size());
    scores.reserve(found.size());
    // Points of a search at the picture's own size go to the pixel of the
    // detection image whose centre matches theirs.
    const double fx = static_cast<double>(reduced.width) / from->width;
    const double fy = static_cast<double>(reduced.height) / from->height;
    for (const features::KeyPoint& k : found) {
      all.emplace_back(std::min(reduced.width - 1, RoundToInt32((k.x + 0.5) * fx - 0.5)),
                       std::min(reduced.height - 1, RoundToInt32((k.y + 0.5) * fy - 0.5)));
      scores.push_back(k.score);
    }
    points = detail::SpreadPoints(all, scores, reduced.width, reduced.height, detail::kPointBudget);
    return FindCandidates(points, reduced.width, reduced.height, output.candidates);
  };
  if (mode == SearchMode::kOwnSize) {
    // An enlarged picture's edges are spread over more pixels, and the
    // corner response falls with the fourth power of the enlargement: a
    // small picture of blurred or faded glyphs (a zone cut out by hand, a
    // card photographed from afar) may give no zone, or one cut short or a
    // line short, however its contrast is stretched. At its own size its
    // corners stand out as a larger picture's do. (DetectAtOwnSize comes
    // here only with a picture that was enlarged.)
    const RaxImg* own = image->channels == 1 ? image : &grey_;
    status = search(own);
    if (status == NO_ERRORS && output.candidates.empty()) {
      status = detail::StretchDetectorContrast(own, &stretched_);
      if (status == NO_ERRORS) status = search(&stretched_);
    }
    if (status != NO_ERRORS) return status;
  } else {
    const bool stretch = mode == SearchMode::kStretched;
    if (!stretch) {
      status = search(&reduced);
      if (status != NO_ERRORS) return status;
    }
    // Too few corners: the picture may be blurred or faded, and with its
    // contrast stretched the corners of its glyphs stand out of the paper.
    // (The few corners found may give a zone, but one cut short or slanted
    // wrongly.)
    if (stretch || found_count < detail::kFewPoints) {
      status = detail::StretchDetectorContrast(&reduced, &stretched_);
      if (status == NO_ERRORS) status = search(&stretched_);
      if (status != NO_ERRORS) return status;
      output.stretched = true;
    }
  }

  const double s = static_cast<double>(image->width) / reduced.width;
  for (ZoneCandidate& c : output.candidates) {
    c.zone = detail::RegionInInput(c.zone, c.angle, image->width, image->height, s);
    c.clear_zone = detail::RegionInInput(c.clear_zone, c.angle, image->width, image->height, s);
    for (vl::pnt2<double>& p : c.quad.points) p = vl::pnt2<double>(p.x * s, p.y * s);
  }
  output.key_points = std::move(points);
  last_ = output;
  detection = std::move(output);
  return NO_ERRORS;
}

}  // namespace MRZCORE
