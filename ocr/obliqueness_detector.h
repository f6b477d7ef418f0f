// The obliqueness detector: measures how far the characters of a field
// image lean and keeps the last measurement of every field in named groups,
// whose mean slant a reader asks for while reading a line.
//
// Configuration (every key required):
//   {"obliqueness-detector": {"settings": {"min_angle_factor": int,
//                                          "max_angle_factor": int}},
//    "groups": {"<group>": {"settings": {"min_fields_count": int}}, ...}}
//
// Not synchronised: Process alone may run on several threads; the
// operations that store or clear measurements must not overlap any other
// operation on the same detector.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"

namespace vl {
namespace ocr {

// One measurement.
struct LineObliqueness {
  int32_t type = 0;    // 1 when a slant was measured, 0 when not
  double angle = 0.0;  // radians, 0 when type is 0
};

// The search limits: the best direction is searched among the first
// 1 / max_angle_factor of the transform rows, and one among the first
// 1 / min_angle_factor counts as no slant. Both greater than 0.
struct ObliquenessSettings {
  int32_t max_angle_factor = 0;
  int32_t min_angle_factor = 0;
};

struct ObliquenessGroup {
  std::map<std::string, LineObliqueness> fields;  // the last measurement per field
  int32_t min_fields_count = 0;                   // greater than 0
};

class ObliquenessDetector {
 public:
  // Reads "min_angle_factor", then "max_angle_factor" (GetInt), then the
  // groups. Errors: the node accessor's std::invalid_argument for missing or
  // mistyped keys; std::invalid_argument "Invalid obliqueness detector
  // settings" unless both factors are greater than 0; std::runtime_error
  // "Failed to configure deshearer instance" for a min_fields_count of 0 or
  // less.
  explicit ObliquenessDetector(const vl::yajl::Node& node);

  // Measures one field image and stores nothing. The image is one-channel
  // of any element type the library transforms. std::invalid_argument
  // "Invalid input field image" for an invalid descriptor, "Only gray images
  // are supported" for another channel count; std::runtime_error "Invalid
  // pointer" when a transform row cannot be read, and the failed-call
  // error for library calls, among them images narrower than 2 pixels or
  // without rows. All images of the call are freed on every path.
  LineObliqueness Process(const RaxImg& image) const;

  // Checks the group, measures the image and stores the result under the
  // field, replacing an earlier one; returns the stored value (valid until
  // the field is measured again or the groups are cleared). Nothing is
  // stored when the measurement throws.
  const LineObliqueness& ProcessField(const std::string& group, const std::string& field,
                                      const RaxImg& image);

  // The stored measurement of a field; std::out_of_range "invalid map<K, T>
  // key" when the field was never measured in that group.
  LineObliqueness GetFieldObliqueness(const std::string& group, const std::string& field) const;

  // {1, mean angle} over the group's stored measurements of type 1 when
  // there are at least min_fields_count of them, else {0, 0.0}.
  LineObliqueness EstimateGroupObliqueness(const std::string& group) const;

  // std::runtime_error "Group name '<group>' not found!" for a group that is
  // not configured. The three operations above call it first.
  void CheckGroup(const std::string& group) const;

  // Forgets every stored measurement; the groups and settings stay. A new
  // document calls it, so that fields of earlier documents no longer count
  // in a group's estimate.
  void ClearGroups();

  const ObliquenessSettings& settings() const { return *settings_; }

 private:
  std::unique_ptr<ObliquenessSettings> settings_;
  std::map<std::string, ObliquenessGroup> groups_;
};

}  // namespace ocr
}  // namespace vl
