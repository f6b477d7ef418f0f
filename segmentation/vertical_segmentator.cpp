/*
 * Builds the "common" segmentator from its JSON settings and runs its whole pipeline on one zone.
 * The constructor fills the processing and search settings and the layout lines from optional
 * keys, keeping the struct defaults for absent ones. Process clones the zone into a one-channel
 * work image and prepares it, then runs the line, field and layout search. When the score is
 * exactly 0 and the second pass is enabled, it repeats the search on a gamma-corrected image.
 * Last, it gives every stored result its angle and zone rectangle, turning boxes back through
 * RotateRectBack when the skew is large enough.
 */
#include "segmentation/vertical_segmentator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "segmentation/detail/vertical_rounding.h"

namespace vsg {
namespace {

using detail::TruncateToInt;

// A namespace-scope object, so it is constructed during static initialisation, ahead of main.
const vl::ocr::Registrar<VerticalSegmentatorRegistry, CommonVerticalSegmentator>
    kRegisterCommonVerticalSegmentator;

// Optional keys: read only when present, so a present value of the wrong
// kind still throws the accessor's error.
void ReadInt(const vl::yajl::Node& node, const char* key, int32_t& value) {
  // The field's current value is passed as the default, so a missing key leaves the struct's
  // initialiser in place.
  value = node[key].GetIntOrDefault(value);
}
void ReadBool(const vl::yajl::Node& node, const char* key, bool& value) {
  value = node[key].GetBoolOrDefault(value);
}
void ReadDouble(const vl::yajl::Node& node, const char* key, double& value) {
  value = node[key].GetDoubleOrDefault(value);
}
void ReadString(const vl::yajl::Node& node, const char* key, std::string& value) {
  // Strings have no default-taking accessor here, so presence is tested with IsValid before
  // reading.
  const vl::yajl::Node child = node[key];
  if (child.IsValid()) value = child.GetString();
}

// The length of an array node: the accessor's error for anything that has
// no length, and its "not an array" error for an object.
int ArrayLength(const vl::yajl::Node& node) {
  // The length is taken before the array test, so a missing or scalar node fails with the
  // accessor's own error first.
  const int length = node.GetLength();
  if (!node.IsArray()) throw std::invalid_argument("non-array nodes cannot fill vectors");
  return length;
}

LayoutObject ReadObject(const vl::yajl::Node& node) {
  LayoutObject object;
  ReadString(node, "name", object.name);
  ReadBool(node, "is_optional", object.is_optional);
  ReadString(node, "type", object.type);
  return object;
}

LayoutLine ReadLine(const vl::yajl::Node& node) {
  LayoutLine line;
  ReadString(node, "name", line.name);
  ReadBool(node, "is_optional", line.is_optional);
  ReadString(node, "type", line.type);
  // Without "objects" the line has none, and MatchLineToLayout then scores it 1.0, or 0.5 when the
  // line is optional.
  const vl::yajl::Node objects = node["objects"];
  if (objects.IsValid()) {
    const int count = ArrayLength(objects);
    for (int i = 0; i < count; ++i) line.objects.push_back(ReadObject(objects[i]));
  }
  return line;
}

}  // namespace

void RegisterCommonVerticalSegmentator() {
  VerticalSegmentatorRegistry::Register<CommonVerticalSegmentator>();
}

// Settings stay at their member defaults and the layout is empty.
CommonVerticalSegmentator::CommonVerticalSegmentator() { Clear(); }

CommonVerticalSegmentator::CommonVerticalSegmentator(const vl::yajl::Node& settings) {
  const vl::yajl::Node p = settings["processing"];
  ProcessingSettings& q = processing_;
  ReadInt(p, "use_rgb_channel", q.use_rgb_channel);
  ReadBool(p, "use_blink_removing", q.use_blink_removing);
  ReadDouble(p, "blink_removing_percent", q.blink_removing_percent);
  ReadBool(p, "use_background_closing", q.use_background_closing);
  ReadInt(p, "background_closing_wx", q.background_closing_wx);
  ReadInt(p, "background_closing_wy", q.background_closing_wy);
  ReadBool(p, "use_morphology_open", q.use_morphology_open);
  ReadInt(p, "morphology_open_wx", q.morphology_open_wx);
  ReadInt(p, "morphology_open_wy", q.morphology_open_wy);
  ReadBool(p, "use_morphology_close", q.use_morphology_close);
  ReadInt(p, "morphology_close_wx", q.morphology_close_wx);
  ReadInt(p, "morphology_close_wy", q.morphology_close_wy);
  ReadBool(p, "use_autocontrast", q.use_autocontrast);
  ReadDouble(p, "autocontrast_satur_black", q.autocontrast_satur_black);
  ReadDouble(p, "autocontrast_satur_white", q.autocontrast_satur_white);
  ReadBool(p, "use_saturation", q.use_saturation);
  ReadBool(p, "use_angle_detector", q.use_angle_detector);
  ReadBool(p, "use_second_pass", q.use_second_pass);
  ReadDouble(p, "gamma_level", q.gamma_level);
  ReadDouble(p, "threshold_additional", q.threshold_additional);

  const vl::yajl::Node s = settings["settings"];
  ReadInt(s, "max_v_size", search_.max_v_size);
  ReadInt(s, "min_v_size", search_.min_v_size);
  ReadInt(s, "min_h_size", search_.min_h_size);
  ReadInt(s, "min_h_gap", search_.min_h_gap);
  ReadInt(s, "step_x", search_.step_x);
  ReadInt(s, "step_y", search_.step_y);
  ReadInt(s, "indent_l", search_.indent_l);
  ReadInt(s, "indent_r", search_.indent_r);

  const vl::yajl::Node layout = settings["layout"];
  // The layout is required: a missing "layout" throws here. Its order is the top-to-bottom order
  // that AssignLayout matches lines against.
  const int count = ArrayLength(layout);
  for (int i = 0; i < count; ++i) layout_.push_back(ReadLine(layout[i]));
  Clear();
}

std::unique_ptr<VerticalSegmentator> CommonVerticalSegmentator::Create(
    const vl::yajl::Node& settings) const {
  return std::make_unique<CommonVerticalSegmentator>(settings);
}

void CommonVerticalSegmentator::Clear() { results_.clear(); }

FieldData CommonVerticalSegmentator::GetField(const std::string& name) const {
  const auto it = results_.find(name);
  // An unknown name yields a default FieldData, with zero angle, confidence and rectangles.
  return it == results_.end() ? FieldData() : it->second;
}

std::vector<std::pair<std::string, FieldData>> CommonVerticalSegmentator::GetFields() const {
  // The map iterates in byte-wise key order, and so does the returned vector.
  return {results_.begin(), results_.end()};
}

void CommonVerticalSegmentator::Process(const RaxImg& zone_image, double& confidence) {
  RaxImg processed{};
  RaxImgGuard processed_guard(&processed);
  // One channel with the zone's dimensions, allocated here, as PreprocessZoneImage expects.
  if (CloneDimensionedRaxImagePrototype(&processed, &zone_image, 1, AO_ALLOCATE) < 0)
    throw std::runtime_error(
        "CommonVerticalSegmentator::Process: failed to allocate internal processing image");

  // PreprocessZoneImage overwrites the threshold. The angle stays 0 when skew detection is off.
  int threshold = 128;
  double angle = 0.0;
  if (PreprocessZoneImage(zone_image, processed, threshold, angle) < 0)
    throw std::runtime_error(
        "CommonVerticalSegmentator::Process: failed to internally process zone image");

  // Captures processed and threshold by reference, so a second call sees the gamma-corrected image
  // and its new threshold.
  auto search = [&]() {
    std::vector<TextLine> lines;
    if (FindLines(processed, lines, threshold) < 0)
      throw std::runtime_error(
          "CommonVerticalSegmentator::Process: failed to find lines on processed zone image");
    if (FindFields(processed, lines, threshold) < 0)
      throw std::runtime_error(
          "CommonVerticalSegmentator::Process: failed to find fields on processed zone image");
    // AssignLayout writes results only for a positive best, so without this clear a failed pass
    // would keep the previous results.
    results_.clear();
    confidence = AssignLayout(lines);
  };
  search();

  // Only an exact 0, meaning no placement at all, triggers the retry; a weak positive score does
  // not.
  if (confidence == 0.0 && processing_.use_second_pass) {
    if (SecondPassPreprocess(processed, threshold) < 0)
      throw std::runtime_error(
          "CommonVerticalSegmentator::Process: failed to internally process zone image");
    search();
  }

  for (auto& entry : results_) {
    FieldData& field = entry.second;
    // A skew within min_rotation_angle_ counts as unrotated, so the box in the work image is
    // already the zone box.
    if (std::fabs(angle) <= min_rotation_angle_) {
      field.angle = 0.0;
      field.zone_rect = field.rect;
    } else {
      field.angle = angle;
      field.zone_rect = RotateRectBack(field.rect, zone_image.width, zone_image.height, angle);
    }
  }
}

vl::rect2<int> CommonVerticalSegmentator::RotateRectBack(const vl::rect2<int>& rect, int width,
                                                         int height, double angle) {
  // Each corner is rotated about (cx, cy): x' = cx + (px - cx)c - (py - cy)s and y' = cy + (px -
  // cx)s + (py - cy)c, expanded in the lambdas below.
  const double c = std::cos(angle), s = std::sin(angle);
  // Integer division happens before conversion, so a width of 101 gives cx = 50.0.
  const double cx = width / 2, cy = height / 2;
  auto map_x = [&](double px, double py) {
    return TruncateToInt(px * c - py * s + cx * (1 - c) + cy * s);
  };
  auto map_y = [&](double px, double py) {
    return TruncateToInt(px * s + py * c + cy * (1 - c) - cx * s);
  };
  const double x0 = rect.x, y0 = rect.y;
  const double x1 = static_cast<double>(rect.x) + rect.width;
  const double y1 = static_cast<double>(rect.y) + rect.height;
  // Corners A (top left), B (top right), C (bottom right), D (bottom left).
  const int xa = map_x(x0, y0), ya = map_y(x0, y0);
  const int xb = map_x(x1, y0), yb = map_y(x1, y0);
  const int xc = map_x(x1, y1), yc = map_y(x1, y1);
  const int xd = map_x(x0, y1), yd = map_y(x0, y1);
  vl::rect2<int> out;
  // The left edge comes from corners A and D, the top from A and B, the right from B and C and the
  // bottom from C and D. At angle 0 the rectangle comes back unchanged.
  out.x = std::min(xa, xd);
  out.y = std::min(ya, yb);
  // The difference is taken in double, then truncated toward zero like the corners.
  out.width = TruncateToInt(static_cast<double>(std::max(xb, xc)) - out.x);
  out.height = TruncateToInt(static_cast<double>(std::max(yc, yd)) - out.y);
  return out;
}

}  // namespace vsg
