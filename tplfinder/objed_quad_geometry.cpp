// The geometry of the object-detector quadrangle search: the tilt of a
// window's content, the corners of a tilted rectangle and the largest group
// of detections.
#include <cmath>
#include <vector>

#include "image/core/rax_image.h"
#include "image/hough/hough.h"
#include "image/hough/hough_variance.h"
#include "image/arith/merge.h"
#include "image/resample/resample.h"
#include "tplfinder/objed_quad_finder.h"

namespace vl {
namespace tplfinder {

int DetectAngle(const RaxImg* region, double* angle, double* confidence) {
  if (region == nullptr || region->pScan0 == nullptr || GetRaxImageType(region) != TYP_UINT8)
    return -1;
  if (angle != nullptr) *angle = 0.0;
  if (confidence != nullptr) *confidence = 0.0;
  const int w = region->width;
  const int h = region->height;
  // The gradient needs two rows and the centre slope two neighbours.
  if (w < 2 || h < 2) return NO_ERRORS;

  RaxImg gray{};
  RaxImgGuard gray_guard(&gray);
  RaxErr rc = NewRaxImagePrototype(&gray, w, h, 1, TYP_UINT8);
  if (rc < 0) return rc;
  if ((rc = ReduceImageChannels(&gray, region, OP_AVE)) < 0) return rc;

  // The vertical gradient: rows 0..h-2 against rows 1..h-1.
  RaxImg upper{}, lower{};
  if ((rc = GetRaxImageRegion(&upper, &gray, 0, 0, w, h - 1)) < 0) return rc;
  if ((rc = GetRaxImageRegion(&lower, &gray, 0, 1, w, h - 1)) < 0) return rc;
  RaxImg gradient{};
  RaxImgGuard gradient_guard(&gradient);
  if ((rc = NewRaxImagePrototype(&gradient, w, h - 1, 1, TYP_UINT8)) < 0) return rc;
  if ((rc = MergeImage(&gradient, &upper, &lower, BIOP_ADF)) < 0) return rc;

  // Line sums of the gradient, and of ones: the pixels on each line.
  RaxImg sums{}, lengths{};
  RaxImgGuard sums_guard(&sums);
  RaxImgGuard lengths_guard(&lengths);
  if ((rc = CloneFHTRaxImagePrototype(&sums, &gradient, TYP_UINT16, ARO_45_135, 1)) < 0) return rc;
  if ((rc = FastHoughTransform(&sums, &gradient, ARO_45_135, BIOP_ADD, 1)) < 0) return rc;
  const uint8_t one = 1;
  if ((rc = FillRaxImage(&gradient, &one)) < 0) return rc;
  if ((rc = CloneFHTRaxImagePrototype(&lengths, &gradient, TYP_UINT16, ARO_45_135, 1)) < 0)
    return rc;
  if ((rc = FastHoughTransform(&lengths, &gradient, ARO_45_135, BIOP_ADD, 1)) < 0) return rc;

  const int n = sums.height;
  std::vector<float> variance(static_cast<size_t>(n));
  if ((rc = ComputeHoughRowVariances(variance.data(), n, &sums, &lengths)) < 0) return rc;
  // The exactly horizontal lines follow the pixel grid and would win by
  // themselves; they get the mean of their neighbours.
  const int mid = n / 2;
  variance[mid] = (variance[mid - 1] + variance[mid + 1]) * 0.5f;
  int best = (2 * mid) / 3;
  for (int r = best + 1; r <= (4 * mid) / 3; ++r)
    if (variance[r] > variance[best]) best = r;
  if (angle != nullptr) *angle = std::atan2(static_cast<double>(best - mid), mid);
  if (confidence != nullptr) *confidence = variance[best] - variance[mid];
  return NO_ERRORS;
}

vl::quad2<double> GetRotatedRectCorners(const vl::rect2<double>& rect, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  const auto turn = [c, s](double x, double y) {
    return vl::pnt2<double>(x * c - y * s, x * s + y * c);
  };
  const double right = rect.x + rect.width - 1.0;
  const double bottom = rect.y + rect.height - 1.0;
  return vl::quad2<double>(turn(rect.x, rect.y), turn(right, rect.y), turn(right, bottom),
                           turn(rect.x, bottom));
}

objed::DetectionGroup FindLargestRectGroup(const std::vector<vl::rect2<int>>& rects,
                                           double threshold) {
  objed::DetectionGroup best{vl::rect2<int>(), 0};
  for (const objed::DetectionGroup& group : objed::GroupRects(rects, threshold))
    if (group.count > best.count) best = group;
  return best;
}

}  // namespace tplfinder
}  // namespace vl
