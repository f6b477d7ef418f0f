/*
 * Configures and runs two YAPE-family detectors over one-channel 8-bit images.
 * YAPEKeypointExtractor builds a yape_impl from its settings and takes its ring-test points;
 * YAPE06KeypointExtractor builds a yape06_impl, whose Detect finds Laplacian extrema. Both
 * extractors refuse to run until a Configure call has succeeded. Both check the image through
 * CheckYapeInput, then rank and cut the points through ToKeyPoints.
 */
#include <algorithm>
#include <climits>
#include <cmath>

#include "foundation/yajl_node.h"
#include "matching/keypoint_detectors.h"

namespace features {

namespace {

// Checks shared by both YAPE detectors; NO_ERRORS when Extract may go on.
RaxErr CheckYapeInput(int max_keypoints, bool configured, const RaxImg* image) {
  // configured tells whether a core has been built; max_keypoints below 1 also counts as not
  // ready.
  if (max_keypoints < 1 || !configured) return BAD_STATE;
  const int fits = AssureRaxImageFits(image, TYP_UINT8, 1);
  if (fits < 0) return static_cast<RaxErr>(fits);
  // A positive result is treated as a mismatch with the required 8-bit single-channel form.
  if (fits > 0) return BAD_ARGS;
  return NO_ERRORS;
}

// Strongest first, equal scores in row-major order, at most max_keypoints.
void ToKeyPoints(std::vector<yape_impl::xyso>& points, int max_keypoints, int size,
                 std::vector<KeyPoint>& keypoints) {
  // stable_sort keeps equal scores in the order Detect produced them.
  std::stable_sort(
      points.begin(), points.end(),
      [](const yape_impl::xyso& a, const yape_impl::xyso& b) { return a.score > b.score; });
  if (points.size() > static_cast<size_t>(max_keypoints)) points.resize(max_keypoints);
  keypoints.clear();
  keypoints.reserve(points.size());
  for (const yape_impl::xyso& p : points)
    keypoints.emplace_back(p.x, p.y, size, static_cast<double>(p.orientation),
                           static_cast<double>(p.score));
}

}  // namespace

// Absent optional keys fall back to the current member values, so a second Configure keeps earlier
// choices; nothing is stored when a check fails.
int YAPEKeypointExtractor::Configure(const vl::yajl::Node& settings,
                                     const vl::utils::FilePath& /*path*/) {
  if (settings["type"].GetString() != Type()) return -1;
  const int max_keypoints = settings["max_keypoints"].GetInt();
  const bool compute_orientation = settings["compute_orientation"].GetBool();
  const int radius = settings["yape_radius"].GetIntOrDefault(radius_);
  const int tau = settings["yape_tau"].GetIntOrDefault(tau_);
  const int neighbourhood =
      settings["yape_orientation_neighbourhood"].GetIntOrDefault(orientation_neighbourhood_);
  const int keypoint_size = settings["yape_keypoint_size"].GetIntOrDefault(keypoint_size_);
  const int num_octaves = settings["num_octaves"].GetIntOrDefault(num_octaves_);
  const double gauss_sigma = settings["gauss_sigma"].GetDoubleOrDefault(gauss_sigma_);
  // Out of these ranges the circle or the orientation tables cannot be built
  // (or would not fit in memory), and every later extraction would fail.
  if (num_octaves < 0 || radius < 1 || radius > kMaxYapeRadius) return -1;
  if (compute_orientation && (neighbourhood < 2 || neighbourhood > kMaxYapeNeighbourhood))
    return -1;

  max_keypoints_ = max_keypoints;
  compute_orientation_ = compute_orientation;
  radius_ = radius;
  tau_ = tau;
  orientation_neighbourhood_ = neighbourhood;
  keypoint_size_ = keypoint_size;
  num_octaves_ = num_octaves;
  gauss_sigma_ = gauss_sigma;
  // The orientation window is twice the neighbourhood, so it is even and every weight cell is
  // filled: neighbourhood 8 gives a 16-pixel window with half-width 8.
  core_.reset(new yape_impl(radius_, compute_orientation_ ? 2 * orientation_neighbourhood_ : -1,
                            compute_orientation_));
  // tau is passed after construction; ScoreRows clamps it to [-512, 512].
  core_->SetTau(tau_);
  return 0;
}

int YAPEKeypointExtractor::Extract(const RaxImg* image, std::vector<KeyPoint>& keypoints) const {
  const RaxErr rc = CheckYapeInput(max_keypoints_, core_ != nullptr, image);
  if (rc < 0) return rc;
  // On failure, the caller's vector is left as it was.
  keypoints.clear();
  std::vector<yape_impl::xyso> points;
  core_->Detect(image, points, compute_orientation_);
  ToKeyPoints(points, max_keypoints_, keypoint_size_, keypoints);
  return 0;
}

int YAPE06KeypointExtractor::Configure(const vl::yajl::Node& settings,
                                       const vl::utils::FilePath& /*path*/) {
  if (settings["type"].GetString() != Type()) return -1;
  const int max_keypoints = settings["max_keypoints"].GetInt();
  const int threshold = settings["yape_radius"].GetIntOrDefault(laplacian_threshold_);
  const int tau = settings["yape_tau"].GetIntOrDefault(tau_);
  const int num_octaves = settings["num_octaves"].GetIntOrDefault(num_octaves_);
  const double gauss_sigma = settings["gauss_sigma"].GetDoubleOrDefault(gauss_sigma_);
  // num_octaves is the only setting range-checked here.
  if (num_octaves < 0) return -1;

  max_keypoints_ = max_keypoints;
  laplacian_threshold_ = threshold;
  tau_ = tau;
  num_octaves_ = num_octaves;
  gauss_sigma_ = gauss_sigma;
  core_.reset(new yape06_impl(laplacian_threshold_, tau_));
  return 0;
}

int YAPE06KeypointExtractor::Extract(const RaxImg* image, std::vector<KeyPoint>& keypoints) const {
  const RaxErr rc = CheckYapeInput(max_keypoints_, core_ != nullptr, image);
  if (rc < 0) return rc;
  keypoints.clear();
  std::vector<yape_impl::xyso> points;
  core_->Detect(image, points);
  // Every YAPE06 point gets size 1.
  ToKeyPoints(points, max_keypoints_, 1, keypoints);
  return 0;
}

// Computes the Laplacian wherever the step-5 cross fits. A pixel is a candidate when it is below T
// and strictly below its six horizontal and diagonal neighbours, or above T and strictly above
// them all. g and h then combine second-order differences over diagonal and cross taps, and the
// point is kept when the distance between l and |tau| exceeds tau.
void yape06_impl::Detect(const RaxImg* image, std::vector<yape_impl::xyso>& points) const {
  points.clear();
  const int W = image->width, H = image->height;
  // Images of 10 pixels or fewer on either side give no points: the cross needs 5 pixels on every
  // side of the centre.
  if (W <= 10 || H <= 10) return;
  auto I = [image](int x, int y) {
    return static_cast<double>(image->pScan0[static_cast<ptrdiff_t>(y) * image->stride + x]);
  };
  // The Laplacian over a cross of step 5; zero where the cross leaves the
  // picture.
  std::vector<double> lap(static_cast<size_t>(W) * H, 0.0);
  auto L = [&](int x, int y) -> double& { return lap[static_cast<size_t>(y) * W + x]; };
  // Rows and columns within 5 pixels of the edge keep 0, and the neighbour reads at y - 1 on row 5
  // see those zeros.
  for (int y = 5; y <= H - 6; ++y)
    for (int x = 5; x <= W - 6; ++x)
      L(x, y) = I(x - 5, y) + I(x + 5, y) + I(x, y - 5) + I(x, y + 5) - 4 * I(x, y);

  const double T = T_, tau = tau_;
  for (int y = 5; y <= H - 6; ++y) {
    int x = 5;
    while (x <= W - 6) {
      const double v = L(x, y);
      // Left, right and the four diagonals; not the pixels above and below.
      const double n[6] = {L(x - 1, y),     L(x + 1, y),     L(x - 1, y - 1),
                           L(x + 1, y - 1), L(x - 1, y + 1), L(x + 1, y + 1)};
      bool below = v<T, above = v> T;
      for (double u : n) {
        below = below && v < u;
        above = above && v > u;
      }
      if (below || above) {
        const double g = (I(x + 3, y + 3) + I(x - 3, y - 3)) - (I(x - 3, y + 3) + I(x + 3, y - 3));
        const double h =
            (I(x - 5, y) + I(x + 5, y) - 2 * I(x, y)) - (I(x, y + 5) + I(x, y - 5) - 2 * I(x, y));
        const double l = std::sqrt(4 * g * g + h * h);
        // Since l is non-negative, m equals | l - |tau| |: tau 10 and l 30 give m = 20, which is
        // above 10, so the score is 20.
        const double m = std::min(std::fabs(tau - l), std::fabs(-tau - l));
        if (m > tau) {
          // m is at most |tau| + l; a tau near the int limits could overflow
          // the truncation otherwise.
          const int32_t score =
              m >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int32_t>(m);
          points.push_back(yape_impl::xyso{x, y, score, 0.0f});
          // A kept point skips its right neighbour.
          x += 2;
          continue;
        }
      }
      ++x;
    }
  }
}

}  // namespace features
