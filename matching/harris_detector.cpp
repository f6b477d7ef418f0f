#include <algorithm>

#include "foundation/yajl_node.h"
#include "image/filter/filter.h"
#include "image/arith/merge.h"
#include "image/pixel/pixel.h"
#include "image/resample/resample.h"
#include "image/warp/image_utils.h"
#include "matching/keypoint_detectors.h"

namespace features {

int HarrisKeyPointExtractor::Configure(const vl::yajl::Node& settings,
                                       const vl::utils::FilePath& /*path*/) {
  if (settings["type"].GetString() != Type()) return -1;
  const int max_keypoints = settings["max_keypoints"].GetInt();
  const double harris_k = settings["harris_k"].GetDoubleOrDefault(harris_k_);
  const double harris_threshold =
      settings["harris_threshold"].GetDoubleOrDefault(harris_threshold_);
  const int num_octaves = settings["num_octaves"].GetIntOrDefault(num_octaves_);
  const double gauss_sigma = settings["gauss_sigma"].GetDoubleOrDefault(gauss_sigma_);
  if (num_octaves < 0) return -1;
  max_keypoints_ = max_keypoints;
  harris_k_ = harris_k;
  harris_threshold_ = harris_threshold;
  num_octaves_ = num_octaves;
  gauss_sigma_ = gauss_sigma;
  return 0;
}

namespace {

// The Harris response of one octave, appended to `keypoints`. Every image is
// freed by its guard on every path. Images are reused once their values are
// no longer needed: each fresh image costs a round of page faults, which
// dominates the whole detector on large pictures.
RaxErr HarrisOctave(const RaxImg* image, int d, double sigma, double k, double threshold,
                    std::vector<KeyPoint>& keypoints) {
  RaxImg resized{}, F{}, Ix{}, Iy{}, Syy{}, Sxy{};
  RaxImgGuard g0(&resized), g1(&F), g2(&Ix), g3(&Iy), g4(&Syy), g5(&Sxy);
  RaxErr rc;
#define HARRIS_STEP(call) \
  if ((rc = (call)) < 0) return rc
  // The first octave keeps the picture's size, where resampling is a copy.
  const RaxImg* octave = image;
  if (d > 1) {
    HARRIS_STEP(
        CloneResizedRaxImagePrototype(&resized, image, image->width / d, image->height / d));
    HARRIS_STEP(ScaleImage(&resized, image, QO_PIXEL));
    octave = &resized;
  }
  HARRIS_STEP(vl::utils::ConvertImageToFloat(&F, octave));
  for (RaxImg* img : {&Ix, &Iy, &Syy, &Sxy}) HARRIS_STEP(CloneRaxImagePrototype(img, &F));
  HARRIS_STEP(DifferentiateImage(&Ix, &Iy, &F, 1, BO_VOID));
  // Structure tensor, each product smoothed by the same sigma; Sxx takes F's
  // place.
  RaxImg& Sxx = F;
  HARRIS_STEP(MergeImage(&Sxx, &Ix, &Ix, BIOP_MUL));
  HARRIS_STEP(GaussFilterImage(&Sxx, &Sxx, sigma, sigma, BO_VOID));
  HARRIS_STEP(MergeImage(&Syy, &Iy, &Iy, BIOP_MUL));
  HARRIS_STEP(GaussFilterImage(&Syy, &Syy, sigma, sigma, BO_VOID));
  HARRIS_STEP(MergeImage(&Sxy, &Ix, &Iy, BIOP_MUL));
  HARRIS_STEP(GaussFilterImage(&Sxy, &Sxy, sigma, sigma, BO_VOID));
  // R = (Sxx Syy - Sxy Sxy) - k (Sxx + Syy)^2, one float step at a time,
  // into the derivative images.
  RaxImg& R = Ix;
  HARRIS_STEP(MergeImage(&R, &Sxx, &Syy, BIOP_MUL));
  HARRIS_STEP(MergeImage(&Iy, &Sxy, &Sxy, BIOP_MUL));
  HARRIS_STEP(MergeImage(&R, &R, &Iy, BIOP_SUB));
  HARRIS_STEP(MergeImage(&Sxy, &Sxx, &Syy, BIOP_ADD));
  HARRIS_STEP(MergeImage(&Sxy, &Sxy, &Sxy, BIOP_MUL));
  HARRIS_STEP(LinTransformImage(&Sxy, &Sxy, k, 0.0));
  HARRIS_STEP(MergeImage(&R, &R, &Sxy, BIOP_SUB));
#undef HARRIS_STEP

  const int w = R.width, h = R.height;
  auto at = [&R](int x, int y) {
    return reinterpret_cast<const float*>(R.pScan0 + static_cast<int64_t>(y) * R.stride)[x];
  };
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const float v = at(x, y);
      if (!(static_cast<double>(v) > threshold)) continue;
      bool peak = true;
      for (int dy = -1; dy <= 1 && peak; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if ((dx != 0 || dy != 0) && !(v > at(x + dx, y + dy))) {
            peak = false;
            break;
          }
      if (peak) keypoints.emplace_back(x * d, y * d, d, 0.0, static_cast<double>(v));
    }
  }
  return NO_ERRORS;
}

}  // namespace

int HarrisKeyPointExtractor::Extract(const RaxImg* image, std::vector<KeyPoint>& keypoints) const {
  if (max_keypoints_ < 1) return NO_SENSE;
  keypoints.clear();
  if (!image) return BAD_ARGS;
  for (int o = 0; o < num_octaves_; ++o) {
    // An octave under 3 x 3 pixels has no interior, and every later one is
    // smaller still (this also keeps the step 2^o from overflowing).
    if (o > 30 || (image->width >> o) < 3 || (image->height >> o) < 3) break;
    const int d = 1 << o;
    const RaxErr rc = HarrisOctave(image, d, gauss_sigma_, harris_k_, harris_threshold_, keypoints);
    if (rc < 0) {
      keypoints.clear();
      return rc;
    }
  }
  // Stable, so equal responses keep their scan order.
  std::stable_sort(keypoints.begin(), keypoints.end(),
                   [](const KeyPoint& a, const KeyPoint& b) { return a.score > b.score; });
  if (keypoints.size() > static_cast<size_t>(max_keypoints_)) keypoints.resize(max_keypoints_);
  return 0;
}

}  // namespace features
