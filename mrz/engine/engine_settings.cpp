/*
 * Reads the engine's JSON settings file into the EngineSettings record, one section at a time.
 * Each section's Configure does its key reads and range checks inside ReadSection, which turns any
 * std::exception they throw into BAD_ARGS. The constructor checks each result with RAX_CHECK. It
 * reads the sections in a fixed order: subtypes, segmentation, rejection, recognition, the
 * optional server mode, preprocessing and image checks. Then come the integration count, the
 * optional anywhere section with its two files of their own, and the nimbcontexts path. Paths in
 * the main file are joined to that file's folder, and the detector file's paths to its own folder.
 */
#include "mrz/engine/engine_settings.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/config_number.h"
#include "foundation/rax_err.h"

namespace MRZCORE {

using vl::yajl::Node;

namespace {

// Runs one section reader: any error of the JSON accessors (or of the
// reader's own checks) becomes BAD_ARGS, as the constructor expects.
template <typename Fn>
int ReadSection(Fn&& fn) {
  // The lambda writes straight into the section's members, so any member assigned before a throw
  // keeps its new value; only the vectors, the threshold map and ADetectorSettings are built aside
  // and swapped in on success.
  try {
    fn();
    return NO_ERRORS;
  } catch (const std::exception&) {
    // Only std::exception and its subclasses are caught, and the message is dropped: the caller
    // sees a bare BAD_ARGS.
    return BAD_ARGS;
  }
}

// No zone's work image is wider or higher: far past any document, and small
// enough that the segmentation's int arithmetic on its size cannot overflow.
constexpr int32_t kMaxZoneSide = 1 << 16;
// The most of a character's height that the band search reaches past it: far
// past any use, and even for the segmenter's tallest character (65536 rows)
// the rows it gives stay inside int.
constexpr double kMaxHeightShare = 16.0;

// This throw happens outside ReadSection, so a missing required section reaches the constructor's
// caller with the file and key in its message rather than as BAD_ARGS.
void RequireSection(const Node& config, const char* key, const vl::utils::FilePath& file) {
  if (!config[key].IsValid())
    throw std::invalid_argument("failed to load " + file.String() + ": " + key);
}

}  // namespace

// A linear, case-sensitive search: "TD_1" gives 6, while "td_1" and "TD1" give -1; no name maps to
// 8.
int32_t DocSubtypeCode(const std::string& name) {
  static const struct {
    const char* name;
    int32_t code;
  } kSubtypes[] = {
      {"INOPASSPORT", 1}, {"NATIPASSPORT", 2}, {"MRV_A", 3}, {"MRV_B", 4},
      {"MRV_RUS", 5},     {"TD_1", 6},         {"TD_2", 7},  {"ID_FRANCE", 9},
  };
  for (const auto& s : kSubtypes)
    if (name == s.name) return s.code;
  return -1;
}

// The name is checked before any key is read, so an unknown subtype returns BAD_ARGS and leaves
// every member unchanged.
int DocSubtypeSettings::Configure(const Node& node, const std::string& name) {
  const int32_t subtype = DocSubtypeCode(name);
  if (subtype < 0) return BAD_ARGS;
  return ReadSection([&] {
    code = subtype;
    lines_count = node["lines_count"].GetInt();
    line_length = node["line_length"].GetInt();
    // The zone is cut to this size and the segmentation's margins are
    // shares of it, rounded in int: no zone is larger.
    standard_width = vl::yajl::ConfigNumberTo<int32_t>(node["standard_width"].GetInt(),
                                                       "standard_width", 1, kMaxZoneSide);
    // Like the width, a height of 0 or above 65536 fails the section.
    standard_height = vl::yajl::ConfigNumberTo<int32_t>(node["standard_height"].GetInt(),
                                                        "standard_height", 1, kMaxZoneSide);
  });
}

int MrzSegmentLayout::Configure(const Node& node) {
  return ReadSection([&] {
    nLines = node["nLines"].GetInt();
    nGaps = node["nGaps"].GetInt();
    htChar = node["htChar"].GetInt();
    wdChar = node["wdChar"].GetInt();
    wdGap = node["wdGap"].GetInt();
    realHtCell = node["realHtCell"].GetInt();
    gapLine = node["gapLine"].GetInt();
    gapDelta = node["gapDelta"].GetInt();
    garbageTolerance = node["garbageTolerance"].GetInt();
    standard_width = node["standard_width"].GetInt();
    // The JSON doubles are narrowed to float.
    lambda1 = static_cast<float>(node["lambda1"].GetDouble());
    lambda2 = static_cast<float>(node["lambda2"].GetDouble());
    // Unlike a subtype member, a layout with an unknown name does not fail: -1 becomes
    // kNoDocSubtype (10).
    const int32_t code = DocSubtypeCode(node["name"].GetString());
    subtype = code < 0 ? kNoDocSubtype : code;
  });
}

int SegmentationSettings::Configure(const Node& node) {
  return ReadSection([&] {
    img_zoom = node["img_zoom"].GetInt();
    step = node["step"].GetInt();
    // A share of the character height, rounded in int and added to rows.
    q_err = vl::yajl::ConfigRealIn(node["q_err"].GetDouble(), "q_err", 0.0, kMaxHeightShare);
    segm_dev_thresh = node["segm_dev_thresh"].GetDouble();
    wd_char = node["wd_char"].GetInt();
    wd_gap = node["wd_gap"].GetInt();
    count_false = node["count_false"].GetInt();
    thresh_gap = node["thresh_gap"].GetInt();
    do_second_pass = node["do_second_pass"].GetBool();
    // Shares of the zone's width cut off on each side and rounded in int:
    // beyond a half nothing is left.
    sp_twolined_margin = vl::yajl::ConfigRealIn(
        node["sp_twolined_margin"].GetDoubleOrDefault(0.03), "sp_twolined_margin", 0.0, 0.5);
    // A missing margin takes its default (0.03 or 0.0), which is then range-checked like a given
    // one.
    sp_threelined_margin = vl::yajl::ConfigRealIn(
        node["sp_threelined_margin"].GetDoubleOrDefault(0.0), "sp_threelined_margin", 0.0, 0.5);
    // The layouts are read into a local vector and moved in only when all succeed: with three
    // entries and a bad second one, the throw leaves doc_types as it was.
    const Node layouts = node["doc_types"];
    const int count = layouts.GetLength();
    std::vector<MrzSegmentLayout> read(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
      if (read[static_cast<size_t>(i)].Configure(layouts[i]) != NO_ERRORS)
        throw std::invalid_argument("bad layout");
    doc_types = std::move(read);
  });
}

int RejectionSettings::Configure(const Node& node) {
  return ReadSection([&] {
    focus_threshold = node["focus_threshold"].GetInt();
    garbage_filtering_enabled = node["garbage_filtering_enabled"].GetBool();
    salient_fields_threshold = node["salient_fields_threshold"].GetInt();
    // The values are fetched by position, paired with the names in the order GetKeys gave them.
    const Node thresholds = node["field_reject_threshold"];
    std::vector<std::string> names;
    thresholds.GetKeys(names);
    std::map<std::string, double> read;
    // A repeated name keeps its last value.
    for (size_t i = 0; i < names.size(); ++i)
      read[names[i]] = thresholds[static_cast<int>(i)].GetDouble();
    field_reject_threshold = std::move(read);
  });
}

int RecognitionSettings::Configure(const Node& node, const vl::utils::FilePath& data_root) {
  return ReadSection([&] {
    // Model paths are joined to the settings file's folder, not to the working directory.
    recognizer_path = JoinFilePath(data_root, node["recognizer_path"].GetString());
    should_use_aux_recognizer = node["should_use_aux_recognizer"].GetBool();
    // The auxiliary path key is required only when the switch is on; otherwise the path stays
    // empty.
    if (should_use_aux_recognizer)
      auxiliary_recognizer_path =
          JoinFilePath(data_root, node["auxiliary_recognizer_path"].GetString());
    output_pins = node["output_pins"].GetString();
    max_focus_trust = node["max_focus_trust"].GetDouble();
    min_focus_trust = node["min_focus_trust"].GetDouble();
    should_prescale = node["should_prescale"].GetBool();
    should_autocontrast = node["should_autocontrast"].GetBool();
    should_oscillate = node["should_oscillate"].GetBool();
    // Absent, the count is 5; a given 4 throws and the section returns BAD_ARGS.
    oscillation_readings = node["oscillation_readings"].GetIntOrDefault(5);
    if (oscillation_readings != 3 && oscillation_readings != 5)
      throw std::invalid_argument("oscillation_readings must be 3 or 5");
    should_preshift = node["should_preshift"].GetBool();
    prescale_width = node["prescale_width"].GetIntOrDefault(0);
    prescale_height = node["prescale_height"].GetIntOrDefault(0);
    autocontrast_satur_black = node["autocontrast_satur_black"].GetDoubleOrDefault(0.0);
    autocontrast_satur_white = node["autocontrast_satur_white"].GetDoubleOrDefault(0.0);
    preshift_dx = node["preshift_dx"].GetIntOrDefault(0);
    preshift_dy = node["preshift_dy"].GetIntOrDefault(0);
    preshift_dwidth = node["preshift_dwidth"].GetIntOrDefault(0);
    preshift_dheight = node["preshift_dheight"].GetIntOrDefault(0);
    min_rect_width = node["min_rect_width"].GetIntOrDefault(0);
    small_rect_blank_prob = node["small_rect_blank_prob"].GetDoubleOrDefault(0.0);
  });
}

int ServerModeSettings::Configure(const Node& node) {
  return ReadSection([&] {
    // Each angle is passed through ConfigRealIn only to check its range; the returned value is not
    // kept.
    node["alphas"].FillVector(alphas);
    // The turned canvas is sized by folding the angle into a quarter turn
    // step by step; beyond a full turn an angle says nothing more, and a
    // huge one would never fold.
    for (const double alpha : alphas) vl::yajl::ConfigRealIn(alpha, "alphas", -360.0, 360.0);
    // Cleared first, so a second Configure does not append to earlier entries.
    subwindows.clear();
    const Node list = node["subwindows"];
    // A missing "subwindows" list is not an error: the section succeeds with no subwindows.
    if (!list.IsValid()) return;
    const int count = list.GetLength();
    for (int i = 0; i < count; ++i) {
      const Node entry = list[i];
      MrzSubwindow w;
      w.width_ratio = entry[0].GetDouble();
      w.height_ratio = entry[1].GetDouble();
      w.x_steps = entry[2].GetInt();
      w.y_steps = entry[3].GetInt();
      // The negated comparison also rejects a NaN ratio, since every comparison with NaN is false.
      if (!(w.width_ratio > 0.0 && w.width_ratio <= 1.0))
        throw std::invalid_argument("invalid subwindow width ratio");
      if (!(w.height_ratio > 0.0 && w.height_ratio <= 1.0))
        throw std::invalid_argument("invalid subwindow height ratio");
      // Zero steps pass; only negative counts fail.
      if (w.x_steps < 0) throw std::invalid_argument("invalid subwindow x_steps");
      if (w.y_steps < 0) throw std::invalid_argument("invalid subwindow y_steps");
      subwindows.push_back(w);
    }
  });
}

int PreprocessingSettings::Configure(const Node& node) {
  return ReadSection([&] {
    roi_compatibility_tolerance = node["roi_compatibility_tolerance"].GetDouble();
    const std::string method = node["grayscaling_method"].GetString();
    // The match is exact: "Green" or "avg" throws and fails the section.
    if (method == "green")
      grayscaling_method = kGrayscaleGreen;
    else if (method == "average")
      grayscaling_method = kGrayscaleAverage;
    else
      throw std::invalid_argument("unknown grayscaling method");
  });
}

int ImageCheckSettings::Configure(const Node& node) {
  return ReadSection([&] {
    focus_threshold = node["focus_threshold"].GetInt();
    intensity_threshold = node["intensity_threshold"].GetInt();
  });
}

// The file is read before ReadSection runs, so a loader failure escapes as the loader's exception
// instead of becoming BAD_ARGS.
int ADetectorSettings::ReadFromFile(const vl::utils::FilePath& path) {
  // The loader's errors are the caller's to see; only the content is judged.
  const std::string text = path.GetTextFileContent();
  const vl::utils::FilePath folder = path.GetParent();
  ADetectorSettings read;
  const int rc = ReadSection([&] {
    vl::yajl::Document doc;
    doc.Parse(text);
    const Node root = doc.GetRoot();
    read.classifier_path = JoinFilePath(folder, root["classifier_path"].GetString());
    read.features_config_path = JoinFilePath(folder, root["features_config_path"].GetString());
    read.max_result_variants = root["max_result_variants"].GetInt();
  });
  // Only a fully read copy replaces *this; on failure the object keeps its previous paths and
  // count.
  if (rc == NO_ERRORS) *this = read;
  return rc;
}

EngineSettings::EngineSettings(const vl::utils::FilePath& file) {
  data_root_path_ = file.GetParent();
  vl::yajl::Document doc;
  doc.Parse(file.GetTextFileContent());
  const Node config = doc.GetRoot();

  RequireSection(config, "supported_docsubtypes", file);
  const Node subtypes = config["supported_docsubtypes"];
  std::vector<std::string> subtype_names;
  subtypes.GetKeys(subtype_names);
  // Members by name; a repeated name answers with its later member, so of
  // two members with one code the later is kept.
  std::map<std::string, Node> subtypes_node;
  // Names and member nodes are paired by position; a repeated name ends up mapped to its later
  // node.
  for (size_t i = 0; i < subtype_names.size(); ++i)
    subtypes_node[subtype_names[i]] = subtypes[static_cast<int>(i)];
  // Names are walked in file order, repeats included, so a repeated name configures the later node
  // twice; the record is then stored under its code, not its name.
  for (const std::string& subtype_str : subtype_names) {
    DocSubtypeSettings new_subtype_settings;
    RAX_CHECK(new_subtype_settings.Configure(subtypes_node[subtype_str], subtype_str));
    supported_docsubtypes[new_subtype_settings.code] = new_subtype_settings;
  }

  RequireSection(config, "segmentation_settings", file);
  RAX_CHECK(segmentation_settings.Configure(config["segmentation_settings"]));
  RequireSection(config, "rejection_settings", file);
  RAX_CHECK(rejection_settings.Configure(config["rejection_settings"]));
  RequireSection(config, "recognition_settings", file);
  RAX_CHECK(recognition_settings.Configure(config["recognition_settings"], data_root_path_));

  // configured is set only after Configure returned without RAX_CHECK stopping construction, so a
  // failed server section never leaves it true.
  if (config["server_mode"].IsValid()) {
    RAX_CHECK(server_mode_settings.Configure(config["server_mode"]));
    server_mode_settings.configured = true;
  }

  RequireSection(config, "preprocessing_settings", file);
  RAX_CHECK(preprocessing_settings.Configure(config["preprocessing_settings"]));
  RequireSection(config, "image_check_settings", file);
  RAX_CHECK(image_check_settings.Configure(config["image_check_settings"]));

  // No RequireSection guards this key: a missing or non-integer value throws the accessor's
  // exception directly.
  integrations_count = config["integrations_count"].GetInt();

  const Node anywhere = config["anywhere_settings"];
  if (anywhere.IsValid()) {
    const Node zones = anywhere["standard_zone"];
    std::vector<std::string> names;
    zones.GetKeys(names);
    // Every member must be named "TD_1"; if it appears twice, the later member's rectangle
    // overwrites the earlier.
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] != "TD_1")
        throw std::invalid_argument("standard zone not exist for doc_type " + names[i]);
      const Node zone = zones[static_cast<int>(i)];
      standard_zone.x = zone["x"].GetInt();
      standard_zone.y = zone["y"].GetInt();
      standard_zone.width = zone["width"].GetInt();
      standard_zone.height = zone["height"].GetInt();
    }
    const Node sizes = anywhere["standard_size"];
    sizes.GetKeys(names);
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] != "TD_1")
        throw std::invalid_argument("standard zone not exist for doc_type " + names[i]);
      const Node size = sizes[static_cast<int>(i)];
      standard_size.width = size["width"].GetInt();
      standard_size.height = size["height"].GetInt();
    }
    const vl::utils::FilePath anywhere_config_path =
        JoinFilePath(data_root_path_, anywhere["anywhere_config_path"].GetString());
    const vl::utils::FilePath refinder_config_path =
        JoinFilePath(data_root_path_, anywhere["refinder_config_path"].GetString());
    // The detector and refinder files are read only when "anywhere_settings" exists; without it
    // both keep their defaults.
    RAX_CHECK(adetector_settings.ReadFromFile(anywhere_config_path));
    RAX_CHECK(refinder_settings.ReadFromFile(refinder_config_path));
  }

  // Read last and required: a missing key throws only after every other section has been read.
  nimbcontexts_settings_path =
      JoinFilePath(data_root_path_, config["nimbcontexts_settings_path"].GetString());
}

}  // namespace MRZCORE
