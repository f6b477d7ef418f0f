// Preparation of a zone image for the vertical search: grey, cleaned,
// thresholded and turned level; the lighter second pass; the skew detector.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

#include "image/stats/statistics.h"
#include "image/core/layout.h"
#include "image/stats/threshold.h"
#include "image/hough/hough.h"
#include "image/hough/hough_variance.h"
#include "image/arith/merge.h"
#include "image/morph/morph.h"
#include "image/pixel/pixel.h"
#include "image/resample/resample.h"
#include "segmentation/detail/vertical_rounding.h"
#include "segmentation/vertical_segmentator.h"

namespace vsg {
namespace {

// The temporary images of one call, freed together when it ends.
class Temporaries {
 public:
  Temporaries() = default;
  Temporaries(const Temporaries&) = delete;
  Temporaries& operator=(const Temporaries&) = delete;
  ~Temporaries() {
    for (RaxImg& img : images_) FreeRaxImage(&img);
  }
  // A new descriptor owned by this list, zero-filled.
  RaxImg* New() {
    images_.emplace_back();
    return &images_.back();
  }

 private:
  std::deque<RaxImg> images_;  // stable addresses
};

// The 256-bin histogram of a one-channel 8-bit image.
RaxErr Histogram256(const RaxImg* img, uint32_t* bins, RaxImg* hist) {
  RaxErr rc = WrapLineBufferWithRaxImage(hist, bins, 256, 1, TYP_UINT32);
  if (rc < 0) return rc;
  const uint8_t range[2] = {0, 255};
  return ComputeHistogramImage(hist, range, img);
}

RaxErr OtsuThreshold(const RaxImg* img, uint32_t* bins, int* threshold) {
  RaxImg hist{};
  RaxErr rc = Histogram256(img, bins, &hist);
  if (rc < 0) return rc;
  OtsuThresholdResult result{};
  rc = ComputeOtsuThreshold(&result, &hist, 0, 255);
  if (rc < 0) return rc;
  *threshold = result.threshold;
  return NO_ERRORS;
}

// width x factor x height in double, truncated toward zero to int.
int PixelShare(int width, double factor, int height) {
  return detail::TruncateToInt(static_cast<double>(width) * factor * static_cast<double>(height));
}

}  // namespace

int CommonVerticalSegmentator::PreprocessZoneImage(const RaxImg& zone_image, RaxImg& processed,
                                                   int& threshold, double& angle) const {
  if (AssureRaxImageIsValid(&zone_image) != 0 || !zone_image.pScan0) return BAD_ARGS;
  const ProcessingSettings& q = processing_;
  Temporaries temps;
  const RaxImg* p = &zone_image;
  RaxErr rc;

  // Each step writes into a new image with p's layout, which becomes p.
  auto next_like = [&](const RaxImg* src, int channels, RaxImg** out) -> RaxErr {
    *out = temps.New();
    return channels == src->channels
               ? CloneRaxImagePrototype(*out, src, AO_ALLOCATE)
               : CloneDimensionedRaxImagePrototype(*out, src, channels, AO_ALLOCATE);
  };
  RaxImg* t = nullptr;

  if (zone_image.channels > 1 && q.use_rgb_channel >= 0 &&
      q.use_rgb_channel < zone_image.channels) {
    if ((rc = next_like(p, 1, &t)) < 0) return rc;
    const int32_t dst_channel = 0, src_channel = q.use_rgb_channel;
    if ((rc = CopyRaxImageChannels(t, p, &dst_channel, &src_channel, 1)) < 0) return rc;
    p = t;
  }
  if (p->channels > 1) {
    if ((rc = next_like(p, 1, &t)) < 0) return rc;
    if ((rc = ReduceImageChannels(t, p, OP_AVE)) < 0) return rc;
    p = t;
  }

  uint32_t bins[256];
  if (q.use_blink_removing) {
    RaxImg hist{};
    if ((rc = Histogram256(p, bins, &hist)) < 0) return rc;
    const int limit = PixelShare(zone_image.width, q.blink_removing_percent, zone_image.height);
    // The brightest level below which at most `limit` pixels lie above it;
    // level 0 is never taken. When no level qualifies nothing is clipped.
    int level = -1;
    int64_t sum = 0;
    for (int v = 255; v >= 1; --v) {
      sum += bins[v];
      if (sum > limit) {
        level = v;
        break;
      }
    }
    if (level >= 0) {
      RaxImg* pixel = temps.New();
      if ((rc = CloneResizedRaxImagePrototype(pixel, p, 1, 1, AO_ALLOCATE)) < 0) return rc;
      const uint8_t v = static_cast<uint8_t>(level);
      if ((rc = FillRaxImage(pixel, &v)) < 0) return rc;
      if ((rc = next_like(p, 1, &t)) < 0) return rc;
      if ((rc = MergeImage(t, p, pixel, BIOP_MIN)) < 0) return rc;
      p = t;
    }
  }

  if (q.use_background_closing) {
    // 255 where the image equals its closing (the background), darker
    // details keeping their distance from the local background.
    if ((rc = next_like(p, 1, &t)) < 0) return rc;
    if ((rc = MorphCloseImage(t, p, q.background_closing_wx, q.background_closing_wy, BO_REPEAT,
                              nullptr)) < 0)
      return rc;
    if ((rc = LinTransformImage(t, t, -1.0, 255.0)) < 0) return rc;
    if ((rc = MergeImage(t, p, t, BIOP_ADD)) < 0) return rc;
    p = t;
  }
  if (q.use_morphology_open) {
    if ((rc = next_like(p, 1, &t)) < 0) return rc;
    if ((rc = MorphOpenImage(t, p, q.morphology_open_wx, q.morphology_open_wy, BO_REPEAT,
                             nullptr)) < 0)
      return rc;
    p = t;
  }
  if (q.use_morphology_close) {
    if ((rc = next_like(p, 1, &t)) < 0) return rc;
    if ((rc = MorphCloseImage(t, p, q.morphology_close_wx, q.morphology_close_wy, BO_REPEAT,
                              nullptr)) < 0)
      return rc;
    p = t;
  }
  if (q.use_autocontrast) {
    if ((rc = next_like(p, 1, &t)) < 0) return rc;
    if ((rc = AutoContrastImage(t, p, q.autocontrast_satur_black, q.autocontrast_satur_white,
                                -1, -1)) < 0)
      return rc;
    p = t;
  }
  if (q.use_saturation) {
    // The scan reads one byte per pixel.
    if (GetRaxImageType(p) != TYP_UINT8) return NOT_IMPLEMENTED;
    uint8_t lo = 0, hi = 0;
    if ((rc = GetImageValueBounds(&lo, &hi, p)) < 0) return rc;
    // A flat image has nothing to stretch and stays as it is.
    if (hi != lo) {
      const double range = static_cast<double>(hi) - lo;
      if ((rc = next_like(p, 1, &t)) < 0) return rc;
      if ((rc = LinTransformImage(t, p, 255.0 / range, -255.0 * lo / range)) < 0) return rc;
      p = t;
    }
  }

  int otsu = 0;
  if ((rc = OtsuThreshold(p, bins, &otsu)) < 0) return rc;
  const double raised = (1.0 + q.threshold_additional) * otsu;
  const int new_threshold = detail::TruncateToInt(raised);

  if (q.use_angle_detector) {
    double skew = 0.0;
    if ((rc = DetectSkewAngle(*p, skew)) < 0) return rc;
    if (std::fabs(skew) > min_rotation_angle_) {
      if ((rc = next_like(p, 1, &t)) < 0) return rc;
      const uint8_t background = 255;
      if ((rc = RotateImage(t, p, skew, &background, QO_PIXEL)) < 0) return rc;
      p = t;
    } else {
      skew = 0.0;
    }
    angle = skew;
  }

  if ((rc = CopyRaxImage(&processed, p)) < 0) return rc;
  threshold = new_threshold;
  return NO_ERRORS;
}

int CommonVerticalSegmentator::SecondPassPreprocess(RaxImg& processed, int& threshold) const {
  RaxImg g{};
  RaxImgGuard g_guard(&g);
  RaxErr rc;
  if ((rc = CloneRaxImagePrototype(&g, &processed, AO_ALLOCATE)) < 0) return rc;
  if ((rc = GammaCorrectImage(&g, &processed, processing_.gamma_level)) < 0) return rc;

  uint32_t bins[256];
  int otsu = 0;
  if ((rc = OtsuThreshold(&g, bins, &otsu)) < 0) return rc;
  // The first level by which more than a tenth of the pixels are counted.
  const int q = PixelShare(g.width, 0.1, g.height);
  int level = 0;
  int64_t sum = 0;
  for (int v = 0; v <= 254; ++v) {
    sum += bins[v];
    if (sum > q) {
      level = v;
      break;
    }
  }
  if ((rc = CopyRaxImage(&processed, &g)) < 0) return rc;
  threshold = std::max(otsu, level);
  return NO_ERRORS;
}

int CommonVerticalSegmentator::DetectSkewAngle(const RaxImg& image, double& angle) const {
  if (!image.pScan0 || image.width < 1 || image.height < 1) return BAD_ARGS;
  if (image.channels != 1) return NOT_IMPLEMENTED;
  // Without two columns the transform has no neighbours for its level row,
  // without two rows there is no row difference: no skew to find.
  if (image.width < 2 || image.height < 2) {
    angle = 0.0;
    return NO_ERRORS;
  }
  const int w = image.width, h = image.height;
  RaxImg d{}, hough{}, lengths{};
  RaxImgGuard d_guard(&d), hough_guard(&hough), lengths_guard(&lengths);
  RaxErr rc;

  // The difference of every row to the row below.
  RaxImg top{}, bottom{};
  if ((rc = GetRaxImageRegion(&top, &image, 0, 0, w, h - 1)) < 0) return rc;
  if ((rc = GetRaxImageRegion(&bottom, &image, 0, 1, w, h - 1)) < 0) return rc;
  if ((rc = CloneResizedRaxImagePrototype(&d, &image, w, h - 1, AO_ALLOCATE)) < 0) return rc;
  if ((rc = MergeImage(&d, &top, &bottom, BIOP_ADF)) < 0) return rc;

  if ((rc = CloneFHTRaxImagePrototype(&hough, &d, TYP_UINT16, ARO_45_135, AO_ALLOCATE)) < 0)
    return rc;
  if ((rc = FastHoughTransform(&hough, &d, ARO_45_135, BIOP_ADD, 1)) < 0) return rc;
  uint8_t one[8] = {};
  if ((rc = SetUnitElement(one, GetRaxImageType(&d))) < 0) return rc;
  if ((rc = FillRaxImage(&d, one)) < 0) return rc;
  if ((rc = CloneFHTRaxImagePrototype(&lengths, &d, TYP_UINT16, ARO_45_135, AO_ALLOCATE)) < 0)
    return rc;
  if ((rc = FastHoughTransform(&lengths, &d, ARO_45_135, BIOP_ADD, 1)) < 0) return rc;

  const int n = hough.height;
  std::vector<float> var(static_cast<size_t>(n), 0.0f);
  if (ComputeHoughRowVariances(var.data(), n, &hough, &lengths) < 0) return INTERNAL_ERROR;

  // The level row itself does not compete: it takes its neighbours' mean.
  const int m0 = n / 2;
  var[m0] = (var[m0 - 1] + var[m0 + 1]) * 0.5f;
  int best = (2 * m0) / 3;
  for (int k = best + 1; k <= (4 * m0) / 3; ++k)
    if (var[k] > var[best]) best = k;
  angle = std::atan2(static_cast<double>(best - m0), static_cast<double>(m0));
  return NO_ERRORS;
}

}  // namespace vsg
