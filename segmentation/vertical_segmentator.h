// Vertical segmentators: the image of one document zone holding several
// text lines into the rectangles of its named fields. The zone is prepared
// (grey, cleaned, thresholded, turned level), cut into text lines by a row
// profile of dark pixels, each line into field boxes by a column profile,
// and the lines are matched in order to a configured layout of lines and
// fields, the best match naming the boxes. Created by type name through the
// "VerticalSegmentator" registry; the only type is "common".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "ocr/registry.h"

namespace vsg {

// The result for one named field.
struct FieldData {
  double angle = 0.0;       // radians the zone was turned before the search (0: not turned)
  double confidence = 0.0;  // 1.0 for every field found
  vl::rect2<int> rect;      // the box in the turned image
  vl::rect2<int> zone_rect; // the bounding box of rect turned back into the zone
};

// One text line of a zone: x 0 and the zone's width, the band's rows.
struct TextLine {
  double confidence = 0.0;  // 1.0 whole, 0.8 for halves of a split band and
                            // for a band that reaches the bottom edge
  vl::rect2<int> rect;
  std::vector<FieldData> fields;  // left to right
};

// One expected field of a layout line.
struct LayoutObject {
  bool is_optional = false;
  std::string type = "field";  // kept, not read by the search
  std::string name;
};

// One expected text line of a zone.
struct LayoutLine {
  bool is_optional = false;
  std::string type = "line";  // kept, not read by the search
  std::string name;
  std::vector<LayoutObject> objects;
};

// A segmentator keeps the results of its last Process, so one instance
// serves one caller at a time.
class VerticalSegmentator {
 public:
  // The registered type name; the interface's own throws std::logic_error.
  virtual std::string Type() const { vl::ocr::ThrowInterfaceTypeCalled(); }
  // Segments the zone, replaces the stored results and writes the layout
  // score (0 when no assignment of lines to the layout exists, at most 1).
  // Failures throw std::runtime_error.
  virtual void Process(const RaxImg& zone_image, double& confidence) = 0;
  // Removes every stored result.
  virtual void Clear() = 0;
  // The stored result of a name; all zeros when there is none.
  virtual FieldData GetField(const std::string& name) const = 0;
  // Every stored result in byte-wise order of name.
  virtual std::vector<std::pair<std::string, FieldData>> GetFields() const = 0;
  virtual ~VerticalSegmentator() = default;
  // The registry's create operation; the settings name no further files.
  virtual std::unique_ptr<VerticalSegmentator> Create(const vl::yajl::Node& settings) const = 0;
};

inline constexpr char kVerticalSegmentatorRegistryName[] = "VerticalSegmentator";
using VerticalSegmentatorRegistry =
    vl::ocr::Registry<VerticalSegmentator, kVerticalSegmentatorRegistryName,
                      /*kCreateTakesBase=*/false>;

// A node {"type": ..., "settings": {...}} into a configured segmentator;
// an unknown type throws std::runtime_error
// "VerticalSegmentator <type> is not registered".
inline std::unique_ptr<VerticalSegmentator> CreateVerticalSegmentator(
    const vl::yajl::Node& node) {
  return VerticalSegmentatorRegistry::Create(node);
}
// The same from a JSON file of that form read through its loader.
inline std::unique_ptr<VerticalSegmentator> CreateVerticalSegmentatorFromFile(
    const vl::utils::FilePath& file) {
  return VerticalSegmentatorRegistry::CreateFromFile(file);
}

// Stores a default-constructed CommonVerticalSegmentator under "common",
// replacing what the name held. Already run before main.
void RegisterCommonVerticalSegmentator();

// Settings node:
//   "processing"  optional object, image preparation (ProcessingSettings)
//   "settings"    optional object, line and field search (SearchSettings)
//   "layout"      required array of lines, top to bottom, each an object
//                 with optional "name", "is_optional", "type" and "objects"
//                 (an array of objects with "name", "is_optional", "type")
// Keys inside are optional; a present key of the wrong JSON type throws the
// node accessor's std::invalid_argument, as does a missing "layout" ("scalar
// nodes has no length") or one that is an object ("non-array nodes cannot
// fill vectors"). No value is range-checked.
class CommonVerticalSegmentator : public VerticalSegmentator {
 public:
  // Line and field search, all 0 by default. max_v_size, min_v_size,
  // min_h_size and min_h_gap compare as unsigned 32-bit numbers; with all
  // four at 0 no line is found.
  struct SearchSettings {
    int32_t max_v_size = 0;  // tallest line; taller bands are split in two
    int32_t min_v_size = 0;  // lowest line; rows after which a jump of the
                             // left edge starts a new line
    int32_t min_h_size = 0;  // dark pixels a line row needs; a longer dark run
                             // marks the left edge; narrowest field box
    int32_t min_h_gap = 0;   // boxes closer than this many columns merge
    int32_t step_x = 0;      // columns added on each side of every box
    int32_t step_y = 0;      // rows added above and below, within the neighbours
    int32_t indent_l = 0;    // columns the row scan skips at the left
    int32_t indent_r = 0;    // columns the row scan skips at the right
  };

  // Image preparation, keys as the member names.
  struct ProcessingSettings {
    int32_t use_rgb_channel = -1;  // channel used as grey; else the mean
    bool use_blink_removing = false;
    double blink_removing_percent = 0.0;
    bool use_background_closing = false;
    int32_t background_closing_wx = 0;  // radii of the image library's filters
    int32_t background_closing_wy = 0;
    bool use_morphology_open = false;
    int32_t morphology_open_wx = 0;
    int32_t morphology_open_wy = 0;
    bool use_morphology_close = false;
    int32_t morphology_close_wx = 0;
    int32_t morphology_close_wy = 0;
    bool use_autocontrast = false;
    double autocontrast_satur_black = 0.0;
    double autocontrast_satur_white = 0.0;
    bool use_saturation = false;
    bool use_angle_detector = false;
    bool use_second_pass = false;
    double gamma_level = 1.0;
    double threshold_additional = 0.0;
  };

  // A field name to its box.
  using Assignment = std::map<std::string, FieldData>;

  // The registry's prototype: defaults and an empty layout.
  CommonVerticalSegmentator();
  explicit CommonVerticalSegmentator(const vl::yajl::Node& settings);

  std::string Type() const override { return "common"; }
  // Prepares the zone (8-bit, one or more channels), finds lines and
  // fields, clears the results and assigns the layout; when the score is
  // exactly 0 and "use_second_pass" is set, repeats the search once on a
  // gamma-corrected image. Results get angle 0 and zone_rect = rect when
  // the zone was not turned, else the angle and RotateRectBack(rect).
  // std::runtime_error "CommonVerticalSegmentator::Process: failed to
  // allocate internal processing image", "...: failed to internally process
  // zone image" (a preparation step failed, e.g. a zone that is not 8-bit
  // or has no pixels), "...: failed to find lines on processed zone image",
  // "...: failed to find fields on processed zone image".
  void Process(const RaxImg& zone_image, double& confidence) override;
  void Clear() override;
  FieldData GetField(const std::string& name) const override;
  std::vector<std::pair<std::string, FieldData>> GetFields() const override;
  std::unique_ptr<VerticalSegmentator> Create(const vl::yajl::Node& settings) const override;

  const SearchSettings& search_settings() const { return search_; }
  const ProcessingSettings& processing_settings() const { return processing_; }
  const std::vector<LayoutLine>& layout() const { return layout_; }
  // A detected skew no larger than this (radians) is taken as 0.
  double min_rotation_angle() const { return min_rotation_angle_; }

  // The steps of Process, each usable on its own. Statuses are RaxErr
  // values; every temporary image is freed on every path.

  // Turns the zone into the one-channel image `processed` (allocated by the
  // caller with the zone's size and element type): channel choice or mean,
  // blink removal, background flattening, opening, closing, contrast,
  // stretch, then the dark/light threshold (a pixel is dark when at most
  // it) from the Otsu threshold, then, when enabled, the skew detection and
  // rotation (angle 0 when the skew is too small; untouched when detection
  // is off). processed is written only by the final copy. The first failing
  // library status is returned; BAD_ARGS for a zone without pixels,
  // NOT_IMPLEMENTED for a zone that is not 8-bit.
  int PreprocessZoneImage(const RaxImg& zone_image, RaxImg& processed, int& threshold,
                          double& angle) const;
  // Replaces processed by its gamma correction and threshold by the larger
  // of its Otsu threshold and the first level below 255 whose cumulative
  // count exceeds a tenth of the pixels.
  int SecondPassPreprocess(RaxImg& processed, int& threshold) const;
  // The skew of the text lines of a one-channel image from a Hough
  // transform of its row differences: tangents up to 1/3 in steps of
  // 1 / (width - 1). BAD_ARGS without pixels or rows, NOT_IMPLEMENTED for
  // several channels, INTERNAL_ERROR when a transform row cannot be read.
  // An image narrower than 2 pixels or 1 row high has no skew (angle 0).
  int DetectSkewAngle(const RaxImg& image, double& angle) const;

  // Appends the text lines of a one-channel 8-bit image (dark: at most
  // threshold) top to bottom; 0, or BAD_ARGS for another image.
  int FindLines(const RaxImg& processed, std::vector<TextLine>& lines, int threshold) const;
  // Fills the field boxes of every line; 0, or BAD_ARGS for another image
  // or a line outside it.
  int FindFields(const RaxImg& processed, std::vector<TextLine>& lines, int threshold) const;

  // The best layout score over the placements of the lines; the best
  // assignment (first on ties) becomes the stored results, which are
  // otherwise left as they are. 0 when the lines cannot be placed, also
  // when there are none.
  double AssignLayout(const std::vector<TextLine>& lines);
  // The best score for lines j and later when line j takes layout line k,
  // later lines taking later layout lines; the names it finds go into out
  // (the last line overwrites, earlier lines add only names out lacks).
  // 0 and out unchanged for indices out of range.
  double MatchLines(const std::vector<TextLine>& lines, int j, int k, Assignment& out) const;
  // The score of one line against one layout line; names the line's boxes
  // after the entry's objects in out.
  double MatchLineToLayout(const LayoutLine& entry, const TextLine& line, Assignment& out) const;
  // 0 when a mandatory object of a mandatory layout line has no entry, else 1.
  double LayoutCompleteness(const Assignment& assignment) const;

  // The bounding box of rect turned by angle about (width / 2, height / 2)
  // (integer halves), corners truncated toward zero.
  static vl::rect2<int> RotateRectBack(const vl::rect2<int>& rect, int width, int height,
                                       double angle);

 private:
  SearchSettings search_;
  ProcessingSettings processing_;
  std::vector<LayoutLine> layout_;
  double min_rotation_angle_ = 0.01;
  Assignment results_;
};

}  // namespace vsg
