// The MRZ engine's settings file ("mrzcore_engine.json") read into one
// copyable record.
//
// Each section of the file is a plain struct whose members carry the JSON
// keys' own names. A section's Configure reads its node and returns 0, or -1
// (BAD_ARGS) on the first missing key, value of the wrong kind or number
// outside its range; it never throws. The EngineSettings constructor reads
// the sections in file order and turns the first failure into an exception,
// so a failed reading leaves no settings object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "tplfinder/refinder/refinder.h"

namespace MRZCORE {

// A path that names nothing yet (no loader, empty text).
inline vl::utils::FilePath EmptyFilePath() {
  return vl::utils::FilePath(std::shared_ptr<const vl::utils::AbstractFileLoader>(), "");
}

// The subtype code of a session geometry that has none.
constexpr int32_t kNoDocSubtype = 10;

// The code of one of the eight subtype names ("INOPASSPORT" 1, "NATIPASSPORT"
// 2, "MRV_A" 3, "MRV_B" 4, "MRV_RUS" 5, "TD_1" 6, "TD_2" 7, "ID_FRANCE" 9),
// compared exactly; -1 for any other name.
int32_t DocSubtypeCode(const std::string& name);

// One member of "supported_docsubtypes".
struct DocSubtypeSettings {
  int32_t code = 0;
  int32_t lines_count = 0;
  int32_t line_length = 0;
  int32_t standard_width = 0;   // in [1, 65536]
  int32_t standard_height = 0;  // in [1, 65536]

  // name selects the code (an unknown name fails); then the four ints.
  int Configure(const vl::yajl::Node& node, const std::string& name);
};

// One entry of "doc_types" in "segmentation_settings".
struct MrzSegmentLayout {
  int32_t nLines = 0;
  int32_t nGaps = 0;
  int32_t htChar = 0;
  int32_t wdChar = 0;
  int32_t wdGap = 0;
  int32_t realHtCell = 0;
  int32_t gapLine = 0;
  int32_t gapDelta = 0;
  int32_t garbageTolerance = 0;
  int32_t standard_width = 0;
  float lambda1 = 0.0f;
  float lambda2 = 0.0f;
  // The code of "name"; kNoDocSubtype for a name outside the subtype table,
  // which keeps the layout but lets it apply to no document type.
  int32_t subtype = kNoDocSubtype;

  int Configure(const vl::yajl::Node& node);
};

struct SegmentationSettings {
  int32_t img_zoom = 0;
  int32_t step = 0;
  double q_err = 0.0;  // in [0, 16]
  double segm_dev_thresh = 0.0;
  int32_t wd_char = 0;
  int32_t wd_gap = 0;
  int32_t count_false = 0;
  int32_t thresh_gap = 0;
  bool do_second_pass = false;
  double sp_twolined_margin = 0.03;  // both in [0, 0.5]
  double sp_threelined_margin = 0.0;
  std::vector<MrzSegmentLayout> doc_types;

  int Configure(const vl::yajl::Node& node);
};

struct RejectionSettings {
  int32_t focus_threshold = 0;
  bool garbage_filtering_enabled = false;
  int32_t salient_fields_threshold = 0;
  // Field name to acceptance threshold, "default" included when given; a
  // repeated name keeps its last value. The lookup with its fallbacks is
  // GetFieldRejectThreshold of the checks.
  std::map<std::string, double> field_reject_threshold;

  int Configure(const vl::yajl::Node& node);
};

struct RecognitionSettings {
  vl::utils::FilePath recognizer_path = EmptyFilePath();
  // Read only when should_use_aux_recognizer; the model is loaded and never
  // used for reading.
  vl::utils::FilePath auxiliary_recognizer_path = EmptyFilePath();
  // The character of each cell slot, in slot order.
  std::string output_pins;
  double max_focus_trust = 0.0;
  double min_focus_trust = 0.0;
  bool should_prescale = false;
  bool should_autocontrast = false;
  bool should_oscillate = false;
  // "oscillation_readings" (optional): how many shifted readings an
  // oscillated character averages, 5 (x, x - 1, x - 2, x + 1, x + 2) or 3
  // (x, x - 1, x + 1). Any other value fails the section.
  int32_t oscillation_readings = 5;
  bool should_preshift = false;
  bool should_use_aux_recognizer = false;
  int32_t prescale_width = 0;
  int32_t prescale_height = 0;
  double autocontrast_satur_black = 0.0;
  double autocontrast_satur_white = 0.0;
  int32_t preshift_dx = 0;
  int32_t preshift_dy = 0;
  int32_t preshift_dwidth = 0;
  int32_t preshift_dheight = 0;
  int32_t min_rect_width = 0;
  // Negative: rectangles at most min_rect_width wide are read as usual.
  double small_rect_blank_prob = 0.0;

  // Paths are joined to data_root. The optional keys are read whatever the
  // switches say, so a wrong type fails even when the switch is off.
  int Configure(const vl::yajl::Node& node, const vl::utils::FilePath& data_root);
};

// One "subwindows" entry of "server_mode": [width_ratio, height_ratio,
// x_steps, y_steps]; ratios in (0, 1], steps 0 or more.
struct MrzSubwindow {
  double width_ratio = 0.0;
  double height_ratio = 0.0;
  int32_t x_steps = 0;
  int32_t y_steps = 0;
};

struct ServerModeSettings {
  // False until a "server_mode" section was read; server mode cannot be
  // enabled without it.
  bool configured = false;
  // "alphas": the rotation angles in degrees, each in [-360, 360].
  std::vector<double> alphas;
  std::vector<MrzSubwindow> subwindows;

  // Does not set configured: the caller does once the reading succeeded.
  int Configure(const vl::yajl::Node& node);
};

// grayscaling_method values.
enum : int32_t { kGrayscaleGreen = 0, kGrayscaleAverage = 1 };

struct PreprocessingSettings {
  double roi_compatibility_tolerance = 0.0;
  int32_t grayscaling_method = kGrayscaleGreen;  // "green" 0, "average" 1

  int Configure(const vl::yajl::Node& node);
};

// Read and kept; no step of the engine consults it.
struct ImageCheckSettings {
  int32_t focus_threshold = 0;
  int32_t intensity_threshold = 0;

  int Configure(const vl::yajl::Node& node);
};

// The anywhere detector's own settings file.
struct ADetectorSettings {
  vl::utils::FilePath classifier_path = EmptyFilePath();       // kept, not consulted
  vl::utils::FilePath features_config_path = EmptyFilePath();  // key-point extractor settings
  int32_t max_result_variants = 0;                              // kept, not consulted

  // Reads the JSON file at path; the two paths are joined to its folder.
  // Returns 0, or -1 (no message) when the text does not parse or a key is
  // missing or of the wrong kind. A file the loader cannot read throws the
  // loader's error.
  int ReadFromFile(const vl::utils::FilePath& path);
};

// The rectangle of the MRZ on a TD1 card of the standard size.
struct StandardZone {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct StandardSize {
  int32_t width = 0;
  int32_t height = 0;
};

class EngineSettings {
 public:
  // Reads the settings file. Throws:
  //  - the loader's error when the file cannot be read, the parser's
  //    std::invalid_argument when it is not JSON;
  //  - std::invalid_argument "failed to load " + path + ": " + section key
  //    for a missing required section;
  //  - std::runtime_error "Call of [<call>] from [...] failed with error
  //    BAD_ARGS" when a section, the detector file or the refinder file
  //    fails to read;
  //  - std::invalid_argument "standard zone not exist for doc_type " + name
  //    for a "standard_zone" or "standard_size" member other than "TD_1";
  //  - the JSON accessors' std::invalid_argument for "integrations_count",
  //    "nimbcontexts_settings_path" and the keys of "anywhere_settings".
  explicit EngineSettings(const vl::utils::FilePath& file);

  // "supported_docsubtypes": subtype code to its geometry; a later member
  // with the same code replaces an earlier one.
  std::map<int32_t, DocSubtypeSettings> supported_docsubtypes;
  SegmentationSettings segmentation_settings;
  RejectionSettings rejection_settings;
  RecognitionSettings recognition_settings;
  PreprocessingSettings preprocessing_settings;
  ImageCheckSettings image_check_settings;
  ADetectorSettings adetector_settings;
  ServerModeSettings server_mode_settings;
  vl::refinder::Configuration refinder_settings;
  StandardZone standard_zone;
  StandardSize standard_size;
  int32_t integrations_count = 0;
  // The folder of the settings file; every path in it is relative to this.
  vl::utils::FilePath data_root_path_ = EmptyFilePath();
  vl::utils::FilePath nimbcontexts_settings_path = EmptyFilePath();
};

}  // namespace MRZCORE
