/*
 * Reads the refinder's JSON settings into the fields of Configuration. The sections "general",
 * "line_detection" and "selector" are each optional, but within a section that is present every
 * member is required except the two selector flags. Fields are assigned as they are read, so a
 * std::invalid_argument part-way leaves the earlier fields updated and the rest as they were, and
 * returns BAD_ARGS. ReadFromFile only fetches the file's text and hands it to ReadFromString.
 */
#include <iostream>
#include <stdexcept>

#include "foundation/yajl_node.h"
#include "tplfinder/refinder/refinder.h"

namespace vl {
namespace refinder {
namespace {

using vl::yajl::Node;

// Exact, case-sensitive names; any other text is a contour.
int32_t FormTypeFromText(const std::string& text) {
  // "Set" or "SET" becomes a contour.
  if (text == "set") return FT_SET;
  if (text == "polyline") return FT_POLYLINE;
  return FT_CONTOUR;
}

std::vector<RefinderForm> ReadForms(const Node& node) {
  std::vector<RefinderForm> forms;
  const int count = node.GetLength();
  for (int k = 0; k < count; ++k) {
    const Node form_node = node[k];
    RefinderForm form;
    form.form_type = FormTypeFromText(form_node["form_type"].GetString());
    const Node pins = form_node["pins"];
    const int pin_count = pins.GetLength();
    for (int p = 0; p < pin_count; ++p) {
      const Node pin_node = pins[p];
      RefinderPin pin;
      // A pin is an array read by position as x, y, w, h; elements past the fourth are ignored.
      pin.x = pin_node[0].GetDouble();
      pin.y = pin_node[1].GetDouble();
      pin.w = pin_node[2].GetDouble();
      pin.h = pin_node[3].GetDouble();
      form.pins.push_back(pin);
    }
    forms.push_back(std::move(form));
  }
  return forms;
}

std::pair<int32_t, int32_t> ReadSizePair(const Node& node) {
  // Only the first two elements are read, so [640, 480, 1] gives (640, 480).
  return {node[0].GetInt(), node[1].GetInt()};
}

// One pair [first, second] or a list of pairs, told apart by the first
// element; an empty list has no first element and is refused.
std::vector<std::pair<int32_t, int32_t>> ReadExpectedSizes(const Node& node) {
  std::vector<std::pair<int32_t, int32_t>> sizes;
  const int count = node.GetLength();
  // [640, 480] gives one pair, while [[640, 480], [480, 640]] gives two.
  if (!node[0].IsArray()) {
    sizes.push_back(ReadSizePair(node));
    return sizes;
  }
  for (int k = 0; k < count; ++k) sizes.push_back(ReadSizePair(node[k]));
  return sizes;
}

}  // namespace

int Configuration::ReadFromString(const std::string& text) {
  // A syntax error is the parser's to report: it is not caught here, and
  // nothing has been changed yet.
  vl::yajl::Document document;
  document.Parse(text);
  const Node root = document.GetRoot();
  // Only std::invalid_argument is caught here; any other exception type from the nodes propagates.
  try {
    if (root.HasChild("general")) {
      const Node general = root["general"];
      // The narrowing cast keeps the low bits: a variants_per_form of 300 is stored as 44.
      variants_per_form = static_cast<uint8_t>(general["variants_per_form"].GetInt());
      variants_per_result = static_cast<uint8_t>(general["variants_per_result"].GetInt());
      // 70000 would be stored as 4464 in the 16-bit field.
      scaled_image_width = static_cast<uint16_t>(general["scaled_image_width"].GetInt());
      details = general["details"].GetString();
      forms = ReadForms(general["forms"]);
    }
    if (root.HasChild("line_detection")) {
      const Node detection = root["line_detection"];
      gradient_threshold = static_cast<uint8_t>(detection["gradient_threshold"].GetInt());
      vehicle = detection["vehicle"].GetBool();
      use_components = detection["use_components"].GetBool();
      lines_count = detection["lines_count"].GetInt();
    }
    if (root.HasChild("selector")) {
      const Node selector = root["selector"];
      angle_threshold = selector["angle_threshold"].GetDouble();
      corner_threshold = selector["corner_threshold"].GetDouble();
      ratio_threshold = selector["ratio_threshold"].GetDouble();
      focal_length = selector["focal_length"].GetDouble();
      expected_size = ReadExpectedSizes(selector["expected_size"]);
      // Reset whenever the section is present, so a flag left out of a later configuration does
      // not keep an older true value.
      use_bogus_lines = false;
      if (selector.HasChild("use_bogus_lines"))
        use_bogus_lines = selector["use_bogus_lines"].GetBool();
      predefined_orientation = false;
      if (selector.HasChild("predefined_orientation"))
        predefined_orientation = selector["predefined_orientation"].GetBool();
    }
  } catch (const std::invalid_argument& e) {
    std::cerr << "Failed to read refinder config: " << e.what() << std::flush;
    // No newline is written after the message.
    return BAD_ARGS;
  }
  return NO_ERRORS;
}

int Configuration::ReadFromFile(const vl::utils::FilePath& path) {
  // Whatever GetTextFileContent throws is not caught here.
  return ReadFromString(path.GetTextFileContent());
}

}  // namespace refinder
}  // namespace vl
