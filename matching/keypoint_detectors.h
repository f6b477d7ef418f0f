// The three key-point detectors behind StandardKeyPointExtractor and their
// per-pixel cores.
//
// Keys of "keypoint_extractor" (defaults in brackets; "max_keypoints" is
// always required):
//   HARRIS: "harris_k" [0.04], "harris_threshold" [0.0001], "num_octaves" [1],
//           "gauss_sigma" [1.0]
//   YAPE:   "compute_orientation" (required), "yape_radius" [7], "yape_tau"
//           [10], "yape_orientation_neighbourhood" [15], "yape_keypoint_size"
//           [32], "num_octaves" [0], "gauss_sigma" [0.0]
//   YAPE06: "yape_radius" (its Laplacian threshold) [30], "yape_tau" [25],
//           "num_octaves" [0], "gauss_sigma" [0.0]
// Configure refuses (-1) a negative "num_octaves", a YAPE radius outside
// 1..kMaxYapeRadius and, with orientations on, a neighbourhood outside
// 2..kMaxYapeNeighbourhood: such values would build no usable tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "matching/keypoints.h"

namespace features {

constexpr int kMaxYapeRadius = 4096;
constexpr int kMaxYapeNeighbourhood = 1024;

// The YAPE core: scores every pixel of an 8-bit picture by a walk around a
// circle of radius R, keeps the local extrema of the score and, on request,
// orients them by a histogram of gradient directions. Read-only after
// construction and SetTau; Detect may run on several threads at once.
class yape_impl {
 public:
  // A point: column, row, score (non-negative) and orientation in radians.
  struct xyso {
    int32_t x;
    int32_t y;
    int32_t score;
    float orientation;
  };

  // Builds the circle of radius `radius` (>= 1) and, when `orientations` is
  // set, the weight table of a `window` x `window` square (window >= 2) and
  // the gradient table.
  yape_impl(int radius, int window, bool orientations);
  virtual ~yape_impl();

  void SetTau(int tau) { tau_ = tau; }

  // Replaces `points` with the points of `image` (one-channel TYP_UINT8, not
  // checked here) in row-major order; with `orientations`, points closer to
  // the border than half the window are dropped and the others oriented.
  // Throws std::invalid_argument when orientations are asked of a core built
  // without them.
  void Detect(const RaxImg* image, std::vector<xyso>& points, bool orientations) const;

  // The circle in walking order: N points, then points 0 and 1 again.
  const std::vector<std::pair<int, int>>& Circle() const { return circle_; }

 private:
  // One histogram entry per pair of pixel differences: the two bins a
  // gradient votes for and its weights for them.
  struct GradientVote {
    int32_t bin1, weight1, bin2, weight2;
  };

  void ScoreRows(const RaxImg* image, const ptrdiff_t* offsets, int16_t* scores, int y0,
                 int y1) const;
  void FindExtrema(const RaxImg* image, const int16_t* scores, int y, std::vector<xyso>& out) const;
  float Orientation(const RaxImg* image, int x, int y) const;

  int radius_;
  int tau_ = 10;
  std::vector<std::pair<int, int>> circle_;
  int window_ = -1;
  int bins_ = 0;
  std::vector<uint32_t> weights_;
  std::vector<GradientVote> gradients_;
};

// The YAPE06 core: extrema of a sparse Laplacian (a cross of step 5),
// confirmed by a second-derivative measure.
class yape06_impl {
 public:
  yape06_impl(int T, int tau) : T_(T), tau_(tau) {}
  virtual ~yape06_impl() = default;
  // Replaces `points` with the points of `image` (one-channel TYP_UINT8, not
  // checked here) in row-major order; none for a picture of 10 pixels or
  // fewer in either direction.
  void Detect(const RaxImg* image, std::vector<yape_impl::xyso>& points) const;

 private:
  int32_t T_;
  int32_t tau_;
};

class HarrisKeyPointExtractor : public KeyPointExtractorInternalInterface {
 public:
  const char* Type() const override { return "HARRIS"; }
  int GetMaxKeyPoints() const override { return max_keypoints_; }
  int GetNumOctaves() const override { return num_octaves_; }
  double GetGaussSigma() const override { return gauss_sigma_; }
  int Configure(const vl::yajl::Node& settings, const vl::utils::FilePath& path) override;
  // Corners of the Harris response of each octave (the picture reduced by
  // 1, 2, 4, ...; an octave under 3 x 3 pixels ends the search); coordinates
  // and size are multiplied by the octave's step. NO_SENSE when
  // "max_keypoints" is below 1; the status of a failing image call.
  int Extract(const RaxImg* image, std::vector<KeyPoint>& keypoints) const override;
  // The same with its working images kept in `scratch`.
  int ExtractWithScratch(const RaxImg* image, std::vector<KeyPoint>& keypoints,
                         DetectorScratch& scratch) const override;

 private:
  double harris_k_ = 0.04;
  int32_t max_keypoints_ = 0;
  int32_t num_octaves_ = 1;
  double gauss_sigma_ = 1.0;
  double harris_threshold_ = 0.0001;
};

class YAPEKeypointExtractor : public KeyPointExtractorInternalInterface {
 public:
  const char* Type() const override { return "YAPE"; }
  int GetMaxKeyPoints() const override { return max_keypoints_; }
  int GetNumOctaves() const override { return num_octaves_; }
  double GetGaussSigma() const override { return gauss_sigma_; }
  int Configure(const vl::yajl::Node& settings, const vl::utils::FilePath& path) override;
  // BAD_STATE when "max_keypoints" is below 1 or the detector is not
  // configured; BAD_ARGS for a picture that is not one-channel TYP_UINT8.
  int Extract(const RaxImg* image, std::vector<KeyPoint>& keypoints) const override;

 private:
  int32_t max_keypoints_ = 0;
  int32_t radius_ = 7;
  int32_t tau_ = 10;
  bool compute_orientation_ = false;
  int32_t orientation_neighbourhood_ = 15;
  int32_t keypoint_size_ = 32;
  int32_t num_octaves_ = 0;
  double gauss_sigma_ = 0.0;
  std::unique_ptr<yape_impl> core_;
};

class YAPE06KeypointExtractor : public KeyPointExtractorInternalInterface {
 public:
  const char* Type() const override { return "YAPE06"; }
  int GetMaxKeyPoints() const override { return max_keypoints_; }
  int GetNumOctaves() const override { return num_octaves_; }
  double GetGaussSigma() const override { return gauss_sigma_; }
  int Configure(const vl::yajl::Node& settings, const vl::utils::FilePath& path) override;
  // As YAPEKeypointExtractor::Extract; every point has size 1.
  int Extract(const RaxImg* image, std::vector<KeyPoint>& keypoints) const override;

 private:
  int32_t max_keypoints_ = 0;
  int32_t laplacian_threshold_ = 30;
  int32_t tau_ = 25;
  int32_t num_octaves_ = 0;
  double gauss_sigma_ = 0.0;
  std::unique_ptr<yape06_impl> core_;
};

}  // namespace features
