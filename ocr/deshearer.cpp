/*
 * Estimates the shear angle of a text line image, through a common engine and a dummy engine that
 * always reports no shear. The common engine halves the image width and takes differences of
 * neighbouring columns so strokes stand out. It then runs a fast Hough transform over the ARO_0_45
 * range on that difference image and on an image of ones, which counts the pixels per line. Row
 * variances of the two transforms rank the directions. The most varied row within
 * max_angle_threshold is reported as an angle, unless it lies below min_angle_threshold.
 */
#include "ocr/deshearer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "foundation/rax_err.h"
#include "image/hough/hough.h"
#include "image/hough/hough_variance.h"
#include "image/arith/merge.h"
#include "image/resample/resample.h"

namespace vl {
namespace ocr {
namespace tr {
namespace {

const Registrar<DeshearerEngineRegistry, CommonDeshearerEngine> kRegisterCommonDeshearerEngine;
const Registrar<DeshearerEngineRegistry, DummyDeshearerEngine> kRegisterDummyDeshearerEngine;

// Both thresholds are fractions of the transform's row count, so they must lie in [0, 1]; NaN
// fails both comparisons and is rejected too.
bool IsFraction(double v) { return v >= 0.0 && v <= 1.0; }

}  // namespace

void RegisterCommonDeshearerEngine() {
  DeshearerEngineRegistry::Register<CommonDeshearerEngine>();
}

void RegisterDummyDeshearerEngine() { DeshearerEngineRegistry::Register<DummyDeshearerEngine>(); }

std::unique_ptr<DeshearerEngine> DummyDeshearerEngine::Create(const vl::yajl::Node&,
                                                              const vl::utils::FilePath&) const {
  return std::make_unique<DummyDeshearerEngine>();
}

// Reports no shear with angle 0, the same result the common engine gives below its minimum.
LineShearness DummyDeshearerEngine::ProcessImpl(const RaxImg&) const { return {0, 0.0}; }

CommonDeshearerEngine::CommonDeshearerEngine(const vl::yajl::Node& settings) {
  max_angle_threshold_ = settings["max_angle_threshold"].GetDouble();
  min_angle_threshold_ = settings["min_angle_threshold"].GetDouble();
  if (!IsFraction(min_angle_threshold_))
    throw std::invalid_argument("DESHEARER: Invalid min angle threshold argument");
  if (!IsFraction(max_angle_threshold_))
    throw std::invalid_argument("DESHEARER: Invalid max angle threshold argument");
}

std::unique_ptr<DeshearerEngine> CommonDeshearerEngine::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  return std::make_unique<CommonDeshearerEngine>(settings);
}

std::vector<float> ComputeDirectionVariances(const RaxImg& hough, const RaxImg& denom,
                                             double max_angle_threshold) {
  if (CompareRaxImagePrototypes(&hough, &denom) != 0)
    throw std::invalid_argument("DESHEARER: inconsistent image prototypes");
  const int n = hough.height;
  std::vector<float> var(static_cast<size_t>(std::max(n, 0)), 0.0f);
  // The thresholds are fractions, so the product stays within 0..n.
  const int rows = static_cast<int>(n * max_angle_threshold);
  if (ComputeHoughRowVariances(var.data(), rows, &hough, &denom) < 0)
    throw std::runtime_error("DESHEARER: Invalid image line pointer");
  return var;
}

LineShearness CommonDeshearerEngine::ProcessImpl(const RaxImg& line_image) const {
  if (AssureRaxImageIsValid(&line_image) != 0)
    throw std::invalid_argument("DESHEARER: Invalid input field image");
  if (line_image.channels != 1)
    throw std::invalid_argument("DESHEARER: Only gray images are supported");

  RaxImg scaled_line{}, drv{}, hough{}, denom{};
  RaxImgGuard scaled_guard(&scaled_line), drv_guard(&drv), hough_guard(&hough),
      denom_guard(&denom);

  // Strokes are measured on a half-width copy: it halves the work and
  // doubles the lean that one transform row stands for.
  if (CloneResizedRaxImagePrototype(&scaled_line, &line_image, line_image.width / 2,
                                    line_image.height, AO_ALLOCATE) < 0)
    throw std::runtime_error("DESHEARER: Failed to resize image!");
  if (ScaleImage(&scaled_line, &line_image, QO_SUBPIXEL) < 0)
    throw std::runtime_error("DESHEARER: Failed to scale image!");

  // The difference of every column to its right neighbour: strong where
  // strokes stand.
  RaxImg reg0{}, reg1{};
  // The two regions are offset by one column and both are width - 1 wide, so merging them pairs
  // each column with its right neighbour.
  RAX_CHECK(GetRaxImageRegion(&reg0, &scaled_line, 0, 0, scaled_line.width - 1, scaled_line.height));
  RAX_CHECK(GetRaxImageRegion(&reg1, &scaled_line, 1, 0, scaled_line.width - 1, scaled_line.height));
  RAX_CHECK(CloneResizedRaxImagePrototype(&drv, &scaled_line, scaled_line.width - 1, scaled_line.height));
  RAX_CHECK(MergeImage(&drv, &reg0, &reg1, BIOP_ADF));

  RAX_CHECK(CloneFHTRaxImagePrototype(&hough, &drv, TYP_UINT16, ARO_0_45));
  RAX_CHECK(FastHoughTransform(&hough, &drv, ARO_0_45));
  // The same transform of ones counts the pixels each line crosses.
  uint8_t canvas_one[8] = {};
  RAX_CHECK(SetUnitElement(canvas_one, GetRaxImageType(&drv)));
  RAX_CHECK(CloneFHTRaxImagePrototype(&denom, &drv, TYP_UINT16, ARO_0_45));
  // drv is overwritten with ones only after its own transform is taken; doing this earlier would
  // lose the differences in hough.
  RAX_CHECK(FillRaxImage(&drv, &canvas_one));
  RAX_CHECK(FastHoughTransform(&denom, &drv, ARO_0_45));

  const std::vector<float> var = ComputeDirectionVariances(hough, denom, max_angle_threshold_);
  const int n = hough.height;
  const int best = static_cast<int>(std::max_element(var.begin(), var.end()) - var.begin());
  // A best row below n * min_angle_threshold counts as no shear: with n = 64 and a threshold of
  // 0.1, rows 0 to 5 return {0, 0.0}.
  if (best < static_cast<int>(n * min_angle_threshold_)) return {0, 0.0};

  RaxSegment segm{};
  const RaxPoint houghPoint{0, best};
  RAX_CHECK(HoughPoint2Line(&segm, houghPoint, &scaled_line, ARO_0_45));
  // The angle from the vertical in the half-width copy, doubled back to the
  // line's own width.
  return {1, 2.0 * std::atan2(static_cast<double>(segm.x1 - segm.x0),
                              static_cast<double>(segm.y1 - segm.y0))};
}

}  // namespace tr
}  // namespace ocr
}  // namespace vl
