#include <algorithm>

#include "foundation/yajl_node.h"
#include "image/filter/filter.h"
#include "image/pixel/pixel.h"
#include "image/resample/resample.h"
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

// The working images of one octave in a detector scratch.
enum HarrisImage { kResized, kF, kA, kB, kC };

float* FloatRow(const RaxImg& img, int64_t y) {
  return reinterpret_cast<float*>(img.pScan0 + y * img.stride);
}

// Elements [from, to) of one row of the derivative products; `up` and
// `down` are the rows above and below, unread on the first and last row,
// whose vertical difference is zero; kHorizontal is false for the first and
// last pixel, which have no horizontal difference. Pixels are `ch` elements
// apart.
template <bool kVertical, bool kHorizontal>
void ProductsRow(const float* __restrict f, const float* __restrict up,
                 const float* __restrict down, float* __restrict a, float* __restrict b,
                 float* __restrict c, int64_t ch, int64_t from, int64_t to) {
  for (int64_t e = from; e < to; ++e) {
    const float ix = kHorizontal ? f[e + ch] - f[e - ch] : 0.0f;
    const float iy = kVertical ? down[e] - up[e] : 0.0f;
    a[e] = ix * ix;
    b[e] = iy * iy;
    c[e] = ix * iy;
  }
}

// The central differences of F (zero on the first and last column and row)
// and their products, Ix Ix into A, Iy Iy into B and Ix Iy into C: the
// values of differentiating F and multiplying the derivatives image by
// image, in one sweep instead of five. Pictures of fewer than three columns
// never come here.
void DerivativeProducts(const RaxImg& F, const RaxImg& A, const RaxImg& B, const RaxImg& C) {
  const int64_t h = F.height, ch = F.channels, L = static_cast<int64_t>(F.width) * ch;
  for (int64_t y = 0; y < h; ++y) {
    const float* f = FloatRow(F, y);
    float* a = FloatRow(A, y);
    float* b = FloatRow(B, y);
    float* c = FloatRow(C, y);
    if (y == 0 || y == h - 1) {
      ProductsRow<false, false>(f, f, f, a, b, c, ch, 0, ch);
      ProductsRow<false, true>(f, f, f, a, b, c, ch, ch, L - ch);
      ProductsRow<false, false>(f, f, f, a, b, c, ch, L - ch, L);
    } else {
      const float* up = FloatRow(F, y - 1);
      const float* down = FloatRow(F, y + 1);
      ProductsRow<true, false>(f, up, down, a, b, c, ch, 0, ch);
      ProductsRow<true, true>(f, up, down, a, b, c, ch, ch, L - ch);
      ProductsRow<true, false>(f, up, down, a, b, c, ch, L - ch, L);
    }
  }
}

// R = (Sxx Syy - Sxy Sxy) - (k (Sxx + Syy)^2 + 0) into R, each operation
// rounded to float in the order of the image-by-image steps it replaces
// (the scaling by k in float, as a linear transform of a float image does).
void HarrisResponse(const RaxImg& Sxx, const RaxImg& Syy, const RaxImg& Sxy, const RaxImg& R,
                    double k) {
  const float kf = static_cast<float>(k), shift = static_cast<float>(0.0);
  const int64_t L = static_cast<int64_t>(R.width) * R.channels;
  for (int64_t y = 0; y < R.height; ++y) {
    const float* __restrict xx = FloatRow(Sxx, y);
    const float* __restrict yy = FloatRow(Syy, y);
    const float* __restrict xy = FloatRow(Sxy, y);
    float* __restrict r = FloatRow(R, y);
    for (int64_t e = 0; e < L; ++e) {
      const float det = xx[e] * yy[e];
      const float xy2 = xy[e] * xy[e];
      const float d = det - xy2;
      const float trace = xx[e] + yy[e];
      const float trace2 = trace * trace;
      const float scaled = trace2 * kf;
      const float penalty = scaled + shift;
      r[e] = d - penalty;
    }
  }
}

// The Harris response of one octave, appended to `keypoints`. The images
// live in `scratch` and are rewritten whole before being read: fresh images
// on every call cost a round of page faults each, which dominated the whole
// detector on large pictures. The Gaussian smoothings never work in place,
// which would cost a scratch image and a copy each.
RaxErr HarrisOctave(const RaxImg* image, int d, double sigma, double k, double threshold,
                    std::vector<KeyPoint>& keypoints, DetectorScratch& scratch) {
  RaxImg& resized = scratch.images[kResized];
  RaxImg& F = scratch.images[kF];
  RaxImg& A = scratch.images[kA];
  RaxImg& B = scratch.images[kB];
  RaxImg& C = scratch.images[kC];
  RaxErr rc;
#define HARRIS_STEP(call) \
  if ((rc = (call)) < 0) return rc
  // The first octave keeps the picture's size, where resampling is a copy.
  const RaxImg* octave = image;
  if (d > 1) {
    HARRIS_STEP(KeepOrAllocateRaxImage(&resized, image->width / d, image->height / d,
                                       image->channels, GetRaxImageType(image)));
    HARRIS_STEP(ScaleImage(&resized, image, QO_PIXEL));
    octave = &resized;
  }
  const int w = octave->width, h = octave->height, ch = octave->channels;
  for (RaxImg* img : {&F, &A, &B, &C})
    HARRIS_STEP(KeepOrAllocateRaxImage(img, w, h, ch, TYP_REAL32));
  // Grey levels scaled to [0, 1] as the conversion to float does.
  HARRIS_STEP(LinTransformImage(&F, octave, 1.0 / 255.0, 0.0, 0));
  DerivativeProducts(F, A, B, C);
  // Structure tensor, each product smoothed by the same sigma: Sxx into F,
  // Syy into A, Sxy into B; the response then goes into C.
  HARRIS_STEP(GaussFilterImage(&F, &A, sigma, sigma, BO_VOID));
  HARRIS_STEP(GaussFilterImage(&A, &B, sigma, sigma, BO_VOID));
  HARRIS_STEP(GaussFilterImage(&B, &C, sigma, sigma, BO_VOID));
#undef HARRIS_STEP
  HarrisResponse(F, A, B, C, k);
  const RaxImg& R = C;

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
  DetectorScratch scratch;
  return ExtractWithScratch(image, keypoints, scratch);
}

int HarrisKeyPointExtractor::ExtractWithScratch(const RaxImg* image,
                                                std::vector<KeyPoint>& keypoints,
                                                DetectorScratch& scratch) const {
  if (max_keypoints_ < 1) return NO_SENSE;
  keypoints.clear();
  if (!image) return BAD_ARGS;
  for (int o = 0; o < num_octaves_; ++o) {
    // An octave under 3 x 3 pixels has no interior, and every later one is
    // smaller still (this also keeps the step 2^o from overflowing).
    if (o > 30 || (image->width >> o) < 3 || (image->height >> o) < 3) break;
    const int d = 1 << o;
    const RaxErr rc = HarrisOctave(image, d, gauss_sigma_, harris_k_, harris_threshold_, keypoints, scratch);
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
