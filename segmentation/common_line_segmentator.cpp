// The common line segmentator's construction and settings.
#include "segmentation/common_line_segmentator.h"

#include <stdexcept>

#include "foundation/config_number.h"
#include "foundation/text_encoding.h"

namespace vl {
namespace linesgm {
namespace {

const vl::ocr::Registrar<LineSegmentatorRegistry, CommonLineSegmentator>
    kRegisterCommonLineSegmentator;

// A list of exactly N numbers replaces `out`; any other form is skipped.
template <size_t N>
void ReadNumbers(const vl::yajl::Node& node, std::array<double, N>& out) {
  // A list of any other length, or a non-list, leaves out unchanged. Reading into a temporary
  // first means an element that throws also leaves out as it was.
  if (!node.IsArray() || node.GetLength() != static_cast<int>(N)) return;
  std::array<double, N> values;
  for (size_t i = 0; i < N; ++i) values[i] = node[static_cast<int>(i)].GetDouble();
  out = values;
}

// Character widths as fractions of the band height: none is negative, and
// none is 64 band heights wide. The bound keeps absurd values out; the
// reading still clamps f0 H, which a tall band can push past the int range
// even with a sane factor.
constexpr double kMaxFontDepth = 64.0;

void ReadFontDepth(const vl::yajl::Node& node, std::array<double, 2>& out) {
  // The check runs on the current values too when the list is skipped, and out is assigned only
  // after both values pass.
  std::array<double, 2> values = out;
  ReadNumbers(node, values);
  for (double v : values) vl::yajl::ConfigRealIn(v, "font_depth", 0.0, kMaxFontDepth);
  out = values;
}

void ReadInt(const vl::yajl::Node& node, int32_t& out) {
  // A value of another JSON type, such as 3.5, keeps the previous integer.
  if (node.IsInt()) out = node.GetInt();
}

void ReadBool(const vl::yajl::Node& node, bool& out) {
  if (node.IsBool()) out = node.GetBool();
}

void ReadCharacters(const vl::yajl::Node& node, std::set<uint16_t>& out) {
  if (!node.IsString()) return;
  // Each UTF-16 unit is added, so a character outside the BMP adds both of its surrogates. The set
  // is added to, not replaced, so a second Configure accumulates.
  for (uint16_t unit : Utf8ToUtf16(node.GetString())) out.insert(unit);
}

// Present flags must be booleans.
void ReadFlag(const vl::yajl::Node& settings, const char* key, bool& out) {
  // Unlike ReadBool, a present key of the wrong type throws through GetBool instead of being
  // skipped.
  if (settings.HasChild(key)) out = settings[key].GetBool();
}

int32_t FieldTypeCode(const std::string& name) {
  if (name == "common") return FIELD_TYPE_COMMON;
  if (name == "gender") return FIELD_TYPE_GENDER;
  if (name == "digits") return FIELD_TYPE_DIGITS;
  if (name == "name") return FIELD_TYPE_NAME;
  // Matching is exact, so "Digits" or "" gives FIELD_TYPE_OTHER.
  return FIELD_TYPE_OTHER;
}

}  // namespace

void RegisterCommonLineSegmentator() { LineSegmentatorRegistry::Register<CommonLineSegmentator>(); }

CommonLineSegmentator::CommonLineSegmentator() { ResetSettings(); }

CommonLineSegmentator::CommonLineSegmentator(const vl::yajl::Node& settings,
                                             const vl::utils::FilePath& base) {
  ResetSettings();
  Configure(settings, base);
}

CommonLineSegmentator::CommonLineSegmentator(const vl::utils::FilePath& settings_file) {
  vl::yajl::Document document;
  // Parsing comes before the reset, so a parse error throws before any setting is touched.
  document.Parse(settings_file.GetTextFileContent());
  ResetSettings();
  Configure(document.GetRoot(), settings_file.GetParent());
}

CommonLineSegmentator::~CommonLineSegmentator() = default;

std::unique_ptr<LineSegmentator> CommonLineSegmentator::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& base) const {
  return std::make_unique<CommonLineSegmentator>(settings, base);
}

std::unique_ptr<LineSegmentator> CommonLineSegmentator::Create(
    const vl::utils::FilePath& settings_file) const {
  return std::make_unique<CommonLineSegmentator>(settings_file);
}

// The projection provider and the end-to-end segmentator are left as they are.
void CommonLineSegmentator::ResetSettings() {
  ocr_engine_.reset();
  base_lines_finder_ = std::make_unique<CommonBaseLinesFinder>();
  settings_ = CommonLineSettings();
}

void CommonLineSegmentator::Configure(const vl::yajl::Node& settings,
                                      const vl::utils::FilePath& base) {
  CommonLineSettings& s = settings_;
  // Keys are applied one by one, so an exception partway through leaves the earlier keys applied.
  ReadFontDepth(settings["font_depth"], s.font_depth);
  ReadNumbers(settings["space_depth"], s.space_depth);
  ReadInt(settings["max_height"], s.max_height);
  ReadInt(settings["min_height"], s.min_height);
  ReadInt(settings["padding_x"], s.padding_x);
  ReadInt(settings["padding_y"], s.padding_y);
  ReadNumbers(settings["dot_parms"], s.dot_parms);
  ReadNumbers(settings["dash_parms"], s.dash_parms);
  ReadBool(settings["morph_filter"], s.morph_filter);
  ReadNumbers(settings["saturate_bw"], s.saturate_bw);
  ReadCharacters(settings["descenders"], s.descenders);
  ReadCharacters(settings["ascenders"], s.ascenders);
  ReadCharacters(settings["non_ocr_characters"], s.non_ocr_characters);
  const vl::yajl::Node templates = settings["line_templates"];
  if (templates.IsArray()) {
    const int n = templates.GetLength();
    // Templates are appended to the current list. An element that is not a string throws after the
    // earlier ones were added.
    for (int i = 0; i < n; ++i) s.line_templates.push_back(templates[i].GetString());
  }
  ReadBool(settings["serif"], s.serif);

  // Without the key the current engine is kept; the constructors have already reset it.
  if (settings.HasChild("ocr_engine"))
    ocr_engine_ = vl::ocr::CreateOcrEngine(settings["ocr_engine"], base);
  // The finder is replaced either way. Without the key it becomes a fresh default, unlike the
  // engine.
  if (settings.HasChild("base_lines_finder"))
    base_lines_finder_ = CreateBaseLinesFinder(settings["base_lines_finder"], base);
  else
    base_lines_finder_ = std::make_unique<CommonBaseLinesFinder>();
  // Without the key the provider becomes "otsu", so FindLineBand computes the Otsu level.
  if (settings.HasChild("projection_provider"))
    projection_provider_ = CreateImageProjectionProvider(settings["projection_provider"], base);
  else
    projection_provider_ = std::make_unique<OtsuImageProjectionProvider>();

  if (settings.HasChild("field_type")) s.field_type = FieldTypeCode(settings["field_type"].GetString());
  ReadFlag(settings, "try_mono", s.try_mono);
  ReadFlag(settings, "try_common", s.try_common);
  ReadFlag(settings, "for_net", s.for_net);
  ReadFlag(settings, "disable_second_pass", s.disable_second_pass);
  ReadFlag(settings, "disable_final_stage", s.disable_final_stage);
  ReadFlag(settings, "try_endtoend", s.try_endtoend);

  // With try_endtoend false, any existing end-to-end segmentator stays as it was.
  if (s.try_endtoend) {
    const vl::yajl::Node endtoend = settings["endtoend_segm"];
    if (!endtoend.HasChild("settings"))
      throw std::runtime_error("failed to load endtoend_line_segmentator config");
    endtoend_ = std::make_unique<EndToEndLineSegmentator>(endtoend["settings"], base);
  }
}

}  // namespace linesgm
}  // namespace vl
