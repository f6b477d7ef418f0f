/*
 * Estimates how far the strokes of a one-channel field image lean: the absolute differences
 * between neighbouring columns go through a fast Hough transform, and the transform row whose
 * values, taken with per-line denominators, vary most gives the slant. The denominators come from
 * a second transform of an all-ones image of the same size. ProcessField stores each result per
 * group and field. EstimateGroupObliqueness averages a group's measured slants once enough fields
 * have one, and ClearGroups empties the stored results while the configured groups stay.
 */
#include "ocr/obliqueness_detector.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "foundation/rax_err.h"
#include "image/hough/hough.h"
#include "image/hough/hough_variance.h"
#include "image/arith/merge.h"

namespace vl {
namespace ocr {

ObliquenessDetector::ObliquenessDetector(const vl::yajl::Node& node)
    : settings_(std::make_unique<ObliquenessSettings>()) {
  const vl::yajl::Node settings = node["obliqueness-detector"]["settings"];
  settings_->min_angle_factor = settings["min_angle_factor"].GetInt();
  settings_->max_angle_factor = settings["max_angle_factor"].GetInt();
  if (settings_->min_angle_factor <= 0 || settings_->max_angle_factor <= 0)
    throw std::invalid_argument("Invalid obliqueness detector settings");

  const vl::yajl::Node groups = node["groups"];
  std::vector<std::string> names;
  groups.GetKeys(names);
  for (const std::string& name : names) {
    const int count = groups[name]["settings"]["min_fields_count"].GetInt();
    if (count <= 0) throw std::runtime_error("Failed to configure deshearer instance");
    ObliquenessGroup& group = groups_[name];
    group.fields.clear();
    group.min_fields_count = count;
  }
}

LineObliqueness ObliquenessDetector::Process(const RaxImg& img) const {
  if (AssureRaxImageIsValid(&img) != 0) throw std::invalid_argument("Invalid input field image");
  if (img.channels != 1) throw std::invalid_argument("Only gray images are supported");

  RaxImg drv{}, hough{}, denom{};
  RaxImgGuard drv_guard(&drv), hough_guard(&hough), denom_guard(&denom);

  // The difference of every column to its right neighbour.
  RaxImg reg0{}, reg1{};
  // The two regions are the image without its last column and without its first, so a width of 5
  // gives two 4-wide regions, and column k of the result pairs columns k and k+1.
  RAX_CHECK(GetRaxImageRegion(&reg0, &img, 0, 0, img.width - 1, img.height));
  RAX_CHECK(GetRaxImageRegion(&reg1, &img, 1, 0, img.width - 1, img.height));
  RAX_CHECK(CloneResizedRaxImagePrototype(&drv, &img, img.width - 1, img.height));
  RAX_CHECK(MergeImage(&drv, &reg0, &reg1, BIOP_ADF));

  RAX_CHECK(CloneFHTRaxImagePrototype(&hough, &drv, TYP_UINT16, ARO_0_45));
  RAX_CHECK(FastHoughTransform(&hough, &drv, ARO_0_45));
  uint8_t one[8] = {};
  RAX_CHECK(SetUnitElement(one, GetRaxImageType(&drv)));
  RAX_CHECK(CloneFHTRaxImagePrototype(&denom, &drv, TYP_UINT16, ARO_0_45));
  // The derivative is already transformed into hough, so its buffer can be overwritten with ones;
  // transforming that constant image sums the ones along each Hough line, the denominator of the
  // variances.
  RAX_CHECK(FillRaxImage(&drv, &one));
  RAX_CHECK(FastHoughTransform(&denom, &drv, ARO_0_45));

  const int n = hough.height;
  std::vector<float> var(static_cast<size_t>(n), 0.0f);
  if (ComputeHoughRowVariances(var.data(), n, &hough, &denom) < 0)
    throw std::runtime_error("Invalid pointer");

  // The first greatest spread among the first 1/max of the rows; row 0
  // (upright) when that range is empty.
  const int limit = n / settings_->max_angle_factor;
  int best = 0;
  // Strict > keeps the first row among equal spreads. Example: 100 rows with max_angle_factor 4
  // search rows 1 to 24; with min_angle_factor 20, a best row below 5 counts as upright.
  for (int r = 1; r < limit; ++r)
    if (var[r] > var[best]) best = r;
  if (best < n / settings_->min_angle_factor) return {0, 0.0};

  RaxSegment segm{};
  const RaxPoint houghPoint{0, best};
  // The point in column 0 and the chosen row is turned back into a segment; atan2 of its
  // horizontal over its vertical extent gives the angle from the vertical.
  RAX_CHECK(HoughPoint2Line(&segm, houghPoint, &img, ARO_0_45));
  return {1, std::atan2((segm.x1 - segm.x0) + 0.5, (segm.y1 - segm.y0) + 0.5)};
}

void ObliquenessDetector::CheckGroup(const std::string& group) const {
  if (groups_.find(group) == groups_.end())
    throw std::runtime_error("Group name '" + group + "' not found!");
}

const LineObliqueness& ObliquenessDetector::ProcessField(const std::string& group,
                                                         const std::string& field,
                                                         const RaxImg& image) {
  CheckGroup(group);
  // Measuring before indexing the map means a throwing measurement leaves no default entry behind.
  const LineObliqueness measured = Process(image);
  LineObliqueness& stored = groups_[group].fields[field];
  stored = measured;
  return stored;
}

LineObliqueness ObliquenessDetector::GetFieldObliqueness(const std::string& group,
                                                         const std::string& field) const {
  CheckGroup(group);
  const auto& fields = groups_.at(group).fields;
  const auto it = fields.find(field);
  if (it == fields.end()) throw std::out_of_range("invalid map<K, T> key");
  return it->second;
}

LineObliqueness ObliquenessDetector::EstimateGroupObliqueness(const std::string& group) const {
  CheckGroup(group);
  const ObliquenessGroup& g = groups_.at(group);
  int count = 0;
  double sum = 0.0;
  for (const auto& entry : g.fields) {
    if (entry.second.type != 1) continue;
    ++count;
    sum += entry.second.angle;
  }
  // Only type-1 measurements count; min_fields_count is above 0, so the division always has a
  // count of at least 1. Example: angles 0.1 and 0.3 with a minimum of 2 give {1, 0.2}, with a
  // minimum of 3 {0, 0.0}.
  if (count < g.min_fields_count) return {0, 0.0};
  return {1, sum / count};
}

void ObliquenessDetector::ClearGroups() {
  for (auto& entry : groups_) entry.second.fields.clear();
}

}  // namespace ocr
}  // namespace vl
